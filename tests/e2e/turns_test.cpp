// Runs for one tuning device take turns with the box: a watchdog run that
// starts during a tune sends nothing until the tune has ended, and neither
// does the setup check's test tune; a run for another device does not
// wait; a killed run holds nothing up.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "e2e.h"
#include "sim/roku_box.h"

namespace zapline::testing {
namespace {

using namespace std::chrono_literals;

// A tune whose launch wait keeps it going for a while.
std::string SlowTune(const std::string& device) {
  return "[" + device + "]\r\nAppID=12345\r\nHomeWaitTime=0\r\nLaunchWaitTime=1500\r\n" +
         "MenuDrawWaitTime=0\r\nMenuScrollWaitTime=0\r\nPlayWaitTime=0\r\n";
}

// The position of the first request line that starts with `start`.
std::size_t Where(const std::vector<std::string>& lines, const std::string& start) {
  return static_cast<std::size_t>(
      std::find_if(lines.begin(), lines.end(),
                   [&](const std::string& line) { return line.starts_with(start); }) -
      lines.begin());
}

TEST(TurnsTest, AWatchdogRunWaitsForTheTuneOfItsDevice) {
  for (const char* watched : {"Roku1", "ROKU1", "Roku2"}) {
    const bool same = std::string(watched) != "Roku2";
    Peers peers;
    PlayRoku(*peers.roku, "12345", "Roku");
    PlaySage(*peers.sage, {{"HD PVR HDMI", watched}});
    // Another device's run must end while the tune is held at its launch,
    // however slow the machine: it may not wait for the tune's turn.
    const auto launched = std::make_shared<Gate>();
    if (!same) peers.roku->On("POST /launch/", TestReply::Ok("").HeldBy(launched));
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", SlowTune("Roku1"));
    RunningProgram tune = folder.Start({"Roku1", "2", peers.address()});
    ASSERT_TRUE(peers.roku->WaitForRequests(2, 60s)) << watched;  // the launch went out
    const ProgramResult watchdog = folder.Run({watched, "0", peers.address(), peers.address()});
    launched->Open();
    const ProgramResult tuned = tune.Wait();
    EXPECT_EQ(tuned.exitStatus, 0) << watched;
    EXPECT_EQ(watchdog.exitStatus, 0) << watched;
    const std::vector<std::string> lines = peers.roku->RequestLines();
    const std::size_t lastKey =
        lines.size() - 1 -
        static_cast<std::size_t>(std::distance(
            lines.rbegin(), std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
              return l.starts_with("POST /keypress/Select");
            })));
    const std::size_t home = Where(lines, "POST /keypress/Home");
    ASSERT_LT(home, lines.size()) << watched;
    // The same device's Home only after the tune's last key; another
    // device's during the tune's launch wait.
    if (same) {
      EXPECT_GT(home, lastKey) << watched;
    } else {
      EXPECT_LT(home, Where(lines, "POST /keypress/Up")) << watched;
    }
    // Each run's lines as it alone would write them, in the one log.
    const std::string log = Unstamped(folder.ReadFile("zapline.log").value_or(""));
    EXPECT_NE(log.find("<t>  Tuning channel 2 on Roku1\r\n"), std::string::npos) << log;
    if (same) {
      EXPECT_NE(log.find("is not currently recording"), std::string::npos) << watched << log;
    }
  }
}

TEST(TurnsTest, TheChecksTestTuneWaitsForTheTuneOfItsDevice) {
  sim::RokuBox box(sim::RokuSetup{});
  const ChannelsPlayed played(box);
  Peers peers;
  sim::Play(*peers.roku, box);
  ProgramFolder folder;
  folder.AddProgram(Program::kCheck);
  folder.WriteFile("zapline.ini", SlowTune("Roku1"));
  RunningProgram tune = folder.Start({"Roku1", "2", peers.address()});
  // The query, Home and the launch went out: the run is in its launch wait.
  ASSERT_TRUE(peers.roku->WaitForRequests(3, 10s));
  const ProgramResult check =
      folder.Run(Program::kCheck, {"Roku1", peers.address(), "--tune", "3"});
  const ProgramResult tuned = tune.Wait();
  EXPECT_EQ(tuned.exitStatus, 0);
  const std::vector<std::string> lines = peers.roku->RequestLines();
  std::vector<std::size_t> launches, selects;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("POST /launch/")) launches.push_back(i);
    if (lines[i].starts_with("POST /keypress/Select")) selects.push_back(i);
  }
  // The run's launch and its two Selects, then the check's launch and its.
  ASSERT_EQ(launches.size(), 2u) << check.output;
  ASSERT_EQ(selects.size(), 4u) << check.output;
  EXPECT_GT(launches[1], selects[1]) << check.output;
  EXPECT_EQ(played(), (std::vector<int>{2, 3})) << check.output;
  EXPECT_NE(check.output.find("[ ok ] Philo is in front and playing, "), std::string::npos)
      << check.output;
}

TEST(TurnsTest, AKilledRunLeavesNoLockBehind) {
  Peers peers;
  PlayRoku(*peers.roku, "12345", "Roku");
  ProgramFolder folder;
  folder.WriteFile("zapline.ini", SlowTune("Roku1"));
  RunningProgram tune = folder.Start({"Roku1", "2", peers.address()});
  ASSERT_TRUE(peers.roku->WaitForRequests(2, 10s));
  ::kill(tune.pid(), SIGKILL);
  tune.Wait();
  // Waiting on a lock left behind would take minutes; the run's limit is less.
  const ProgramResult next = folder.Run({"Roku1", "2", peers.address()}, 60s);
  EXPECT_FALSE(next.timedOut);
  EXPECT_NE(Unstamped(next.output).find("<t>  Tuning channel 2 on Roku1\r\n"), std::string::npos)
      << next.output;
}

}  // namespace
}  // namespace zapline::testing
