/*
 * Tests the check's test tune, asked for with --tune and a channel, against a simulated Roku. The
 * home's network answers each request from scripts and records requests and sleeps as events, and
 * a TuneBox on the home plays along, its fields changing what the box shows. The tests pin the
 * exact request and sleep order under the stored waits, the failing line and its advice for each
 * way a tune can end without play, and the refusal without an AppID. They also cover the passing
 * rules, the guard note, a box falling silent, and the passing line's seconds across clock
 * boundaries.
 */
#include "check/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "support/check_home.h"

namespace zapline::testing {
namespace {

// A 403 answer in the Roku's Limited-mode wording, given to key presses and to the player where
// the box refuses.
const Script kLimited = Script::Ok("ECP command not allowed in Limited mode.", 403);

// The home's settings without ConfirmTune: the check judges the play itself.
const std::string kUnconfirmed =
    "[Roku1]\r\nAppID=196460\r\n\r\n[SageX]\r\nUsername=admin\r\nPassword=" + kPassword + "\r\n";

TEST(TuneCheckTest, ATestTuneRunsZaplinesTuneWithTheStoredWaits) {
  Home home;
  // Each wait gets its own value, 11 to 55 ms, so every sleep in the events shows which wait it
  // came from.
  home.files[kIni] =
      "[Roku1]\r\nAppID=196460\r\nHomeWaitTime=11\r\nLaunchWaitTime=22\r\nMenuDrawWaitTime=33\r\n"
      "MenuScrollWaitTime=44\r\nPlayWaitTime=55\r\n[SageX]\r\nUsername=admin\r\nPassword=x\r\n";
  // Another app in front: the tune's lines show it is not at the main menu, so it presses Home
  // before launching Philo.
  home.network.On(
      "GET /query/active-app",
      Script::Ok(ActiveApp("<app id=\"12\" type=\"appl\" version=\"5.2.1\">Netflix</app>")));
  TuneBox box(home);
  const Outcome outcome = RunCheck(home, {"Roku1", kRoku, "--tune", "3"});
  EXPECT_EQ(outcome.status, kCheckPassed) << Dump(outcome);
  // The tune's own lines come through the check's indented console, each with the advice indent
  // and the stamp before the tune's text.
  const std::string stamp = std::string(kAdviceIndent) + kStamp;
  // These must be the last lines of the report, exactly; the passing line reads 0 s here.
  const std::vector<std::string> tail = {
      "Tuning channel 3 as zapline would, with the stored waits:",
      stamp + "  Roku active app ID is 12",
      stamp + "  Not at main menu, sending Home command on Roku1",
      stamp + "  Launching Philo app on Roku1",
      stamp + "  Tuning channel 3 on Roku1",
      "[ ok ] Philo is in front and playing, 0 s after the first request.",
  };
  // The settings' check has told of the unconfirmed tune, once, before it.
  EXPECT_EQ(Block(outcome,
                  "[warn] Tunes are not confirmed: each presses its keys on the waits "
                  "alone."),
            (std::vector<std::string>{
                "[warn] Tunes are not confirmed: each presses its keys on the waits alone.",
                "Add ConfirmTune=1 to the [Roku1] section of zapline.ini: each tune then waits "
                "for Philo and tells whether it plays."}))
      << Dump(outcome);
  // The unconfirmed warning is the only one: the passing tune adds none.
  EXPECT_EQ(Tagged(outcome, "[warn]").size(), 1u) << Dump(outcome);
  ASSERT_GE(outcome.lines.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(outcome.lines.end() - tail.size(), outcome.lines.end()), tail)
      << Dump(outcome);
  const std::vector<std::string> events = home.Events();
  // One event before the Home key press: the active-app question that led to pressing it.
  const auto start = std::find(events.begin(), events.end(), "POST /keypress/Home") - 1;
  ASSERT_GE(start - events.begin(), 0);
  // Each Down is followed by MenuScrollWaitTime, then comes PlayWaitTime. Unconfirmed, the tune
  // asks the player once before the final Select. The check's first look, active app then player,
  // passes, so no pause between looks is recorded.
  EXPECT_EQ(std::vector<std::string>(start, events.end()),
            (std::vector<std::string>{
                "GET /query/active-app", "POST /keypress/Home", "sleep 11", "POST /launch/196460",
                "sleep 22", "POST /keypress/Up", "POST /keypress/Right", "POST /keypress/Select",
                "sleep 33", "POST /keypress/Down", "sleep 44", "POST /keypress/Down", "sleep 44",
                "sleep 55", "GET /query/media-player", "POST /keypress/Select",
                "GET /query/active-app", "GET /query/media-player"}));
}

TEST(TuneCheckTest, ATestTuneThatEndsWithoutPlaying) {
  // The watch lasts kPlayPolls × kPlayPollMs, printed in whole seconds; here that is 10 s.
  const std::string watch = "[FAIL] Philo was not in front and playing within 10 s of the tune: ";
  // The advice given when no look's answer was a refusal.
  const std::string waits =
      "Watch the box during a tune: lengthen LaunchWaitTime when Philo opens after the keys, "
      "MenuDrawWaitTime when its guide draws late, PlayWaitTime when the last Select comes too "
      "early.";
  struct Case {
    const char* label;
    // False leaves "Roku" in front, as the first case's shown line reads.
    bool launches;
    // Only the last case sets it, and that case fails anyway, since the answer about the app in
    // front is a 500.
    bool plays;
    std::optional<Script> keys;    // the answer to every key press
    std::optional<Script> player;  // the answer to /query/media-player
    // What the last look saw, the front and then the player's state, as the failing line shows it
    // after the colon.
    std::string shown;
    // kEnable only where the player itself refused with 403; refused key presses or a 404 leave
    // the wait advice, since only a look's own answers are judged as refusals.
    std::string advice;
    std::optional<Script> active = std::nullopt;  // the answer to /query/active-app
  } cases[] = {
      {"Philo never opens", false, false, std::nullopt, std::nullopt,
       "\"Roku\" in front, the player \"close\"", waits},
      {"the guide never plays", true, false, std::nullopt, std::nullopt,
       "\"Philo\" (app 196460) in front, the player \"close\"", waits},
      {"key presses refused", true, false, kLimited, std::nullopt,
       "\"Philo\" (app 196460) in front, the player \"close\"", waits},
      {"key presses and the player refused", true, false, kLimited, kLimited,
       "\"Philo\" (app 196460) in front, the player refused (HTTP 403)", kEnable},
      {"a player in another state", true, false, std::nullopt,
       Script::Ok("<player error=\"false\" state=\"buffer\">\n\t<plugin id=\"196460\" "
                  "name=\"Philo\"/>\n</player>\n"),
       "\"Philo\" (app 196460) in front, the player \"buffer\" with \"Philo\"", waits},
      {"the app in front not told", false, false, std::nullopt, std::nullopt,
       "no app in front told, the player \"close\"", waits, Script::Ok("busy", 503)},
      // As the confirmed tune sees them: Philo's play from before the final
      // Select is not this tune's, another app's play is not Philo's, and a
      // 404 or a 500 tells nothing.
      {"a play from before the final Select", true, false, std::nullopt,
       Script::Ok(MediaPlayer("play")),
       "\"Philo\" (app 196460) in front, the player \"play\" with \"Philo\" since before the "
       "final Select",
       waits},
      {"another app plays", true, false, std::nullopt,
       Script::Ok("<player error=\"false\" state=\"play\">\n\t<plugin id=\"74519\" "
                  "name=\"Pluto TV\"/>\n</player>\n"),
       "\"Philo\" (app 196460) in front, the player \"play\" with \"Pluto TV\"", waits},
      {"Philo's play answered 404", true, false, std::nullopt, Script::Ok(MediaPlayer("play"), 404),
       "\"Philo\" (app 196460) in front, the player refused (HTTP 404)", waits},
      {"the player's answer cut short", true, false, std::nullopt,
       Script()
           .Data("HTTP/1.1 200 OK\r\nContent-Length: 999\r\n\r\n<player state=\"play\">\n")
           .Close(),
       "\"Philo\" (app 196460) in front, the player's answer cut short", waits},
      {"Philo in front answered 500", false, true, std::nullopt, std::nullopt,
       "no app in front told, the player \"play\" with \"Philo\"", waits,
       Script::Ok(kPhiloInFront, 500)},
  };
  for (const Case& c : cases) {
    Home home;
    home.files[kIni] = kUnconfirmed;
    if (c.active) home.network.On("GET /query/active-app", *c.active);
    if (c.keys) home.network.On("POST /keypress/", *c.keys);
    if (c.player) home.network.On("GET /query/media-player", *c.player);
    TuneBox box(home);
    box.launches = c.launches;
    box.plays = c.plays;
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku, "--tune", "1"});
    // Every case ends without play, so the check fails.
    EXPECT_EQ(outcome.status, kCheckFailed) << c.label;
    EXPECT_EQ(Block(outcome, watch + c.shown + "."),
              (std::vector<std::string>{watch + c.shown + ".", c.advice}))
        << c.label << Dump(outcome);
    // Asked once before the final Select, then kPlayPolls times, a pause
    // between each two.
    const std::vector<std::string> events = home.Events();
    // No case leaves both questions of a look unanswered, so the watch never stops early.
    EXPECT_EQ(std::count(events.begin(), events.end(), "GET /query/media-player"), kPlayPolls + 1)
        << c.label;
    EXPECT_EQ(std::count(events.begin(), events.end(), "sleep " + std::to_string(kPlayPollMs)),
              kPlayPolls - 1)
        << c.label;
    // Refused key presses are told by the tune's own indented line with its advice, though the
    // check's advice does not name them.
    if (c.keys) {
      EXPECT_TRUE(Has(outcome,
                      std::string(kAdviceIndent) + kStamp +
                          "  The Roku refused a remote-control command (HTTP 403).  Set Control by "
                          "mobile apps to Enabled in its Advanced system settings."))
          << c.label << Dump(outcome);
    }
  }
}

// Empty settings and a box app list built from empty text: with no AppID the check fails at once,
// and no POST goes out, so no key is pressed and no app is launched.
TEST(TuneCheckTest, NoTestTuneWithoutAnAppId) {
  Home home;
  home.files[kIni] = "";
  home.network.On("GET /query/apps", Script::Ok(sim::RokuAppList("")));
  const Outcome outcome = RunCheck(home, {"Roku1", kRoku, "--tune", "4"});
  EXPECT_EQ(outcome.status, kCheckFailed);
  EXPECT_TRUE(Has(outcome, "[FAIL] No test tune: there is no app ID for Philo.")) << Dump(outcome);
  for (const std::string& request : outcome.requests)
    EXPECT_FALSE(request.starts_with("POST")) << request;
}

// With no AppID stored, the tune takes the one the check found on the box and launches it as
// 196460.
TEST(TuneCheckTest, ATestTuneTakesTheIdFromTheBoxWhenNoneIsStored) {
  Home home;
  home.files[kIni] = "";
  TuneBox box(home);
  const Outcome outcome = RunCheck(home, {"Roku1", kRoku, "--tune", "1"});
  EXPECT_EQ(outcome.status, kCheckPassed) << Dump(outcome);
  EXPECT_NE(std::find(outcome.requests.begin(), outcome.requests.end(), "POST /launch/196460"),
            outcome.requests.end());
}

// Philo in front and playing by the confirmed tune's rules: its ID in the
// bare form counts, and so does a player that names no app.
TEST(TuneCheckTest, ATestTunePassesWherePhiloPlaysByTheTunesRules) {
  // inFront and player replace what TuneBox answers for the app in front and the player.
  const struct {
    const char* label;
    std::string inFront;
    std::string player;  // after the final Select
  } cases[] = {
      {"Philo in front in the bare form", ActiveApp("<app>196460</app>"), MediaPlayer("play")},
      {"a player that names no app", kPhiloInFront,
       "<player error=\"false\" state=\"play\">\n\t<position>1207 ms</position>\n</player>\n"},
  };
  for (const auto& c : cases) {
    Home home;
    home.files[kIni] = kUnconfirmed;
    TuneBox box(home);
    box.inFront = c.inFront;
    box.playing = c.player;
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku, "--tune", "1"});
    // Both pass on the first look, hence 0 s.
    EXPECT_TRUE(Has(outcome, "[ ok ] Philo is in front and playing, 0 s after the first request."))
        << c.label << Dump(outcome);
  }
}

// With the guard on, the test tune shows the channel a tuning run would
// store for it; the check itself stores nothing.
TEST(TuneCheckTest, AGuardedTestTuneShowsTheChannelARunStores) {
  const std::string note =
      "A tuning run stores GuardChannel=4 in [Roku1] for the guard of its recording.";
  // Unguarded and guarded alike, with HomeWaitTime=0 in the settings.
  for (const bool guarded : {false, true}) {
    Home home;
    const std::string settings = std::string("[Roku1]\r\nAppID=196460\r\nHomeWaitTime=0\r\n") +
                                 (guarded ? "GuardRecording=1\r\n" : "");
    home.files[kIni] = settings;
    TuneBox box(home);
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku, "--tune", "4"});
    // The note comes exactly once, and only with the guard on.
    EXPECT_EQ(std::count(outcome.lines.begin(), outcome.lines.end(), note), guarded ? 1 : 0)
        << Dump(outcome);
    // The file stays exactly as written: the note only tells what a run would store.
    EXPECT_EQ(home.files[kIni], settings);
  }
}

// A box that falls silent after the final Select: when neither question
// gets an answer the watch ends at its first look, and the failing line
// says that the player did not answer.
TEST(TuneCheckSilentTest, ABoxSilentAfterTheTuneIsLookedAtOnce) {
  const std::string watch = "[FAIL] Philo was not in front and playing within 10 s of the tune: ";
  const struct {
    const char* label;
    bool frontSilent;
    std::string shown;
    // Expected player questions after the final Select.
    int looks;
  } cases[] = {
      {"both questions unanswered", true, "no app in front told, no answer from the player", 1},
      {"the player alone unanswered", false,
       "\"Philo\" (app 196460) in front, no answer from the player", kPlayPolls},
  };
  for (const auto& c : cases) {
    Home home;
    home.files[kIni] = kUnconfirmed;
    TuneBox box(home);
    box.plays = false;
    // TuneBox's own handler, kept and called first so the box goes on answering as before.
    const auto tuneBox = home.network.onRequest;
    int selects = 0;
    home.network.onRequest = [&](const std::string& line) {
      tuneBox(line);
      // The tune presses Select twice, the final one second, so the stalls begin only then and the
      // player question before it is still answered.
      if (!line.starts_with("POST /keypress/Select") || ++selects != 2) return;
      home.network.On("GET /query/media-player", Script().Stall());
      // With both stalled, both statuses of the look are 0 and the check stops watching.
      if (c.frontSilent) home.network.On("GET /query/active-app", Script().Stall());
    };
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku, "--tune", "1"});
    EXPECT_EQ(outcome.status, kCheckFailed) << c.label;
    EXPECT_TRUE(Has(outcome, watch + c.shown + ".")) << c.label << Dump(outcome);
    const std::vector<std::string> events = home.Events();
    // The last Select is the final one; only the events after it count.
    const auto select = std::find(events.rbegin(), events.rend(), "POST /keypress/Select");
    ASSERT_NE(select, events.rend()) << c.label;
    const std::vector<std::string> after(select.base(), events.end());
    // One look when both are silent; kPlayPolls looks when the app in front still answers, with no
    // pause before the first.
    EXPECT_EQ(std::count(after.begin(), after.end(), "GET /query/media-player"), c.looks)
        << c.label;
    EXPECT_EQ(std::count(after.begin(), after.end(), "sleep " + std::to_string(kPlayPollMs)),
              c.looks - 1)
        << c.label;
  }
}

// The seconds of the passing line run on the wall clock from the first
// request, across a minute, an hour and midnight alike.
TEST(TuneCheckSilentTest, ThePassingLinesSecondsCrossTheClocksBoundaries) {
  // A home whose wall clock moves with its own: `start`, then each
  // millisecond that passed.
  class Ticking : public Home {
   public:
    // Fixes the starting time and the monotonic milliseconds at construction; Now adds the whole
    // seconds passed since then.
    explicit Ticking(platform::LocalTime start) : start_(start), base_(MonotonicMs()) {}
    platform::LocalTime Now() override {
      // Seconds since the start day's midnight plus the whole seconds passed: from 23:59:55, 9 s
      // gives 86404, so the next day at 00:00:04, which SecondsBetween turns back into 4 − 86395 +
      // 86400 = 9.
      const std::uint64_t seconds = start_.hour * 3600u + start_.minute * 60u + start_.second +
                                    (MonotonicMs() - base_) / 1000;
      // Copied so that the fields Now does not set stay as they were at the start.
      platform::LocalTime now = start_;
      now.day = start_.day + static_cast<int>(seconds / 86400);
      now.hour = static_cast<int>(seconds / 3600 % 24);
      now.minute = static_cast<int>(seconds / 60 % 60);
      now.second = static_cast<int>(seconds % 60);
      return now;
    }

   private:
    platform::LocalTime start_;
    std::uint64_t base_;
  };
  const struct {
    const char* label;
    platform::LocalTime start;
  } cases[] = {
      {"within a minute", {2018, 7, 3, 14, 5, 20, 2}},
      {"across a minute", {2018, 7, 3, 14, 5, 55, 2}},
      {"across an hour", {2018, 7, 3, 14, 59, 55, 2}},
      {"across midnight", {2018, 7, 3, 23, 59, 55, 2}},
  };
  for (const auto& c : cases) {
    Ticking home(c.start);
    // The box is at home already (no Home): 9 s of waits in all, and no
    // other time passes.
    home.files[kIni] =
        "[Roku1]\r\nAppID=196460\r\nHomeWaitTime=0\r\nLaunchWaitTime=4000\r\n"
        "MenuDrawWaitTime=2000\r\nMenuScrollWaitTime=0\r\nPlayWaitTime=3000\r\n";
    TuneBox box(home);
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku, "--tune", "1"});
    // 9 s in every case, the midnight one through the day SecondsBetween adds.
    EXPECT_TRUE(Has(outcome, "[ ok ] Philo is in front and playing, 9 s after the first request."))
        << c.label << Dump(outcome);
  }
}

}  // namespace
}  // namespace zapline::testing
