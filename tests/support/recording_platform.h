// A platform for unit tests: a fixed clock, a captured console, and sleeps
// recorded instead of slept, in one ordered list of events that a fake peer
// can add its requests to.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/log.h"
#include "platform/platform.h"

namespace zapline::testing {

class RecordingPlatform : public platform::PlatformWrapper {
 public:
  // Tuesday 3 July 2018, 14:05:09: "Tue 7/3/2018 2:05.09pm".
  platform::LocalTime Now() override { return {2018, 7, 3, 14, 5, 9, 2}; }

  void SleepMs(unsigned ms) override { Add("sleep " + std::to_string(ms)); }

  bool WriteStdout(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    console_.append(bytes);
    return true;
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

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::string console_;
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
