// The time a run may take. A box that stalls every answer, or a SageTV
// that takes connections and never answers, would otherwise hold a run for
// each request's full bound in turn, past the scheduler's next start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace zapline {

// What a run may take after its turn before its own work begins, and all
// that a watchdog run may take: half of the watchdog's minute (the timer
// and the cron line start one every minute), so that a run never holds
// off the next one. A watchdog run on a network that works takes a second;
// this leaves room for a connection's own limit, a search for a box that
// moved and the app's ID question.
inline constexpr std::uint64_t kRunStartMs = 30000;

// What a run's time gives each request of a tune: a box that is up
// answers one in well under a second.
inline constexpr std::uint64_t kRequestAllowanceMs = 3000;

// What a tune of `Channel` may take: a confirmed tune with every setting at
// its bound (each wait 65535 ms, kMostTuneRetries) on a box that answers,
// every try made and every wait waited in full, kRequestAllowanceMs for
// each request. Whatever the device's own settings, no tune that the box
// answers is cut short.
std::uint64_t TuneTimeMs(std::uint16_t Channel);

// The guard's look of `lookMs`, with its questions and the question to
// SageTV after it.
std::uint64_t GuardLookTimeMs(std::uint16_t lookMs);

// The run's clock, over `target`: every pause, every connection and every
// wait for an answer is cut to what is left of the run's time. Once none
// is left, it writes one line and lets nothing more through: no request,
// no pause, no console or log line. The run then goes on to its end at
// once and stores what it would store.
class RunDeadline : public platform::PlatformWrapper {
 public:
  // The run on `TuningDevice` may take `limitMs` from now; the line names
  // the device.
  RunDeadline(platform::Platform& target, std::string TuningDevice, std::uint64_t limitMs);
  ~RunDeadline() override;
  RunDeadline(const RunDeadline&) = delete;
  RunDeadline& operator=(const RunDeadline&) = delete;

  // At least `ms` more from now: the run's own work starts (a tune, the
  // guard's look and its tune again).
  void Allow(std::uint64_t ms);

  // Whether the time ran out; the first to find it out writes the line.
  bool Passed();

  void SleepMs(unsigned ms) override;
  bool WriteStdout(std::string_view bytes) override;
  bool WriteStderr(std::string_view bytes) override;
  std::unique_ptr<platform::LogWriter> OpenLog(const std::string& path, bool startAfresh) override;
  std::unique_ptr<platform::TcpConnection> Connect(const std::string& host, const std::string& port,
                                                   unsigned limitMs) override;
  std::unique_ptr<platform::DatagramSocket> OpenDatagramSocket(const std::string& toward) override;

  // What is left of the run's time, up to `ms`.
  unsigned LeftOf(std::uint64_t ms);
  // Whether lines go out: before the time ran out, and for its line.
  bool Speaks() const { return !passed_ || telling_; }

 private:
  class Log;
  friend class Log;

  const std::string device_;
  const std::uint64_t start_;
  std::uint64_t deadline_;
  bool passed_ = false;
  bool telling_ = false;
  Log* log_ = nullptr;  // the run's log, opened through this
};

// Allow above on the run's deadline in place; nothing when none is.
void AllowRunTime(std::uint64_t ms);

}  // namespace zapline
