// Shared pieces of the end-to-end tests: a fake Roku and a fake SageX on one
// loopback address, and the bytes the program is expected to write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/roku_box.h"
#include "support/program_run.h"
#include "support/test_constants.h"
#include "support/test_peer.h"

namespace zapline::testing {

// A Roku (port 8060) and a SageX server (port 8080, or the one given) on
// the same address.
struct Peers {
  explicit Peers(std::uint16_t sagePort = 8080) {
    for (int attempt = 0; attempt < 20 && !sage; ++attempt) {
      roku = std::make_unique<TestPeer>(8060);
      try {
        sage = std::make_unique<TestPeer>(roku->address(), sagePort);
      } catch (const std::exception&) {
        roku.reset();  // another test holds that port there: try the next address
      }
    }
    if (!sage) throw std::runtime_error("no loopback address free for both ports");
  }
  const std::string& address() const { return roku->address(); }

  std::unique_ptr<TestPeer> roku;
  std::unique_ptr<TestPeer> sage;
};

// The channels a simulated box came to play, in order, as its serving
// threads report them.
class ChannelsPlayed {
 public:
  explicit ChannelsPlayed(RokuBox& box) {
    box.OnPlay([this](int channel) {
      const std::lock_guard<std::mutex> lock(mutex_);
      channels_.push_back(channel);
    });
  }
  std::vector<int> operator()() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return channels_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> channels_;
};

// Held by the tests that need "localhost":8060 to themselves, for as short
// a time as they can: one listens there, another needs nobody to, and ctest
// runs them in processes side by side (under memcheck too).
inline std::unique_ptr<zapline::platform::HeldLock> LocalhostRokuPort() {
  for (int minute = 0; minute < 20; ++minute) {
    zapline::platform::Turn turn = zapline::platform::TakeLock(
        zapline::platform::System(), {"/tmp/zapline-e2e-localhost-8060.lock", 0, ""}, 60000);
    if (turn.lock) return std::move(turn.lock);
    if (turn.kind == zapline::platform::TurnKind::kUnusable) return nullptr;
  }
  return nullptr;
}

inline const std::string kUsage =
    "Usage:   zapline TuningDevice Channel RokuIPAddress\r\n"
    "Example: zapline Roku1 3 192.168.1.240\r\n"
    "           Tunes a channel\r\n"
    "Usage:   zapline TuningDevice 0 RokuIPAddress SageTVIPAddress\r\n"
    "Example: zapline Roku1 0 192.168.1.240 192.168.1.128\r\n"
    "           Meant to be run as a scheduled task that runs repatedly\r\n"
    "           Checks to see if the SageTV is using the HDPVR that's assocated with\r\n"
    "            TuningDevice.  Sends the \"home\" command when this HDPVR is inactive.\r\n"
    "           Keeps the Roku from wasting bandwidth when not in use\r\n";

// The time stamp of the C locale: day name, month and day without leading
// zeros, the hour 1 to 12, minutes and seconds in two digits each.
inline const std::string kStampPattern =
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (1[0-2]|[1-9])/(3[01]|[12][0-9]|[1-9])/[0-9]{4} "
    "(1[0-2]|[1-9]):[0-5][0-9]\\.[0-5][0-9][ap]m";

// Message lines with their time stamps replaced by "<t>", so that whole
// outputs can be compared; the stamp's own form is checked on the way: a
// line whose stamp does not fit keeps it, and the comparison fails.
inline std::string Unstamped(const std::string& text) {
  static const std::regex stamp("(^|\n)" + kStampPattern + "  ");
  return std::regex_replace(text, stamp, "$1<t>  ");
}

inline std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The settings with every wait 0, for runs that must not pause.
inline std::string NoWaits(const std::string& device, const std::string& appId = "12345") {
  return "[" + device + "]\r\nAppID=" + appId +
         "\r\nHomeWaitTime=0\r\nLaunchWaitTime=0\r\nMenuDrawWaitTime=0\r\nMenuScrollWaitTime="
         "0\r\nPlayWaitTime=0\r\n";
}

inline std::vector<std::string> Targets(const TestPeer& peer) {
  std::vector<std::string> targets;
  for (const std::string& line : peer.RequestLines())
    targets.push_back(line.substr(0, line.rfind(" HTTP/")));
  return targets;
}

}  // namespace zapline::testing
