// The built program from the command line to the Roku: usage, the app ID,
// tuning runs and their pacing.
#include "e2e.h"

namespace zapline::testing {
namespace {

using namespace std::chrono_literals;
using RequestTargets = std::vector<std::string>;

TEST(UsageTest, EveryFormThatDescribesNoRun) {
  Peers peers;  // a Roku that must never be asked for anything but its apps
  PlayRoku(*peers.roku, "", "Roku");
  const std::string& ip = peers.address();
  struct Case {
    const char* label;
    std::vector<std::string> args;
    bool logged;  // whether the log gets the invalid-parameters line
    bool asksForApps;
  } cases[] = {
      {"no arguments", {}, false, false},
      {"one", {"Roku1"}, true, false},
      {"two", {"Roku1", "3"}, true, false},
      {"five", {"Roku1", "3", ip, ip, "x"}, true, false},
      {"empty device", {"", "3", ip}, true, false},
      {"empty address", {"Roku1", "3", ""}, true, false},
      {"channel 0 without SageTV", {"Roku1", "0", ip}, true, true},
      {"channel past 65535", {"Roku1", "65536", ip}, true, true},
      {"channel -1", {"Roku1", "-1", ip}, true, true},
  };
  for (const Case& c : cases) {
    ProgramFolder folder;
    const std::size_t before = peers.roku->Requests().size();
    const ProgramResult result = folder.Run(c.args);
    EXPECT_EQ(result.exitStatus, 0) << c.label;
    EXPECT_EQ(result.output, kUsage) << c.label;
    EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("missing")),
              c.logged ? "<t>  Invalid command line parameter(s) used.\r\n" : "")
        << c.label;
    EXPECT_FALSE(folder.Exists("zapline.ini")) << c.label;
    const auto requests = peers.roku->RequestLines();
    const RequestTargets expected = c.asksForApps ? RequestTargets{"GET /query/apps HTTP/1.0"} : RequestTargets{};
    EXPECT_EQ(RequestTargets(requests.begin() + static_cast<long>(before), requests.end()), expected) << c.label;
  }
}

TEST(AppIdTest, AskedOnceThenStored) {
  Peers peers;
  PlayRoku(*peers.roku, "12345", "Roku");
  ProgramFolder folder;
  folder.WriteFile("zapline.ini", "[Roku1]\r\nMenuDrawWaitTime=0\r\nLaunchWaitTime=0\r\nMenuScrollWaitTime=0\r\n");
  ProgramResult result = folder.Run({"Roku1", "2", peers.address()});
  EXPECT_EQ(result.exitStatus, 0);
  const auto requests = peers.roku->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].bytes, "GET /query/apps HTTP/1.0\r\nHost: " + peers.address() +
                                   ":8060\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
                                   "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n");
  EXPECT_EQ(Targets(*peers.roku),
            (RequestTargets{"GET /query/apps", "GET /query/active-app", "POST /launch/12345", "POST /keypress/Up",
                      "POST /keypress/Right", "POST /keypress/Select", "POST /keypress/Down",
                      "POST /keypress/Select"}));
  EXPECT_EQ(folder.ReadFile("zapline.ini"),
            "[Roku1]\r\nMenuDrawWaitTime=0\r\nLaunchWaitTime=0\r\nMenuScrollWaitTime=0\r\nAppID=12345\r\n"
            "HomeWaitTime=2000\r\nPlayWaitTime=0\r\n");
  // The next run finds it stored and does not ask again.
  result = folder.Run({"Roku1", "1", peers.address()});
  EXPECT_EQ(Targets(*peers.roku).size(), 8u + 6u);
  EXPECT_EQ(Targets(*peers.roku)[8], "GET /query/active-app");
}

TEST(AppIdTest, NoPhiloAppMeansNothingIsTuned) {
  Peers peers;
  PlayRoku(*peers.roku, "", "Roku");
  ProgramFolder folder;
  const ProgramResult result = folder.Run({"Roku1", "3", peers.address()});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(Unstamped(result.output), "<t>  Could not detect app ID\r\n");
  EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")), "<t>  Could not detect app ID\r\n");
  EXPECT_EQ(Targets(*peers.roku), RequestTargets{"GET /query/apps"});
  EXPECT_FALSE(folder.Exists("zapline.ini"));
}

TEST(AppIdTest, UnreachableRokuMeansNoAppId) {
  ProgramFolder folder;
  const ProgramResult result = folder.Run({"Roku1", "3", kNowhere});
  EXPECT_EQ(Unstamped(result.output), "<t>  Could not detect app ID\r\n");
  EXPECT_FALSE(folder.Exists("zapline.ini"));
}

// An app ID that no request line could carry. Given by the box, it is no
// ID at all: nothing is tuned or stored, and the next run asks again. Put
// into the settings by hand, it is kept, and every request but the launch
// still goes out.
TEST(AppIdTest, AnIdThatNoRequestCanCarry) {
  const std::pair<const char*, std::string> ids[] = {{"a blank", "777 HTTP/1.1"}, {"a tab", "777\t1"}};
  for (const auto& [label, id] : ids) {
    Peers peers;
    PlayRoku(*peers.roku, id, "Roku");
    {
      ProgramFolder folder;
      const ProgramResult result = folder.Run({"Roku1", "2", peers.address()});
      EXPECT_EQ(result.exitStatus, 0) << label;
      EXPECT_EQ(Unstamped(result.output), "<t>  Could not detect app ID\r\n") << label;
      EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")), "<t>  Could not detect app ID\r\n") << label;
      EXPECT_EQ(Targets(*peers.roku), RequestTargets{"GET /query/apps"}) << label;
      EXPECT_FALSE(folder.Exists("zapline.ini")) << label;
    }
    {
      ProgramFolder folder;
      folder.WriteFile("zapline.ini", NoWaits("Roku1", id));
      const std::size_t before = peers.roku->Requests().size();
      const ProgramResult result = folder.Run({"Roku1", "2", peers.address()});
      EXPECT_EQ(result.exitStatus, 0) << label;
      const std::string logged = Lines({"<t>  Launching Philo app on Roku1", "<t>  Tuning channel 2 on Roku1"});
      EXPECT_EQ(Unstamped(result.output), "<t>  Roku active app ID is Roku\r\n" + logged) << label;
      EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")), logged) << label;
      const auto targets = Targets(*peers.roku);
      EXPECT_EQ(RequestTargets(targets.begin() + static_cast<long>(before), targets.end()),
                (RequestTargets{"GET /query/active-app", "POST /keypress/Up", "POST /keypress/Right",
                                "POST /keypress/Select", "POST /keypress/Down", "POST /keypress/Select"}))
          << label;
      EXPECT_EQ(folder.ReadFile("zapline.ini"), NoWaits("Roku1", id)) << label;
    }
  }
}

TEST(TuningRunTest, WorkedExample) {
  for (const Framing framing : kAllFramings) {
    SCOPED_TRACE(Name(framing));
    Peers peers;
    PlayRoku(*peers.roku, "12345", "2285", framing);
    ProgramFolder folder;
    // Waits 0 and no app ID stored yet; a fourth argument is taken and ignored.
    folder.WriteFile("zapline.ini", NoWaits("Roku1", ""));
    const ProgramResult result = folder.Run({"Roku1", "3", peers.address(), "127.0.0.1"});
    EXPECT_EQ(result.exitStatus, 0);
    const std::string logged = Lines({"<t>  Not at main menu, sending Home command on Roku1",
                                      "<t>  Launching Philo app on Roku1", "<t>  Tuning channel 3 on Roku1"});
    EXPECT_EQ(Unstamped(result.output), "<t>  Roku active app ID is 2285\r\n" + logged);
    EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")), logged);
    EXPECT_EQ(Targets(*peers.roku),
              (RequestTargets{"GET /query/apps", "GET /query/active-app", "POST /keypress/Home",
                              "POST /launch/12345", "POST /keypress/Up", "POST /keypress/Right",
                              "POST /keypress/Select", "POST /keypress/Down", "POST /keypress/Down",
                              "POST /keypress/Select"}));
    EXPECT_TRUE(peers.sage->Requests().empty());
    EXPECT_EQ(folder.ReadFile("zapline.ini"), NoWaits("Roku1", "12345"));
  }
}

TEST(TuningRunTest, FreshInstallWritesTheDefaults) {
  // A Roku that lists Philo but is gone when tuning starts: the run reports
  // it and still stores the six values, defaults included, to the byte.
  Peers peers;
  PlayRoku(*peers.roku, "12345", "Roku");
  peers.roku->On("GET /query/active-app", Reply{});  // hangs up without an answer
  ProgramFolder folder;
  const ProgramResult result = folder.Run({"Roku1", "3", peers.address()});
  EXPECT_EQ(Unstamped(result.output),
            "<t>  Could not connect to the Roku.  Check to make sure the IP address is valid.\r\n");
  const std::string expected =
      "[Roku1]\r\nAppID=12345\r\nHomeWaitTime=2000\r\nLaunchWaitTime=5000\r\nMenuDrawWaitTime=2000\r\n"
      "MenuScrollWaitTime=150\r\nPlayWaitTime=0\r\n";
  EXPECT_EQ(expected.size(), 125u);
  EXPECT_EQ(folder.ReadFile("zapline.ini"), expected);
  EXPECT_EQ(Targets(*peers.roku), (RequestTargets{"GET /query/apps", "GET /query/active-app"}));
}

TEST(TuningRunTest, ArgumentsAsTheUserWritesThem) {
  Peers peers;
  PlayRoku(*peers.roku, "12345", "Roku");
  struct Case {
    std::vector<std::string> args;
    std::string section;
    std::string tuned;
    std::size_t downs;
  } cases[] = {
      {{"Living Room", "0x3", peers.address()}, "Living Room", "  Tuning channel 3 on Living Room", 2},
      {{std::string(300, 'R'), "+1", peers.address()}, std::string(255, 'R'),
       "  Tuning channel 1 on " + std::string(255, 'R'), 0},
  };
  for (const Case& c : cases) {
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", NoWaits(c.section));
    const std::size_t before = peers.roku->Requests().size();
    const ProgramResult result = folder.Run(c.args);
    EXPECT_NE(Unstamped(result.output).find("<t>" + c.tuned + "\r\n"), std::string::npos) << c.section;
    const auto targets = Targets(*peers.roku);
    EXPECT_EQ(std::count(targets.begin() + static_cast<long>(before), targets.end(), "POST /keypress/Down"),
              static_cast<long>(c.downs));
    EXPECT_EQ(folder.ReadFile("zapline.ini"), NoWaits(c.section)) << c.section;
  }
}

// A box whose "Control by mobile apps" is Limited: launches work, key
// presses get 403. One line says so, the run is otherwise unchanged.
TEST(TuningRunTest, RefusedKeyPressesAreToldOnce) {
  Peers peers;
  PlayRoku(*peers.roku, "12345", "2285");
  peers.roku->On("POST /keypress/", Reply::Ok("ECP command not allowed in Limited mode.", 403));
  ProgramFolder folder;
  folder.WriteFile("zapline.ini", NoWaits("Roku1"));
  const ProgramResult result = folder.Run({"Roku1", "2", peers.address()});
  EXPECT_EQ(result.exitStatus, 0);
  const std::string logged = Lines(
      {"<t>  Not at main menu, sending Home command on Roku1",
       "<t>  The Roku refused a remote-control command (HTTP 403).  Set Control by mobile apps to Enabled in its "
       "Advanced system settings.",
       "<t>  Launching Philo app on Roku1", "<t>  Tuning channel 2 on Roku1"});
  EXPECT_EQ(Unstamped(result.output), "<t>  Roku active app ID is 2285\r\n" + logged);
  EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")), logged);
  EXPECT_EQ(Targets(*peers.roku),
            (RequestTargets{"GET /query/active-app", "POST /keypress/Home", "POST /launch/12345", "POST /keypress/Up",
                            "POST /keypress/Right", "POST /keypress/Select", "POST /keypress/Down",
                            "POST /keypress/Select"}));
  EXPECT_EQ(folder.ReadFile("zapline.ini"), NoWaits("Roku1"));
}

TEST(TuningRunTest, PausesFallBetweenTheRightRequests) {
  Peers peers;
  PlayRoku(*peers.roku, "12345", "2285");
  ProgramFolder folder;
  // Five different waits, none within the slack of another or of a sum of
  // two, so that a pause missing, doubled or in the wrong place shows.
  folder.WriteFile("zapline.ini",
                   "[Roku1]\r\nAppID=12345\r\nHomeWaitTime=400\r\nLaunchWaitTime=700\r\nMenuDrawWaitTime=500\r\n"
                   "MenuScrollWaitTime=300\r\nPlayWaitTime=600\r\n");
  folder.Run({"Roku1", "3", peers.address()});
  const auto requests = peers.roku->Requests();
  ASSERT_EQ(requests.size(), 9u);
  // The pause expected before each request, in ms, and how much longer a
  // gap may be on a loaded machine: the exchanges between, and late wakes.
  const int before[] = {0, 0, 400, 700, 0, 0, 500, 300, 300 + 600};
  constexpr int kSlackMs = 250;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const auto gap =
        std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].arrival - requests[i - 1].arrival);
    EXPECT_GE(gap.count() + 1, before[i]) << requests[i].requestLine;
    EXPECT_LT(gap.count(), before[i] + kSlackMs) << requests[i].requestLine;
  }
}

}  // namespace
}  // namespace zapline::testing
