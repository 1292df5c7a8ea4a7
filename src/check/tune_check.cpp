#include <optional>

#include "base/text.h"
#include "check/asking.h"
#include "check/check.h"
#include "roku/refusal.h"
#include "roku/roku_client.h"
#include "roku/tune.h"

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
  report.Note("Tuning channel " + std::to_string(request.Channel) +
              " as zapline would, with the stored waits:");
  const platform::LocalTime start = platform::Os().Now();
  TuneOutcome outcome = TuneOutcome::kUnwatched;
  {
    IndentedConsole indented(platform::Os());
    const platform::ScopedPlatform scoped(indented);
    // No log: the tune's lines go to the console only.
    RefusalNotice refusals(nullptr, false);
    outcome = Tune(request.RokuIP, AppID, request.TuningDevice, request.Channel,
                   values.HomeWaitTime, values.LaunchWaitTime, values.MenuDrawWaitTime,
                   values.MenuScrollWaitTime, values.PlayWaitTime, nullptr, false, refusals,
                   values.ConfirmTune, values.ConfirmWaitTime, values.TuneRetries);
  }
  if (values.ConfirmTune) {
    // The tune watched the box itself, and its lines above say what it saw.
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
  report.Warn("Tunes are not confirmed: each presses its keys on the waits alone.",
              {"Add ConfirmTune=1 to the [" + request.TuningDevice +
               "] section of zapline.ini: each tune then waits for Philo and tells whether it "
               "plays."});
  std::string shown = "no answer";
  std::optional<Advice> refused;  // the last watch's, when the box refused it
  for (int poll = 0; poll < kPlayPolls; ++poll) {
    if (poll > 0) platform::Os().SleepMs(kPlayPollMs);
    const Answer active = Ask("GET", RokuUrl(request.RokuIP, "query/active-app"));
    const Answer player = Ask("GET", RokuUrl(request.RokuIP, "query/media-player"));
    const ActiveApp app = ActiveAppIn(active.lines);
    const MediaPlayer playing = MediaPlayerIn(player.lines);
    const bool philoInFront = active.status == 200 && app.id == AppID;
    if (philoInFront && player.status == 200 && playing.state == "play") {
      report.Ok("Philo is in front and playing, " +
                std::to_string(SecondsBetween(start, platform::Os().Now())) +
                " s after the first request.");
      return;
    }
    refused = RokuRefusal(player.status, request.RokuIP);
    if (!refused) refused = RokuRefusal(active.status, request.RokuIP);
    std::string front;
    if (RokuRefusal(active.status, request.RokuIP)) {
      front = "the app in front refused (HTTP " + std::to_string(active.status) + ")";
    } else if (active.status != 200) {
      front = "no app in front told";
    } else if (app.named.empty()) {
      front = "no app in front";
    } else {
      front = Describe(app) + " in front";
    }
    std::string state;
    if (player.status == 0) {
      state = "no answer from the player";
    } else if (player.status != 200) {
      state = "the player refused (HTTP " + std::to_string(player.status) + ")";
    } else {
      state = "the player " +
              (playing.state.empty() ? std::string("in no state") : Quoted(playing.state));
      const std::string& plugin =
          playing.pluginName.empty() ? playing.pluginId : playing.pluginName;
      if (!plugin.empty()) state += " with " + Quoted(plugin);
    }
    shown = front + ", " + state;
    // A box that answers nothing will not start answering within the watch.
    if (active.status == 0 && player.status == 0) break;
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
