// The guard of a recording: a watchdog run that finds the device's input
// recording looks at the box, and when Philo has stopped playing (a prompt
// paused it, the app fell back to the home screen, the stream dropped) it
// tunes the channel of the recording again, at most once in a while.
#pragma once

#include <cstdint>
#include <string>

#include "app/driver.h"
#include "base/message.h"
#include "platform/platform.h"
#include "roku/refusal.h"

namespace zapline {

// The local date and time as seconds from 1 January 1970 on the same
// clock: enough to tell how long ago the guard last tuned again.
std::int64_t LocalSeconds(const platform::LocalTime& time);

// What the guard's look saw.
struct GuardSight {
  enum class Kind {
    kPlaying,  // Philo in front and its player playing
    kStopped,  // still not playing when the look time was over
    kRefused,  // the box refused a question (its refusal line told)
    kUntold,   // the box did not answer, or answered nothing usable
  };
  Kind kind = Kind::kUntold;
  // For kStopped: what the box showed instead, as "the home screen is in
  // front" or "the player is pause".
  std::string what;
};

// Looks at the box until Philo plays or `lookMs` from the first look has
// passed, by the watch of a confirmed tune; a refusal goes to `refusals`.
// Writes no line of its own.
GuardSight LookForPlay(const std::string& RokuIP, const std::string& AppID, std::uint16_t lookMs,
                       RefusalNotice& refusals);

// The guard's part of a watchdog run that found the input recording, with
// the guard on: one line of what it saw, and, when Philo stopped, the
// stored channel tuned again with the confirmed tune unless the last such
// tune is too recent. Reads and stores the device's section of the
// settings at `settingsPath`.
void GuardTheRecording(const std::string& settingsPath, const RunValues& values, LogBuffer* Buffer,
                       bool LogEnabled, RefusalNotice& refusals);

}  // namespace zapline
