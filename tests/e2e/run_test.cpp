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
    const RequestTargets expected =
        c.asksForApps ? RequestTargets{"GET /query/apps HTTP/1.0"} : RequestTargets{};
    EXPECT_EQ(RequestTargets(requests.begin() + static_cast<long>(before), requests.end()),
              expected)
        << c.label;
  }
}

TEST(AppIdTest, AskedOnceThenStored) {
  Peers peers;
  PlayRoku(*peers.roku, "12345", "Roku");
  ProgramFolder folder;
  folder.WriteFile("zapline.ini",
                   "[Roku1]\r\nMenuDrawWaitTime=0\r\nLaunchWaitTime=0\r\nMenuScrollWaitTime=0\r\n");
  ProgramResult result = folder.Run({"Roku1", "2", peers.address()});
  EXPECT_EQ(result.exitStatus, 0);
  const auto requests = peers.roku->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].bytes, "GET /query/apps HTTP/1.0\r\nHost: " + peers.address() +
                                   ":8060\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
                                   "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n");
  EXPECT_EQ(Targets(*peers.roku),
            (RequestTargets{"GET /query/apps", "GET /query/active-app", "POST /launch/12345",
                            "POST /keypress/Up", "POST /keypress/Right", "POST /keypress/Select",
                            "POST /keypress/Down", "POST /keypress/Select"}));
  EXPECT_EQ(
      folder.ReadFile("zapline.ini"),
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
  EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")),
            "<t>  Could not detect app ID\r\n");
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
  const std::pair<const char*, std::string> ids[] = {{"a blank", "777 HTTP/1.1"},
                                                     {"a tab", "777\t1"}};
  for (const auto& [label, id] : ids) {
    Peers peers;
    PlayRoku(*peers.roku, id, "Roku");
    {
      ProgramFolder folder;
      const ProgramResult result = folder.Run({"Roku1", "2", peers.address()});
      EXPECT_EQ(result.exitStatus, 0) << label;
      EXPECT_EQ(Unstamped(result.output), "<t>  Could not detect app ID\r\n") << label;
      EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")),
                "<t>  Could not detect app ID\r\n")
          << label;
      EXPECT_EQ(Targets(*peers.roku), RequestTargets{"GET /query/apps"}) << label;
      EXPECT_FALSE(folder.Exists("zapline.ini")) << label;
    }
    {
      ProgramFolder folder;
      folder.WriteFile("zapline.ini", NoWaits("Roku1", id));
      const std::size_t before = peers.roku->Requests().size();
      const ProgramResult result = folder.Run({"Roku1", "2", peers.address()});
      EXPECT_EQ(result.exitStatus, 0) << label;
      const std::string logged =
          Lines({"<t>  Launching Philo app on Roku1", "<t>  Tuning channel 2 on Roku1"});
      EXPECT_EQ(Unstamped(result.output), "<t>  Roku active app ID is Roku\r\n" + logged) << label;
      EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")), logged) << label;
      const auto targets = Targets(*peers.roku);
      EXPECT_EQ(
          RequestTargets(targets.begin() + static_cast<long>(before), targets.end()),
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
    const std::string logged =
        Lines({"<t>  Not at main menu, sending Home command on Roku1",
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
      "[Roku1]\r\nAppID=12345\r\nHomeWaitTime=2000\r\nLaunchWaitTime=5000\r\nMenuDrawWaitTime="
      "2000\r\n"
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
      {{"Living Room", "0x3", peers.address()},
       "Living Room",
       "  Tuning channel 3 on Living Room",
       2},
      {{std::string(300, 'R'), "+1", peers.address()},
       std::string(255, 'R'),
       "  Tuning channel 1 on " + std::string(255, 'R'),
       0},
  };
  for (const Case& c : cases) {
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", NoWaits(c.section));
    const std::size_t before = peers.roku->Requests().size();
    const ProgramResult result = folder.Run(c.args);
    EXPECT_NE(Unstamped(result.output).find("<t>" + c.tuned + "\r\n"), std::string::npos)
        << c.section;
    const auto targets = Targets(*peers.roku);
    EXPECT_EQ(std::count(targets.begin() + static_cast<long>(before), targets.end(),
                         "POST /keypress/Down"),
              static_cast<long>(c.downs));
    EXPECT_EQ(folder.ReadFile("zapline.ini"), NoWaits(c.section)) << c.section;
  }
}

const std::string kEnable =
    "Set Control by mobile apps to Enabled in its Advanced system settings.";
const std::string kTold403 =
    "<t>  The Roku refused a remote-control command (HTTP 403).  " + kEnable;
const std::string kTold401 =
    "<t>  The Roku refused a remote-control command (HTTP 401).  " + kEnable;
const std::string kToldByName =
    "<t>  The Roku refused a remote-control command (HTTP 403).  Give the Roku by its IP address: "
    "it refuses "
    "requests that name it.";

// The log of a run: its console lines but GetActiveApp's.
std::string LogOf(const std::vector<std::string>& console) {
  std::string log;
  for (const std::string& line : console) {
    if (line.find("  Roku active app ID is ") == std::string::npos) log += line + "\r\n";
  }
  return log;
}

Reply Refusal(int status) {
  return Reply::Ok(status == 403 ? "ECP command not allowed in Limited mode." : "", status);
}

// A box whose "Control by mobile apps" is Limited answers 403, one set to
// Disabled 401. Whichever request of the run is refused first (the apps
// query, the active-app query, the launch, a key press), one line says so
// right after its answer; other statuses add nothing, and the run is
// otherwise unchanged: every request sent, the same lines, the same file.
TEST(RefusalTest, EachRequestAndStatus) {
  const std::string appLine = "<t>  Roku active app ID is 2285";
  const std::string home = "<t>  Not at main menu, sending Home command on Roku1";
  const std::string launching = "<t>  Launching Philo app on Roku1";
  const std::string tuning = "<t>  Tuning channel 2 on Roku1";
  const RequestTargets sequence = {"GET /query/active-app", "POST /keypress/Home",
                                   "POST /launch/12345",    "POST /keypress/Up",
                                   "POST /keypress/Right",  "POST /keypress/Select",
                                   "POST /keypress/Down",   "POST /keypress/Select"};
  enum Kind { kApps, kActiveApp, kLaunch, kKeyPress };
  const std::pair<Kind, const char*> kinds[] = {{kApps, "GET /query/apps"},
                                                {kActiveApp, "GET /query/active-app"},
                                                {kLaunch, "POST /launch/"},
                                                {kKeyPress, "POST /keypress/"}};
  Peers peers;
  for (const auto& [kind, prefix] : kinds) {
    for (const int status : {403, 401, 400, 404, 500}) {
      const std::string label = std::string(prefix) + " answered " + std::to_string(status);
      PlayRoku(*peers.roku, "12345", "2285");
      peers.roku->On("POST /", Reply::Ok("", 200));
      peers.roku->On(prefix, Refusal(status));
      const std::vector<std::string> told = status == 403   ? std::vector<std::string>{kTold403}
                                            : status == 401 ? std::vector<std::string>{kTold401}
                                                            : std::vector<std::string>{};
      std::vector<std::string> console;
      const auto add = [&console](const std::vector<std::string>& lines) {
        console.insert(console.end(), lines.begin(), lines.end());
      };
      switch (kind) {
        case kApps:
          add(told);
          add({"<t>  Could not detect app ID"});
          break;
        case kActiveApp:
          add(told);
          add({home, launching, tuning});
          break;
        case kLaunch:
          add({appLine, home, launching});
          add(told);
          add({tuning});
          break;
        case kKeyPress:
          add({appLine, home});
          add(told);
          add({launching, tuning});
          break;
      }
      ProgramFolder folder;
      // The app ID stored, but where the apps query is the one refused.
      if (kind != kApps) folder.WriteFile("zapline.ini", NoWaits("Roku1"));
      const std::size_t before = peers.roku->Requests().size();
      const ProgramResult result = folder.Run({"Roku1", "2", peers.address()});
      EXPECT_EQ(result.exitStatus, 0) << label;
      std::string expected;
      for (const std::string& line : console) expected += line + "\r\n";
      EXPECT_EQ(Unstamped(result.output), expected) << label;
      EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")), LogOf(console)) << label;
      const auto targets = Targets(*peers.roku);
      EXPECT_EQ(RequestTargets(targets.begin() + static_cast<long>(before), targets.end()),
                kind == kApps ? RequestTargets{"GET /query/apps"} : sequence)
          << label;
      if (kind == kApps) {
        EXPECT_FALSE(folder.Exists("zapline.ini")) << label;
      } else {
        EXPECT_EQ(folder.ReadFile("zapline.ini"), NoWaits("Roku1")) << label;
      }
    }
  }
}

// Once per run: the first refusal is told, whichever request got it, and
// no later one, also across the apps query and the tuning.
TEST(RefusalTest, OncePerRun) {
  const std::string appLine = "<t>  Roku active app ID is 2285";
  const std::string home = "<t>  Not at main menu, sending Home command on Roku1";
  const std::string launching = "<t>  Launching Philo app on Roku1";
  const std::string tuning = "<t>  Tuning channel 2 on Roku1";
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, Reply>> answers;
    bool stored;
    std::vector<std::string> console;
  } cases[] = {
      // A box that lists its apps even while it refuses the query.
      {"the apps query and every command 403",
       {{"GET /query/apps", Reply::Ok(RokuAppList("12345"), 403)}, {"POST /", Refusal(403)}},
       false,
       {kTold403, appLine, home, launching, tuning}},
      {"the apps query 401, every command 403",
       {{"GET /query/apps", Reply::Ok(RokuAppList("12345"), 401)}, {"POST /", Refusal(403)}},
       false,
       {kTold401, appLine, home, launching, tuning}},
      {"every request 403",
       {{"GET /query/active-app", Refusal(403)}, {"POST /", Refusal(403)}},
       true,
       {kTold403, home, launching, tuning}},
      {"the query 401, every command 403",
       {{"GET /query/active-app", Refusal(401)}, {"POST /", Refusal(403)}},
       true,
       {kTold401, home, launching, tuning}},
      {"the launch 401, the key presses after it 403",
       {{"POST /launch/", Refusal(401)},
        {"POST /keypress/Up", Refusal(403)},
        {"POST /keypress/Down", Refusal(403)}},
       true,
       {appLine, home, launching, kTold401, tuning}},
      {"only Down 403",
       {{"POST /keypress/Down", Refusal(403)}},
       true,
       {appLine, home, launching, tuning, kTold403}},
      {"only the last Select 401",
       {{"POST /keypress/Select", Refusal(401)}},
       true,
       {appLine, home, launching, tuning, kTold401}},
  };
  for (const Case& c : cases) {
    Peers peers;
    PlayRoku(*peers.roku, "12345", "2285");
    for (const auto& [prefix, reply] : c.answers) peers.roku->On(prefix, reply);
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", NoWaits("Roku1", c.stored ? "12345" : ""));
    const ProgramResult result = folder.Run({"Roku1", "2", peers.address()});
    EXPECT_EQ(result.exitStatus, 0) << c.label;
    std::string expected;
    for (const std::string& line : c.console) expected += line + "\r\n";
    EXPECT_EQ(Unstamped(result.output), expected) << c.label;
    EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")), LogOf(c.console)) << c.label;
    RequestTargets targets = {"GET /query/active-app", "POST /keypress/Home",
                              "POST /launch/12345",    "POST /keypress/Up",
                              "POST /keypress/Right",  "POST /keypress/Select",
                              "POST /keypress/Down",   "POST /keypress/Select"};
    if (!c.stored) targets.insert(targets.begin(), "GET /query/apps");
    EXPECT_EQ(Targets(*peers.roku), targets) << c.label;
    EXPECT_EQ(folder.ReadFile("zapline.ini"), NoWaits("Roku1")) << c.label;
  }
}

// The fix a 403 calls for depends on how the box was given: by a name it
// refuses every request, so its setting is not the cause. `localhost` is the
// one name tests resolve; it leads to 127.0.0.1, where a peer of this test
// listens, as one does on [::1].
TEST(RefusalTest, ByAddressOrByName) {
  const auto port = LocalhostRokuPort();
  TestPeer local("127.0.0.1", 8060);
  TestPeer ipv6("::1", 8060);
  Peers peers;
  struct Case {
    const char* label;
    TestPeer& peer;
    std::string rokuIp;
    int status;
    std::string told;
  } cases[] = {
      {"IPv4, 403", *peers.roku, peers.address(), 403, kTold403},
      {"IPv4, 401", *peers.roku, peers.address(), 401, kTold401},
      {"IPv6, 403", ipv6, "[::1]", 403, kTold403},
      {"IPv6, 401", ipv6, "[::1]", 401, kTold401},
      {"name, 403", local, "localhost", 403, kToldByName},
      {"name, 401", local, "localhost", 401, kTold401},
  };
  for (const Case& c : cases) {
    PlayRoku(c.peer, "12345", "2285");
    c.peer.On("POST /keypress/", Refusal(c.status));
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", NoWaits("Roku1"));
    const std::size_t before = c.peer.Requests().size();
    const ProgramResult result = folder.Run({"Roku1", "1", c.rokuIp});
    EXPECT_EQ(result.exitStatus, 0) << c.label;
    const std::vector<std::string> console = {
        "<t>  Roku active app ID is 2285", "<t>  Not at main menu, sending Home command on Roku1",
        c.told, "<t>  Launching Philo app on Roku1", "<t>  Tuning channel 1 on Roku1"};
    std::string expected;
    for (const std::string& line : console) expected += line + "\r\n";
    EXPECT_EQ(Unstamped(result.output), expected) << c.label;
    EXPECT_EQ(Unstamped(folder.ReadFile("zapline.log").value_or("")), LogOf(console)) << c.label;
    const auto requests = c.peer.Requests();
    ASSERT_EQ(requests.size(), before + 7) << c.label;
    // The Host line as the box sees it.
    EXPECT_NE(requests[before].bytes.find("\r\nHost: " + c.rokuIp + ":8060\r\n"), std::string::npos)
        << c.label;
  }
}

TEST(TuningRunTest, PausesFallBetweenTheRightRequests) {
  Peers peers;
  PlayRoku(*peers.roku, "12345", "2285");
  ProgramFolder folder;
  // Five different waits, none within the slack of another or of a sum of
  // two, so that a pause missing, doubled or in the wrong place shows.
  folder.WriteFile(
      "zapline.ini",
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
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].arrival -
                                                                           requests[i - 1].arrival);
    EXPECT_GE(gap.count() + 1, before[i]) << requests[i].requestLine;
    EXPECT_LT(gap.count(), before[i] + kSlackMs) << requests[i].requestLine;
  }
}

// Without an app ID no channel is tuned, the first and the last included:
// the run says so, asks for nothing but the apps and stores nothing.
TEST(AppIdChannelsTest, NoChannelIsTunedWithoutAnAppId) {
  for (const char* channel : {"1", "2", "65535"}) {
    Peers peers;
    PlayRoku(*peers.roku, "", "Roku");
    ProgramFolder folder;
    const ProgramResult result = folder.Run({"Roku1", channel, peers.address()});
    EXPECT_EQ(result.exitStatus, 0) << channel;
    EXPECT_EQ(Unstamped(result.output), "<t>  Could not detect app ID\r\n") << channel;
    EXPECT_EQ(Targets(*peers.roku), RequestTargets{"GET /query/apps"}) << channel;
    EXPECT_FALSE(folder.Exists("zapline.ini")) << channel;
  }
}

}  // namespace
}  // namespace zapline::testing
