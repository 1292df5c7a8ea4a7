// A platform for unit tests: a fixed clock, the built-in regional settings,
// a captured console, sleeps recorded instead of slept, and a scripted
// network; the sleeps and the requests land in one ordered list of events.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/message.h"
#include "platform/platform.h"
#include "support/scripted_network.h"

namespace zapline::testing {

class RecordingPlatform : public platform::PlatformWrapper {
 public:
  explicit RecordingPlatform(platform::Platform& target = platform::System())
      : PlatformWrapper(target) {
    network.onRequest = [this](const std::string& line) {
      Add(line.substr(0, line.rfind(" HTTP/")));
    };
    network.onDatagram = [this](const std::string& address, const std::string& port) {
      Add("datagram to " + address + ":" + port);
    };
    network.clock = [this] { return MonotonicMs(); };
    // A receive's wait passes on this clock without being a sleep.
    network.pass = [this](std::uint64_t ms) {
      std::lock_guard<std::mutex> lock(mutex_);
      clockMs_ += ms;
    };
  }

  // Tuesday 3 July 2018, 14:05:09: kStamp with the built-in settings.
  platform::LocalTime Now() override { return {2018, 7, 3, 14, 5, 9, 2}; }

  // None given, so the built-in names and separators apply, whatever the
  // machine's locale.
  const platform::RegionalSettings& Regional() override { return regional_; }

  // Sleeps take no time but move this clock, so that waits with deadlines
  // run their whole course at once.
  void SleepMs(unsigned ms) override {
    Add("sleep " + std::to_string(ms));
    std::lock_guard<std::mutex> lock(mutex_);
    clockMs_ += ms;
  }
  std::uint64_t MonotonicMs() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return clockMs_;
  }

  // Each try for a lock gives the next of `lockTries`, kTaken once they
  // are used up; each lock tried is kept as its path, a blank and its slot.
  std::vector<platform::LockTry> lockTries;
  platform::LockTry TryLock(const platform::LockFile& file,
                            std::unique_ptr<platform::HeldLock>& held) override {
    std::lock_guard<std::mutex> lock(mutex_);
    locks_.push_back(file.path + " " + std::to_string(file.slot));
    platform::LockTry tried = platform::LockTry::kTaken;
    if (!lockTries.empty()) {
      tried = lockTries.front();
      lockTries.erase(lockTries.begin());
    }
    if (tried == platform::LockTry::kTaken) held = std::make_unique<platform::HeldLock>();
    return tried;
  }
  std::vector<std::string> Locks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return locks_;
  }

  bool WriteStdout(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    console_.append(bytes);
    return true;
  }

  std::unique_ptr<platform::TcpConnection> Connect(const std::string& host, const std::string& port,
                                                   unsigned limitMs) override {
    return network.Connect(host, port, limitMs);
  }

  // Each datagram sent is an event of its own, beside the requests and
  // sleeps.
  std::unique_ptr<platform::DatagramSocket> OpenDatagramSocket(const std::string& toward) override {
    return network.OpenDatagramSocket(toward);
  }

  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  std::string Console() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return console_;
  }

  ScriptedNetwork network;

 private:
  mutable std::mutex mutex_;
  platform::RegionalSettings regional_;
  std::vector<std::string> events_;
  std::vector<std::string> locks_;
  std::string console_;
  std::uint64_t clockMs_ = 1000000;
};

// A log kept in memory.
class MemoryLog : public LogBuffer {
 public:
  bool Write(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  std::string text;
};

}  // namespace zapline::testing
