// The built program's guard of a recording against the simulated box: a
// watchdog run that finds the input recording looks at the box, and tunes
// the recording's channel again when Philo stopped, once in a while at most.
#include <string>
#include <vector>

#include "e2e.h"
#include "sim/options.h"
#include "sim/roku_box.h"

namespace zapline::testing {
namespace {

using sim::RokuBox;
using sim::SimOptions;

const std::string kWaits =
    "[Roku1]\r\nAppID=12345\r\nHomeWaitTime=200\r\nLaunchWaitTime=200\r\n"
    "MenuDrawWaitTime=100\r\nMenuScrollWaitTime=0\r\nPlayWaitTime=0\r\n";
const std::string kGuard = "GuardRecording=1\r\nGuardLookTime=300\r\n";
const std::string kRecording =
    "<t>  The capture device input HD PVR HDMI is recording from Roku1.  No action needed.";

// What a remote does to the box while no run talks to it: the user, or
// Philo itself, stopping the play.
void Press(RokuBox& box, const std::string& key) {
  const std::string line = "POST /keypress/" + key + " HTTP/1.1";
  box.Answer({line + "\r\n\r\n", line, sim::Clock::now()});
}

// A simulated box with its options, and a SageX whose inputs are
// `inputs`: by default Roku1's records.
struct GuardedBox {
  explicit GuardedBox(const std::vector<std::string>& simOptions,
                      const std::vector<SageInput>& inputs = {{"HD PVR Component", "Roku2"},
                                                              {"HD PVR HDMI", "Roku1", true}})
      : box(Setup(simOptions)) {
    sim::Play(*peers.roku, box);
    PlaySage(*peers.sage, inputs);
  }
  static sim::RokuSetup Setup(const std::vector<std::string>& simOptions) {
    SimOptions options;
    EXPECT_TRUE(sim::ParseSimOptions(simOptions, options));
    return options.roku;
  }
  // The requests the box saw since the last call.
  std::vector<std::string> NewTargets() {
    const std::vector<std::string> all = Targets(*peers.roku);
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return fresh;
  }
  RokuBox box;
  const ChannelsPlayed played{box};
  Peers peers;
  std::size_t seen = 0;
};

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

bool AnyKeyOrLaunch(const std::vector<std::string>& targets) {
  for (const std::string& target : targets) {
    if (target.starts_with("POST")) return true;
  }
  return false;
}

TEST(GuardProgramTest, AStoppedRecordingIsMendedOnceAndASecondStopWaits) {
  GuardedBox guarded({});
  ProgramFolder folder;
  folder.WriteFile("zapline.ini", kWaits + "ConfirmTune=1\r\n" + kGuard);
  const std::string address = guarded.peers.address();
  folder.Run({"Roku1", "5", address});
  EXPECT_EQ(guarded.played(), std::vector<int>{5});
  // The tuning run stored its channel, with the rest of its store.
  EXPECT_NE(folder.ReadFile("zapline.ini").value_or("").find("\r\nGuardChannel=5\r\n"),
            std::string::npos);
  guarded.NewTargets();

  // Philo plays: one line, and nothing but the two questions.
  ProgramResult result = folder.Run({"Roku1", "0", address, address});
  EXPECT_EQ(Unstamped(result.output),
            Lines({kRecording, "<t>  Philo plays on Roku1.  No action needed."}));
  EXPECT_EQ(guarded.NewTargets(),
            (std::vector<std::string>{"GET /query/active-app", "GET /query/media-player"}));

  // The app falls back to the home screen: mended, once.
  Press(guarded.box, "Home");
  result = folder.Run({"Roku1", "0", address, address});
  std::vector<std::string> lines = LinesOf(Unstamped(result.output));
  ASSERT_GE(lines.size(), 3u) << result.output;
  EXPECT_EQ(lines[0], kRecording);
  EXPECT_EQ(lines[1],
            "<t>  Philo does not play on Roku1: the home screen is in front.  Tuning channel 5 "
            "again.");
  EXPECT_TRUE(lines.back().starts_with("<t>  Philo plays channel 5 on Roku1 after "))
      << result.output;
  EXPECT_EQ(guarded.played(), (std::vector<int>{5, 5}));
  EXPECT_TRUE(AnyKeyOrLaunch(guarded.NewTargets()));
  EXPECT_NE(folder.ReadFile("zapline.ini").value_or("").find("\r\nGuardRetunedAt="),
            std::string::npos);

  // A prompt pauses it again within GuardRetuneTime: told, not tuned.
  Press(guarded.box, "Play");
  result = folder.Run({"Roku1", "0", address, address});
  lines = LinesOf(Unstamped(result.output));
  ASSERT_EQ(lines.size(), 2u) << result.output;
  EXPECT_TRUE(
      lines[1].starts_with("<t>  Philo does not play on Roku1: the player is pause.  "
                           "Tuned again "))
      << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" s ago; not again before 600 s.")) << lines[1];
  EXPECT_FALSE(AnyKeyOrLaunch(guarded.NewTargets()));
  EXPECT_EQ(guarded.played(), (std::vector<int>{5, 5}));
}

TEST(GuardProgramTest, ABoxThatKeepsFailingIsNotTunedInALoop) {
  // Philo comes to the front, but no channel ever gets past its startup.
  GuardedBox guarded({"--startup", "600000"});
  ProgramFolder folder;
  folder.WriteFile("zapline.ini",
                   kWaits + kGuard + "GuardChannel=5\r\nConfirmWaitTime=300\r\nTuneRetries=0\r\n");
  const std::string address = guarded.peers.address();
  std::vector<std::string> seconds;
  for (int run = 0; run < 3; ++run) {
    const ProgramResult result = folder.Run({"Roku1", "0", address, address});
    const std::vector<std::string> lines = LinesOf(Unstamped(result.output));
    ASSERT_GE(lines.size(), 2u) << result.output;
    EXPECT_TRUE(lines[1].starts_with("<t>  Philo does not play on Roku1: ")) << lines[1];
    const std::vector<std::string> targets = guarded.NewTargets();
    if (run == 0) {
      EXPECT_TRUE(lines[1].ends_with(".  Tuning channel 5 again.")) << lines[1];
      // The failed tune's last two lines: what it saw, then that it gave up.
      ASSERT_GE(lines.size(), 4u) << result.output;
      EXPECT_TRUE(
          lines[lines.size() - 2].starts_with("<t>  Philo does not play channel 5 on Roku1 after "))
          << result.output;
      EXPECT_TRUE(lines.back().starts_with("<t>  Tuning channel 5 on Roku1 failed after "))
          << result.output;
      EXPECT_TRUE(AnyKeyOrLaunch(targets));
    } else {
      EXPECT_EQ(lines.size(), 2u) << result.output;
      EXPECT_TRUE(lines[1].ends_with(" s ago; not again before 600 s.")) << lines[1];
      EXPECT_FALSE(AnyKeyOrLaunch(targets));
    }
  }
  EXPECT_EQ(guarded.played(), std::vector<int>{});
}

// Philo playing by the box's own answers, asked of it directly.
bool PhiloPlaysOn(RokuBox& box) {
  const auto ask = [&box](const std::string& target) {
    const std::string line = "GET " + target + " HTTP/1.1";
    return box.Answer({line + "\r\n\r\n", line, sim::Clock::now()}).bytes;
  };
  return ask("/query/active-app").find(">Philo</app>") != std::string::npos &&
         ask("/query/media-player").find("state=\"play\"") != std::string::npos;
}

// Waits, a tenth of a second at a time and a minute at most, until the
// box's own stop has come.
bool StopCame(RokuBox& box) {
  for (int tenth = 0; tenth < 600; ++tenth) {
    if (!PhiloPlaysOn(box)) return true;
    platform::System().SleepMs(100);
  }
  return false;
}

// Each way Philo stops by itself, as the simulator plays it, mended by the
// next watchdog run.
TEST(GuardProgramTest, EachKindOfStopIsMended) {
  const struct {
    const char* kind;
    std::string seen;
  } cases[] = {
      {"prompt", "the player is pause"},
      {"home", "the home screen is in front"},
      {"drop", "the player is close"},
  };
  for (const auto& c : cases) {
    GuardedBox guarded({"--stop-after", "3000", "--stop-as", c.kind});
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", kWaits + "ConfirmTune=1\r\n" + kGuard);
    const std::string address = guarded.peers.address();
    folder.Run({"Roku1", "5", address});
    ASSERT_TRUE(StopCame(guarded.box)) << c.kind;
    const ProgramResult result = folder.Run({"Roku1", "0", address, address});
    const std::vector<std::string> lines = LinesOf(Unstamped(result.output));
    ASSERT_GE(lines.size(), 3u) << c.kind << "\n" << result.output;
    EXPECT_EQ(lines[1],
              "<t>  Philo does not play on Roku1: " + c.seen + ".  Tuning channel 5 again.")
        << c.kind;
    EXPECT_TRUE(lines.back().starts_with("<t>  Philo plays channel 5 on Roku1 after "))
        << c.kind << "\n"
        << result.output;
    EXPECT_EQ(guarded.played(), (std::vector<int>{5, 5})) << c.kind;
  }
}

// Without the guard, and for what it does not guard, the watchdog run is
// what it always was: the same line, the same requests, the same file.
TEST(GuardProgramTest, WhatTheGuardLeavesAlone) {
  const std::string stopped = "GuardChannel=5\r\n";
  const std::string roku2 = "\r\n[Roku2]\r\nAppID=12345\r\n";
  const std::string idle =
      "<t>  The capture device input HD PVR HDMI is not currently recording from Roku1.  Sending "
      "\"home\" command.";
  const std::string roku2Recording =
      "<t>  The capture device input HD PVR Component is recording from Roku2.  No action needed.";
  const struct {
    const char* label;
    std::string settings;
    std::string device;
    bool recording;  // Roku1's input
    std::string lines;
    std::vector<std::string> targets;
  } cases[] = {
      {"no GuardRecording", kWaits + stopped, "Roku1", true, Lines({kRecording}), {}},
      {"GuardRecording empty",
       kWaits + stopped + "GuardRecording=\r\n",
       "Roku1",
       true,
       Lines({kRecording}),
       {}},
      {"GuardRecording 0",
       kWaits + stopped + "GuardRecording=0\r\n",
       "Roku1",
       true,
       Lines({kRecording}),
       {}},
      {"a run for another device",
       kWaits + kGuard + stopped + roku2,
       "Roku2",
       true,
       Lines({roku2Recording}),
       {}},
      {"a recording SageTV ended",
       kWaits + kGuard + stopped,
       "Roku1",
       false,
       Lines({idle}),
       {"POST /keypress/Home"}},
  };
  for (const auto& c : cases) {
    // Roku2's input records too, so that its run finds a recording.
    GuardedBox guarded(
        {}, {{"HD PVR Component", "Roku2", true}, {"HD PVR HDMI", "Roku1", c.recording}});
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", c.settings);
    const std::string address = guarded.peers.address();
    const ProgramResult result = folder.Run({c.device, "0", address, address});
    EXPECT_EQ(Unstamped(result.output), c.lines) << c.label;
    EXPECT_EQ(guarded.NewTargets(), c.targets) << c.label;
    const std::string saved = folder.ReadFile("zapline.ini").value_or("");
    if (c.targets.empty()) {
      EXPECT_EQ(saved, c.settings) << c.label;
    } else {
      EXPECT_EQ(saved.find("GuardRetunedAt"), std::string::npos) << c.label;
    }
  }
}

// Only a tuning run with the guard on stores its channel.
TEST(GuardProgramTest, OnlyAGuardedTuneStoresItsChannel) {
  const struct {
    const char* guard;
    bool stored;
  } cases[] = {{"", false},
               {"GuardRecording=\r\n", false},
               {"GuardRecording=0\r\n", false},
               {"GuardRecording=1\r\n", true}};
  for (const auto& c : cases) {
    GuardedBox guarded({});
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", kWaits + c.guard);
    folder.Run({"Roku1", "7", guarded.peers.address()});
    const std::string saved = folder.ReadFile("zapline.ini").value_or("");
    EXPECT_EQ(saved.find("GuardChannel=7\r\n") != std::string::npos, c.stored) << c.guard;
    EXPECT_EQ(saved.find("GuardChannel") != std::string::npos, c.stored) << c.guard;
  }
}

}  // namespace
}  // namespace zapline::testing
