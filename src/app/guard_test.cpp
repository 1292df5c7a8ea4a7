#include "app/guard.h"

#include "app/deadline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/box_answers.h"
#include "support/platform_test_support.h"
#include "support/recording_platform.h"
#include "support/test_constants.h"
#include "sim/scripted_devices.h"

namespace zapline {
namespace {

using testing::MemoryLog;
using testing::RecordingPlatform;
using testing::Script;

using namespace testing::answers;

const std::string kRoku = "127.0.0.2";

TEST(GuardTest, LocalSecondsCountFrom1970) {
  const struct {
    platform::LocalTime time;
    std::int64_t seconds;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0, 4}, 0},
      {{2018, 7, 3, 14, 5, 9, 2}, 1530626709},
      {{2024, 2, 29, 23, 59, 59, 4}, 1709251199},  // a leap day
      {{2000, 3, 1, 0, 0, 0, 3}, 951868800},       // after the leap day of a 400th year
  };
  for (const auto& c : cases) EXPECT_EQ(LocalSeconds(c.time), c.seconds) << c.seconds;
}

// More answers of real boxes, beside those of box_answers.h.
// python-rokuecp tests/fixtures/active-app-roku.xml
const std::string kHomeRoku = Active("    <app>Roku</app>\n");

// Philo's player in `state`.
std::string Player(const std::string& state) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<player error=\"false\" state=\"" + state +
         "\">\n\t<plugin bandwidth=\"9843174 bps\" id=\"196460\" name=\"Philo\"/>\n"
         "\t<position>1207 ms</position>\n\t<is_live>true</is_live>\n</player>\n";
}

// The body of every 403 of a box whose Control by mobile apps is Limited.
const std::string kLimited = "ECP command not allowed in Limited mode.";

struct Guarded {
  std::vector<std::string> lines;  // the log's, unstamped
  std::vector<std::string> events;
  std::string settings;  // the file afterwards
};

// A guard over a box that gives, look by look, these fronts and players
// (the last of each again and again); `settings` the device's section
// beyond AppID.
Guarded GuardOver(const std::vector<Script>& fronts, const std::vector<Script>& players,
                  const std::string& settings, bool recording = true, std::uint64_t runMs = 0) {
  platform::test::Folder folder;
  const std::string path = folder.PathOf("zapline.ini");
  platform::test::Put(path, "[Roku1]\r\nAppID=196460\r\n" + settings);
  RecordingPlatform platform;
  std::size_t front = 0;
  std::size_t player = 0;
  platform.network.respond = [&](const std::string& line) -> std::optional<Script> {
    if (line.starts_with("GET /query/active-app")) {
      return fronts[std::min(front++, fronts.size() - 1)];
    }
    if (line.starts_with("GET /query/media-player")) {
      return players[std::min(player++, players.size() - 1)];
    }
    return std::nullopt;
  };
  // SageX on the same address: the device's input records, or no longer.
  platform.network.Play(sim::SageRoutes({{"HD PVR HDMI", "Roku1", recording}}));
  platform.network.SetDefault(Script::Ok(""));
  MemoryLog log;
  {
    // A watchdog run's time from the start of its guard, when given.
    RunDeadline deadline(platform, "Roku1", runMs);
    platform::ScopedPlatform scoped(runMs > 0 ? static_cast<platform::Platform&>(deadline)
                                              : platform);
    RunValues values;
    values.TuningDevice = "Roku1";
    values.RokuIP = kRoku;
    values.AppID = kPhilo;
    values.SageIP = kRoku;
    values.SageXUser = "sage";
    values.SageXPass = "wuxo";
    values.HomeWaitTime = 100;
    values.LaunchWaitTime = 100;
    values.ConfirmWaitTime = 1000;
    values.TuneRetries = 0;
    RefusalNotice refusals(&log, true);
    GuardTheRecording(path, values, &log, true, refusals);
  }
  Guarded run;
  const std::string stamp = testing::kStamp;
  for (std::size_t at = 0; at < log.text.size();) {
    const std::size_t end = log.text.find("\r\n", at);
    std::string line = log.text.substr(at, end - at);
    if (line.starts_with(stamp)) line = "<t>" + line.substr(stamp.size());
    run.lines.push_back(line);
    at = end + 2;
  }
  run.events = platform.Events();
  run.settings = platform::test::Get(path);
  return run;
}

bool SentAnything(const std::vector<std::string>& events) {
  for (const std::string& event : events) {
    if (event.starts_with("POST")) return true;
  }
  return false;
}

// What the guard makes of each box it may meet while SageTV records: the
// first line it writes, and whether it tuned again.
TEST(GuardTest, WhatTheLookSeesDecidesTheTune) {
  const Script philo = Script::Ok(kPhiloInFront);
  const Script plays = Script::Ok(Player("play"));
  const std::string again = ".  Tuning channel 5 again.";
  const std::string stopped = "<t>  Philo does not play on Roku1: ";
  const struct {
    const char* label;
    std::vector<Script> fronts;
    std::vector<Script> players;
    std::string line;
    bool tunes;
  } cases[] = {
      {"Philo plays", {philo}, {plays}, "<t>  Philo plays on Roku1.  No action needed.", false},
      {"a moment of buffering, then play",
       {philo},
       {Script::Ok(Player("buffer")), Script::Ok(Player("buffer")), plays},
       "<t>  Philo plays on Roku1.  No action needed.",
       false},
      {"paused by a prompt",
       {philo},
       {Script::Ok(Player("pause"))},
       stopped + "the player is pause" + again,
       true},
      {"the stream dropped to close, no plugin named",
       {philo},
       {Script::Ok(kCloseNoPlugin)},
       stopped + "the player is close" + again,
       true},
      {"the home screen, short form with a tab",
       {Script::Ok(kHomeShortForm)},
       {Script::Ok(kCloseNoPlugin)},
       stopped + "the home screen is in front" + again,
       true},
      {"the home screen, short form",
       {Script::Ok(kHomeRoku)},
       {Script::Ok(kCloseNoPlugin)},
       stopped + "the home screen is in front" + again,
       true},
      {"the home screen as app 562859",
       {Script::Ok(kHomeDynamicMenu)},
       {Script::Ok(kCloseNoPlugin)},
       stopped + "the home screen is in front" + again,
       true},
      {"another app in front, Philo's player still playing",
       {Script::Ok(kNetflix)},
       {plays},
       stopped + "Netflix is in front" + again,
       true},
      {"Philo in front, another app's player playing",
       {philo},
       {Script::Ok(kPlutoLivePlay)},
       stopped + "the player plays Pluto TV - It's Free TV" + again,
       true},
      {"the player refused (Limited)",
       {philo},
       {Script::Ok(kLimited, 403)},
       "<t>  The Roku refused a remote-control command (HTTP 403).  Set Control by mobile apps to "
       "Enabled in its Advanced system settings.",
       false},
      {"the player unanswered",
       {philo},
       {Script().Close()},
       "<t>  Cannot see what Roku1 plays.  The recording is not guarded this time.",
       false},
      {"the app in front answers 404",
       {Script::Ok("", 404)},
       {plays},
       "<t>  Cannot see what Roku1 plays.  The recording is not guarded this time.",
       false},
  };
  const std::string settings = "GuardRecording=1\r\nGuardChannel=5\r\nGuardLookTime=1000\r\n";
  for (const auto& c : cases) {
    const Guarded run = GuardOver(c.fronts, c.players, settings);
    ASSERT_FALSE(run.lines.empty()) << c.label;
    EXPECT_EQ(run.lines.front(), c.line) << c.label;
    EXPECT_EQ(SentAnything(run.events), c.tunes) << c.label;
    // Only a tune again writes the settings: when it tuned.
    EXPECT_EQ(run.settings.find("GuardRetunedAt=1530626709\r\n") != std::string::npos, c.tunes)
        << c.label;
    if (!c.tunes) {
      EXPECT_EQ(run.lines.size(), 1u) << c.label;
      EXPECT_EQ(run.settings, "[Roku1]\r\nAppID=196460\r\n" + settings) << c.label;
    }
  }
}

// A stop is looked at for GuardLookTime before it counts, one look every
// quarter second.
TEST(GuardTest, AStopIsLookedAtForTheLookTime) {
  const Guarded run = GuardOver({Script::Ok(kPhiloInFront)}, {Script::Ok(Player("pause"))},
                                "GuardLookTime=1000\r\n");
  std::vector<std::string> looks(run.events.begin(), run.events.begin() + 14);
  EXPECT_EQ(looks, (std::vector<std::string>{
                       "GET /query/active-app", "GET /query/media-player", "sleep 250",
                       "GET /query/active-app", "GET /query/media-player", "sleep 250",
                       "GET /query/active-app", "GET /query/media-player", "sleep 250",
                       "GET /query/active-app", "GET /query/media-player", "sleep 250",
                       "GET /query/active-app", "GET /query/media-player"}));
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{"<t>  Philo does not play on Roku1: the player "
                                      "is pause.  No channel is stored to tune again."}));
  EXPECT_FALSE(SentAnything(run.events));
}

// At most one tune again per GuardRetuneTime; the time of the last is kept.
TEST(GuardTest, ATuneAgainWaitsItsTurn) {
  const std::string now = "1530626709";  // the recording platform's clock
  const std::string stopped = "<t>  Philo does not play on Roku1: the home screen is in front.  ";
  const struct {
    const char* label;
    std::string settings;
    std::string line;
    bool tunes;
    bool recording = true;  // SageX's answer when asked again before the tune
  } cases[] = {
      {"never tuned again", "GuardChannel=7\r\n", stopped + "Tuning channel 7 again.", true},
      {"two minutes ago", "GuardChannel=7\r\nGuardRetunedAt=1530626589\r\n",
       stopped + "Tuned again 120 s ago; not again before 600 s.", false},
      {"a second short of the default", "GuardChannel=7\r\nGuardRetunedAt=1530626110\r\n",
       stopped + "Tuned again 599 s ago; not again before 600 s.", false},
      {"just the default ago", "GuardChannel=7\r\nGuardRetunedAt=1530626109\r\n",
       stopped + "Tuning channel 7 again.", true},
      {"a shorter time set",
       "GuardChannel=7\r\nGuardRetuneTime=60\r\nGuardRetunedAt=1530626649\r\n",
       stopped + "Tuning channel 7 again.", true},
      {"a time set below a minute takes the default",
       "GuardChannel=7\r\nGuardRetuneTime=5\r\nGuardRetunedAt=1530626649\r\n",
       stopped + "Tuned again 60 s ago; not again before 600 s.", false},
      {"a last tune in the future: the clock went back",
       "GuardChannel=7\r\nGuardRetunedAt=1530627000\r\n", stopped + "Tuning channel 7 again.",
       true},
      {"an unreadable last tune", "GuardChannel=7\r\nGuardRetunedAt=soon\r\n",
       stopped + "Tuning channel 7 again.", true},
      {"no channel stored", "GuardChannel=0\r\n", stopped + "No channel is stored to tune again.",
       false},
      {"the recording ended during the look", "GuardChannel=7\r\n",
       stopped + "SageTV no longer says it records: not tuning again.", false, false},
  };
  for (const auto& c : cases) {
    const Guarded run = GuardOver({Script::Ok(kHomeRoku)}, {Script::Ok(kCloseNoPlugin)},
                                  "GuardLookTime=0\r\n" + c.settings, c.recording);
    ASSERT_FALSE(run.lines.empty()) << c.label;
    EXPECT_EQ(run.lines.front(), c.line) << c.label;
    EXPECT_EQ(SentAnything(run.events), c.tunes) << c.label;
    EXPECT_EQ(run.settings.find("GuardRetunedAt=" + now + "\r\n") != std::string::npos, c.tunes)
        << c.label;
  }
}

// A watchdog run's time grows by the guard's look and then by the tune
// again: a look longer than the run's own time is not cut, nor the tune.
TEST(GuardTest, TheLookAndTheTuneAgainGetTimeOfTheirOwn) {
  const Guarded run = GuardOver({Script::Ok(kHomeRoku)}, {Script::Ok(kCloseNoPlugin)},
                                "GuardLookTime=40000\r\nGuardChannel=2\r\n", true, kRunStartMs);
  EXPECT_EQ(run.lines.front(),
            "<t>  Philo does not play on Roku1: the home screen is in front.  "
            "Tuning channel 2 again.");
  for (const std::string& line : run.lines) {
    EXPECT_EQ(line.find("did not end within"), std::string::npos) << line;
  }
  // The tune ran to its own end: Philo never came to the front.
  EXPECT_NE(std::find(run.events.begin(), run.events.end(), "POST /launch/196460"),
            run.events.end());
  EXPECT_EQ(run.lines.back(), "<t>  Tuning channel 2 on Roku1 failed after 1.0 s");
}

// The tune again is the confirmed tune of the stored channel, whatever
// ConfirmTune says: Home, the launch, the guide's keys down to the channel,
// and the watch of its play.
TEST(GuardTest, TheTuneAgainIsTheConfirmedTuneOfTheStoredChannel) {
  const Guarded run = GuardOver(
      {Script::Ok(kHomeRoku), Script::Ok(kHomeRoku), Script::Ok(kHomeRoku),
       Script::Ok(kPhiloInFront)},
      {Script::Ok(kCloseNoPlugin), Script::Ok(kCloseNoPlugin), Script::Ok(Player("play"))},
      "GuardLookTime=0\r\nGuardChannel=3\r\nConfirmTune=0\r\n");
  std::vector<std::string> posts;
  for (const std::string& event : run.events) {
    if (event.starts_with("POST")) posts.push_back(event);
  }
  EXPECT_EQ(posts, (std::vector<std::string>{"POST /launch/196460", "POST /keypress/Up",
                                             "POST /keypress/Right", "POST /keypress/Select",
                                             "POST /keypress/Down", "POST /keypress/Down",
                                             "POST /keypress/Select"}));
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0],
            "<t>  Philo does not play on Roku1: the home screen is in front.  Tuning channel 3 "
            "again.");
  EXPECT_TRUE(run.lines.back().starts_with("<t>  Philo plays channel 3 on Roku1 after "))
      << run.lines.back();
}

}  // namespace
}  // namespace zapline
