#include <optional>

#include "base/text.h"
#include "check/asking.h"
#include "check/check.h"
#include "app/tune_plan.h"
#include "roku/refusal.h"
#include "roku/roku_client.h"
#include "roku/tune.h"
#include "roku/watching.h"

namespace zapline {
namespace {

// Seconds from `from` to `to`, across one midnight at most.
long SecondsBetween(const platform::LocalTime& from, const platform::LocalTime& to) {
  const auto seconds = [](const platform::LocalTime& t) {
    return t.hour * 3600L + t.minute * 60L + t.second;
  };
  long difference = seconds(to) - seconds(from);
  if (to.day != from.day && difference < 0) difference += 86400;
  return difference;
}

}  // namespace

void CheckTune(const CheckRequest& request, const RunValues& values, const std::string& philoAppID,
               Report& report) {
  const std::string AppID = values.AppID.empty() ? philoAppID : values.AppID;
  if (AppID.empty()) {
    report.Fail("No test tune: there is no app ID for Philo.",
                {"A tuning run would write \"Could not detect app ID\": mend the app list "
                 "check above first."});
    return;
  }
  // A test tune waits for any run of this device, as runs wait for each other.
  const auto turn = TakeDeviceTurn(request.TuningDevice);
  report.Note("Tuning channel " + std::to_string(request.Channel) +
              " as zapline would, with the stored waits:");
  const platform::LocalTime start = platform::Os().Now();
  TunePlan plan = PlanTune(values);
  plan.RokuIP = request.RokuIP;
  plan.AppID = AppID;
  plan.TuningDevice = request.TuningDevice;
  plan.Channel = request.Channel;
  // Unconfirmed, the check judges the play itself, by the tune's own rule:
  // a play already there before the final Select is not this tune's.
  plan.askPlayerBeforeSelect = !plan.ConfirmTune;
  TuneResult tuned;
  {
    IndentedConsole indented(platform::Os());
    const platform::ScopedPlatform scoped(indented);
    // No log: the tune's lines go to the console only.
    RefusalNotice refusals(nullptr, false);
    tuned = Tune(plan, nullptr, false, refusals);
  }
  const TuneOutcome outcome = tuned.outcome;
  if (values.GuardRecording) {
    report.Note("A tuning run stores GuardChannel=" + std::to_string(request.Channel) + " in [" +
                request.TuningDevice + "] for the guard of its recording.");
  }
  if (values.ConfirmTune) {
    // The tune watched the box itself, and its lines above say what it saw;
    // an unconfirmed one the settings' check has warned of.
    switch (outcome) {
      case TuneOutcome::kPlaying:
        report.Ok("The tune is confirmed: Philo plays channel " + std::to_string(request.Channel) +
                  ".");
        return;
      case TuneOutcome::kNotPlaying:
        report.Fail("The tune did not end with Philo playing channel " +
                        std::to_string(request.Channel) + ".",
                    {"Its lines above say which step failed: see docs/troubleshooting.md."});
        return;
      case TuneOutcome::kNoAnswer:
        report.Fail("The Roku did not answer the tune's first question.",
                    {"Check the IP address and that the box is on."});
        return;
      case TuneOutcome::kUnwatched:
        report.Warn(
            "The tune could not be confirmed: the Roku refused or left unanswered a "
            "question of the watch.",
            {"Set Control by mobile apps to Enabled; until then tunes keep to the waits."});
        return;
    }
  }
  std::string shown = "no answer";
  std::optional<Advice> refused;  // the last look's, when the box refused it
  PlayAfterSelect played(AppID, tuned.playerBeforeSelect.value_or(MediaPlayer{}));
  for (int poll = 0; poll < kPlayPolls; ++poll) {
    if (poll > 0) platform::Os().SleepMs(kPlayPollMs);
    const BoxLook look = LookAtBox(request.RokuIP, kCheckWaitMs);
    if (PhiloPlays(look, AppID, played)) {
      report.Ok("Philo is in front and playing, " +
                std::to_string(SecondsBetween(start, platform::Os().Now())) +
                " s after the first request.");
      return;
    }
    refused = RokuRefusal(look.playerStatus, request.RokuIP);
    if (!refused) refused = RokuRefusal(look.frontStatus, request.RokuIP);
    std::string front;
    if (RokuRefusal(look.frontStatus, request.RokuIP)) {
      front = "the app in front refused (HTTP " + std::to_string(look.frontStatus) + ")";
    } else if (!look.frontTells) {
      front = "no app in front told";
    } else if (look.front.named.empty()) {
      front = "no app in front";
    } else {
      front = Describe(look.front) + " in front";
    }
    const MediaPlayer& playing = look.player;
    std::string state;
    if (look.playerStatus == 0) {
      state = "no answer from the player";
    } else if (look.playerStatus != 200) {
      state = "the player refused (HTTP " + std::to_string(look.playerStatus) + ")";
    } else if (!look.playerTells) {
      state = "the player's answer cut short";
    } else {
      state = "the player " +
              (playing.state.empty() ? std::string("in no state") : Quoted(playing.state));
      const std::string& plugin =
          playing.pluginName.empty() ? playing.pluginId : playing.pluginName;
      if (!plugin.empty()) state += " with " + Quoted(plugin);
      // Philo in front and playing, and still not passed: the play is older than the tune.
      if (PlayerPlaysPhilo(playing, AppID) && look.frontTells && PhiloInFront(look.front, AppID))
        state += " since before the final Select";
    }
    shown = front + ", " + state;
    // A box that answers nothing will not start answering within the watch.
    if (look.frontStatus == 0 && look.playerStatus == 0) break;
  }
  report.Fail("Philo was not in front and playing within " +
                  std::to_string(kPlayPolls * kPlayPollMs / 1000) + " s of the tune: " + shown +
                  ".",
              {refused ? refused->fix
                       : "Watch the box during a tune: lengthen LaunchWaitTime when Philo opens "
                         "after the keys, MenuDrawWaitTime when its guide draws late, PlayWaitTime "
                         "when the last Select comes too early."});
}

}  // namespace zapline
