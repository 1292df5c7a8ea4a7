// The channel change: home screen when needed, the Philo app, its guide,
// and the key presses down to the channel, paced by the configured waits;
// a confirmed tune also watches the box between them.
#pragma once

#include <cstdint>
#include <string>

#include "base/message.h"
#include "roku/refusal.h"

namespace zapline {

// Talks to the Roku and sleeps the waits between the requests; writes its
// message lines, and tells the first answer that refuses a command.
void Tune(const std::string& RokuIP, const std::string& pAppID, const std::string& TuningDevice,
          std::uint16_t Channel, std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
          std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
          std::uint16_t PlayWaitTime, LogBuffer* Buffer, bool LogEnabled);

// The same, telling refusals through the run's own notice, which may have
// told one already.
void Tune(const std::string& RokuIP, const std::string& pAppID, const std::string& TuningDevice,
          std::uint16_t Channel, std::uint16_t HomeWaitTime, std::uint16_t LaunchWaitTime,
          std::uint16_t MenuDrawWaitTime, std::uint16_t MenuScrollWaitTime,
          std::uint16_t PlayWaitTime, LogBuffer* Buffer, bool LogEnabled, RefusalNotice& refusals);

// What a tune saw of the box.
enum class TuneOutcome {
  kNoAnswer,    // the first question went unanswered: nothing was sent
  kUnwatched,   // keys sent on the waits alone, by choice or because the box
                // refused or left unanswered a question of the watch
  kPlaying,     // Philo plays for the app after the final Select
  kNotPlaying,  // no try ended with Philo in front and playing
};

// How often the watch asks, and how long one answer may take: a box that
// answers slower than this is taken for one that does not answer.
inline constexpr unsigned kWatchPollMs = 250;
inline constexpr int kWatchAnswerMs = 1000;

// With `ConfirmTune` false, exactly the tune above. With it true, the tune
// watches the box: after Home until the home screen is in front (at most
// HomeWaitTime); after the launch until the app is in front, pressing the
// first menu key then (at most the longer of LaunchWaitTime and
// ConfirmWaitTime); after the final Select until the player plays for the
// app, a play that began before that Select not counting (at most
// ConfirmWaitTime). A try in which the app never comes to the front or
// never plays starts over from Home, at most `TuneRetries` times. A question
// that the box refuses or leaves unanswered ends the watching: the rest of
// the tune keeps to the waits. The menu waits stay blind.
TuneOutcome Tune(const std::string& RokuIP, const std::string& pAppID,
                 const std::string& TuningDevice, std::uint16_t Channel, std::uint16_t HomeWaitTime,
                 std::uint16_t LaunchWaitTime, std::uint16_t MenuDrawWaitTime,
                 std::uint16_t MenuScrollWaitTime, std::uint16_t PlayWaitTime, LogBuffer* Buffer,
                 bool LogEnabled, RefusalNotice& refusals, bool ConfirmTune,
                 std::uint16_t ConfirmWaitTime, std::uint16_t TuneRetries);

}  // namespace zapline
