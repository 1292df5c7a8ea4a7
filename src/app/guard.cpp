#include "app/guard.h"

#include <algorithm>

#include "app/deadline.h"
#include "app/tune_plan.h"
#include "base/text.h"
#include "roku/answers.h"
#include "roku/tune.h"
#include "roku/watching.h"
#include "settings/config.h"
#include "watchdog/sage_query.h"

namespace zapline {
namespace {

// What the box shows in place of Philo's play.
std::string WhatPlays(const BoxLook& look, const std::string& AppID) {
  const ActiveApp& front = look.front;
  if (!PhiloInFront(front, AppID)) {
    if (front.homeScreen) return "the home screen is in front";
    if (front.ActiveAppID == kNoActiveApp) return "no app is in front";
    return (front.name.empty() ? front.ActiveAppID : front.name) + " is in front";
  }
  const MediaPlayer& player = look.player;
  if (player.state == "play") {
    return "the player plays " + (player.pluginName.empty() ? player.pluginId : player.pluginName);
  }
  return "the player is " + (player.state.empty() ? std::string("in no state") : player.state);
}

bool Refused(int statusCode, const std::string& RokuIP) {
  return RokuRefusal(statusCode, RokuIP).has_value();
}

}  // namespace

std::int64_t LocalSeconds(const platform::LocalTime& time) {
  // Days from the civil date (H. Hinnant's algorithm), years from March.
  const std::int64_t year = time.year - (time.month <= 2 ? 1 : 0);
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t month = time.month > 2 ? time.month - 3 : time.month + 9;
  const std::int64_t dayOfYear = (153 * month + 2) / 5 + time.day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = era * 146097 + dayOfEra - 719468;
  return ((days * 24 + time.hour) * 60 + time.minute) * 60 + time.second;
}

GuardSight LookForPlay(const std::string& RokuIP, const std::string& AppID, std::uint16_t lookMs,
                       RefusalNotice& refusals) {
  const std::uint64_t start = platform::Os().MonotonicMs();
  // Any play of Philo counts: there was no Select to come before it.
  PlayAfterSelect played(AppID, MediaPlayer{});
  for (;;) {
    const std::uint64_t asked = platform::Os().MonotonicMs();
    const BoxLook look = LookAtBox(RokuIP, kWatchAnswerMs);
    refusals.Note(look.frontStatus, RokuIP);
    refusals.Note(look.playerStatus, RokuIP);
    if (Refused(look.frontStatus, RokuIP) || Refused(look.playerStatus, RokuIP)) {
      return {GuardSight::Kind::kRefused, {}};
    }
    if (!look.frontTells || !look.playerTells) return {GuardSight::Kind::kUntold, {}};
    if (PhiloPlays(look, AppID, played)) return {GuardSight::Kind::kPlaying, {}};
    const std::uint64_t now = platform::Os().MonotonicMs();
    if (now - start >= lookMs) return {GuardSight::Kind::kStopped, WhatPlays(look, AppID)};
    // The next look kWatchPollMs after this one began, never past the look time.
    const std::uint64_t pace = now - asked < kWatchPollMs ? kWatchPollMs - (now - asked) : 0;
    const std::uint64_t wait = std::min<std::uint64_t>(pace, lookMs - (now - start));
    if (wait > 0) platform::Os().SleepMs(static_cast<unsigned>(wait));
  }
}

void GuardTheRecording(const std::string& settingsPath, const RunValues& values, LogBuffer* Buffer,
                       bool LogEnabled, RefusalNotice& refusals) {
  const std::string& device = values.TuningDevice;
  const auto say = [&](const std::string& text) {
    WriteLine(JoinShort({TimeStamp(), text}), Buffer, LogEnabled);
  };
  const GuardOptions guard = LoadGuardOptions(settingsPath, device);
  AllowRunTime(GuardLookTimeMs(guard.GuardLookTime));
  const GuardSight sight = values.AppID.empty() ? GuardSight{}
                                                : LookForPlay(values.RokuIP, values.AppID,
                                                              guard.GuardLookTime, refusals);
  switch (sight.kind) {
    case GuardSight::Kind::kPlaying:
      say("  Philo plays on " + device + ".  No action needed.");
      return;
    case GuardSight::Kind::kRefused: return;
    case GuardSight::Kind::kUntold:
      say("  Cannot see what " + device + " plays.  The recording is not guarded this time.");
      return;
    case GuardSight::Kind::kStopped: break;
  }
  const std::string& what = sight.what;
  if (guard.GuardChannel == 0) {
    say("  Philo does not play on " + device + ": " + what +
        ".  No channel is stored to tune again.");
    return;
  }
  const std::int64_t now = LocalSeconds(platform::Os().Now());
  // A last tune in the future means the clock was set back: it does not
  // hold the next one off.
  if (guard.GuardRetunedAt && *guard.GuardRetunedAt <= now &&
      now - *guard.GuardRetunedAt < guard.GuardRetuneTime) {
    say("  Philo does not play on " + device + ": " + what + ".  Tuned again " +
        std::to_string(now - *guard.GuardRetunedAt) + " s ago; not again before " +
        std::to_string(guard.GuardRetuneTime) + " s.");
    return;
  }
  // SageTV may have ended the recording while the look went on: a
  // recording it ended is never tuned again.
  if (!AskSageRecording(device,
                        {values.SageIP, values.SageXPort, values.SageXUser, values.SageXPass})
           .recording) {
    say("  Philo does not play on " + device + ": " + what +
        ".  SageTV no longer says it records: not tuning again.");
    return;
  }
  const std::string channel = std::to_string(guard.GuardChannel);
  say("  Philo does not play on " + device + ": " + what + ".  Tuning channel " + channel +
      " again.");
  // Stored before the tune, so that a tune that fails or never ends still
  // holds the next one off.
  StoreGuardRetune(settingsPath, device, now);
  RunValues tune = values;
  tune.Channel = guard.GuardChannel;
  tune.ConfirmTune = true;
  AllowRunTime(TuneTimeMs(tune.Channel));
  Tune(PlanTune(tune), Buffer, LogEnabled, refusals);
}

}  // namespace zapline
