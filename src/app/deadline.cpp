/*
 * Enforces one time limit for a whole run by wrapping the platform: RunDeadline overrides
 * sleeping, console writes, log opening, TCP connects and datagram sockets, and wraps each
 * connection, socket and log it returns so their use is checked against the same deadline. Each
 * check goes through Passed, which sets passed_ once the monotonic clock reaches deadline_ and
 * writes one line; after that, requests and sleeps are refused and writes are dropped while
 * reporting success. AllowRunTime extends the limit through platform::Os(), with TuneTimeMs and
 * GuardLookTimeMs giving the amounts.
 */
#include "app/deadline.h"

#include <algorithm>
#include <utility>

#include "base/message.h"
#include "roku/tune.h"
#include "settings/config.h"

namespace zapline {
namespace {

// A connection whose sends and receives stop when the run's time is up.
class BoundedConnection : public platform::TcpConnection {
 public:
  BoundedConnection(std::unique_ptr<platform::TcpConnection> inner, RunDeadline& deadline)
      : inner_(std::move(inner)), deadline_(deadline) {}

  bool SendAll(std::string_view bytes) override {
    // Passed is checked first, so a send after the end is refused without touching the inner
    // connection and looks to callers like a failed send.
    return !deadline_.Passed() && inner_->SendAll(bytes);
  }

  platform::ReceiveStatus Receive(char* buffer, std::size_t capacity, int waitMs,
                                  std::size_t& received) override {
    if (deadline_.Passed()) return platform::ReceiveStatus::kTimedOut;
    // The wait is cut to what remains: with 3.5 s left, a 90000 ms wait becomes 3500.
    const auto wait = static_cast<int>(deadline_.LeftOf(static_cast<std::uint64_t>(waitMs)));
    const platform::ReceiveStatus status = inner_->Receive(buffer, capacity, wait, received);
    // A timeout may have been cut short by the deadline, so Passed is asked here to write the line
    // as soon as the time has run out.
    if (status == platform::ReceiveStatus::kTimedOut) deadline_.Passed();
    return status;
  }

 private:
  std::unique_ptr<platform::TcpConnection> inner_;
  RunDeadline& deadline_;
};

class BoundedDatagramSocket : public platform::DatagramSocket {
 public:
  BoundedDatagramSocket(std::unique_ptr<platform::DatagramSocket> inner, RunDeadline& deadline)
      : inner_(std::move(inner)), deadline_(deadline) {}

  bool SendTo(const std::string& address, const std::string& port,
              std::string_view bytes) override {
    return !deadline_.Passed() && inner_->SendTo(address, port, bytes);
  }

  platform::ReceiveStatus Receive(std::size_t mostBytes, unsigned waitMs,
                                  platform::Datagram& datagram) override {
    if (deadline_.Passed()) return platform::ReceiveStatus::kTimedOut;
    const platform::ReceiveStatus status =
        inner_->Receive(mostBytes, deadline_.LeftOf(waitMs), datagram);
    if (status == platform::ReceiveStatus::kTimedOut) deadline_.Passed();
    return status;
  }

  int LastError() const override { return inner_->LastError(); }

 private:
  std::unique_ptr<platform::DatagramSocket> inner_;
  RunDeadline& deadline_;
};

}  // namespace

// The run's log: silent once the time is up, but for the line that says so.
class RunDeadline::Log : public platform::LogWriter {
 public:
  Log(std::unique_ptr<platform::LogWriter> inner, RunDeadline& deadline)
      : inner_(std::move(inner)), deadline_(deadline) {
    // Registering lets Passed write its line into this log; the destructor unregisters only if no
    // later Log has replaced it.
    deadline_.log_ = this;
  }
  ~Log() override {
    if (deadline_.log_ == this) deadline_.log_ = nullptr;
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  bool Write(std::string_view bytes) override {
    // Returning true while silent keeps callers from treating dropped lines as write failures.
    return !deadline_.Speaks() || inner_->Write(bytes);
  }

 private:
  std::unique_ptr<platform::LogWriter> inner_;
  RunDeadline& deadline_;
};

std::uint64_t TuneTimeMs(std::uint16_t Channel) {
  constexpr std::uint64_t kMostWait = 65535;
  // Channel 0 counts no Downs, so it is given the same time as channel 1.
  const std::uint64_t downs = Channel > 0 ? Channel - 1u : 0u;
  // Home, the launch watched for the longer of its wait and the confirm
  // wait, the menu's draw, the Downs' scrolls, the play wait and the
  // watch of the play.
  const std::uint64_t waits = (5 + downs) * kMostWait;
  // The front question, Home, the launch, Up, Right, Select, the Downs,
  // the player question and the final Select.
  const std::uint64_t requests = 8 + downs;
  // Once before the tries: the wake of a box on standby, with its power
  // question, its PowerOn and the last of its polls.
  const std::uint64_t wake = kWakeWaitMs + 3 * kRequestAllowanceMs;
  // With the test's figures of a 29000 ms wake and four tries, channel 1 gives 5 × 65535 + 8 ×
  // 3000 = 351675 per try, and 29000 + 4 × 351675 = 1435700.
  return wake + (1u + kMostTuneRetries) * (waits + requests * kRequestAllowanceMs);
}

std::uint64_t GuardLookTimeMs(std::uint16_t lookMs) {
  // The last look's two questions and SageTV's.
  return lookMs + 3 * kRequestAllowanceMs;
}

RunDeadline::RunDeadline(platform::Platform& target, std::string TuningDevice,
                         std::uint64_t limitMs)
    : PlatformWrapper(target),
      device_(std::move(TuningDevice)),
      start_(target.MonotonicMs()),
      deadline_(start_ + limitMs) {}

RunDeadline::~RunDeadline() = default;

void RunDeadline::Allow(std::uint64_t ms) {
  if (passed_) return;
  // Only ever extends the end, and does nothing once the time has passed, so an expired run is
  // never reopened.
  deadline_ = std::max(deadline_, MonotonicMs() + ms);
}

bool RunDeadline::Passed() {
  if (passed_) return true;
  if (MonotonicMs() < deadline_) return false;
  passed_ = true;
  // telling_ lets this one line through Speaks while everything else is already silenced, so it
  // must be set before WriteLine and cleared after it.
  telling_ = true;
  // Rounded up to whole seconds from deadline_, so time added by Allow shows in the figure: 20000
  // ms plus 5000 allowed reports 25 s.
  const std::uint64_t seconds = (deadline_ - start_ + 999) / 1000;
  WriteLine(ShortMessage("  The run on " + device_ + " did not end within " +
                         std::to_string(seconds) + " s; stopping it here"),
            log_, log_ != nullptr);
  telling_ = false;
  return true;
}

unsigned RunDeadline::LeftOf(std::uint64_t ms) {
  const std::uint64_t now = MonotonicMs();
  // Clamped at 0 so that an end already passed never underflows the unsigned subtraction.
  const std::uint64_t left = now < deadline_ ? deadline_ - now : 0;
  return static_cast<unsigned>(std::min(ms, left));
}

void RunDeadline::SleepMs(unsigned ms) {
  if (Passed()) return;
  const unsigned cut = LeftOf(ms);
  if (cut > 0) PlatformWrapper::SleepMs(cut);
  // A pause longer than what is left sleeps only the rest and then calls Passed, so the line is
  // written at the moment the time runs out.
  if (cut < ms) Passed();
}

bool RunDeadline::WriteStdout(std::string_view bytes) {
  return !Speaks() || PlatformWrapper::WriteStdout(bytes);
}

bool RunDeadline::WriteStderr(std::string_view bytes) {
  return !Speaks() || PlatformWrapper::WriteStderr(bytes);
}

std::unique_ptr<platform::LogWriter> RunDeadline::OpenLog(const std::string& path,
                                                          bool startAfresh) {
  std::unique_ptr<platform::LogWriter> inner = PlatformWrapper::OpenLog(path, startAfresh);
  // A failed open is passed on as null, with no wrapper and no registration for Passed to write
  // to.
  if (inner == nullptr) return nullptr;
  return std::make_unique<Log>(std::move(inner), *this);
}

std::unique_ptr<platform::TcpConnection> RunDeadline::Connect(const std::string& host,
                                                              const std::string& port,
                                                              unsigned limitMs) {
  if (Passed()) return nullptr;
  std::unique_ptr<platform::TcpConnection> inner =
      PlatformWrapper::Connect(host, port, LeftOf(limitMs));
  if (inner == nullptr) {
    // A failed connect may be one cut short by the deadline, so Passed records the end if it has
    // come.
    Passed();
    return nullptr;
  }
  return std::make_unique<BoundedConnection>(std::move(inner), *this);
}

std::unique_ptr<platform::DatagramSocket> RunDeadline::OpenDatagramSocket(
    const std::string& toward) {
  if (Passed()) return nullptr;
  std::unique_ptr<platform::DatagramSocket> inner = PlatformWrapper::OpenDatagramSocket(toward);
  if (inner == nullptr) return nullptr;
  return std::make_unique<BoundedDatagramSocket>(std::move(inner), *this);
}

void AllowRunTime(std::uint64_t ms) {
  // The dynamic_cast tells whether the current platform is a RunDeadline; on any other platform
  // the call has no effect.
  if (auto* deadline = dynamic_cast<RunDeadline*>(&platform::Os())) deadline->Allow(ms);
}

}  // namespace zapline
