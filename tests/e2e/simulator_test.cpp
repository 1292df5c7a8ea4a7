// The simulator's devices: the Roku that keeps what a remote does to it, the
// SageX login, the simulator's command line; and the built program tuning
// the simulated box until it plays.
#include <chrono>
#include <string>
#include <vector>

#include "e2e.h"
#include "sim/options.h"
#include "sim/roku_box.h"

namespace zapline::testing {
namespace {

using namespace std::chrono_literals;

// A box whose clock moves only when the test says so.
struct Box {
  explicit Box(RokuSetup setup = {}) : box(std::move(setup), [this] { return now; }) {}

  // The whole answer to `requestLine` ("GET /query/apps"), as bytes.
  std::string Ask(const std::string& requestLine) {
    const std::string line = requestLine + " HTTP/1.0";
    return Bytes(box.Answer({line + "\r\nHost: 127.0.0.9:8060\r\n\r\n", line, now}));
  }
  static std::string Bytes(const Reply& reply) { return reply.bytes; }
  // Sends each request line, or moves the clock on for "wait N".
  void Do(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
      if (step.rfind("wait ", 0) == 0) {
        now += std::chrono::milliseconds(std::stoi(step.substr(5)));
      } else {
        Ask(step);
      }
    }
  }
  std::string Front() {
    const std::string answer = Ask("GET /query/active-app");
    const std::size_t at = answer.find("<app");
    return answer.substr(at, answer.find('\n', at) - at);
  }
  std::string PlayerState() {
    const std::string answer = Ask("GET /query/media-player");
    const std::size_t at = answer.find("state=\"");
    if (at == std::string::npos) return answer;
    return answer.substr(at + 7, answer.find('"', at + 7) - at - 7);
  }

  Clock::time_point now = Clock::time_point() + 1h;
  RokuBox box;
};

const std::string kPhilo = "<app id=\"12345\" type=\"appl\" version=\"4.3.0\">Philo</app>";
const std::string kHulu = "<app id=\"2285\" type=\"appl\" version=\"6.2.1\">Hulu</app>";
const std::string kHome = "<app>Roku</app>";
const std::string kDynamicMenu =
    "<app id=\"562859\" type=\"appl\" ui-location=\"home\">Roku Dynamic Menu</app>";
// The requests of a tune to channel 3, from the launch on.
const std::vector<std::string> kTune3 = {
    "POST /launch/12345",  "POST /keypress/Up",   "POST /keypress/Right", "POST /keypress/Select",
    "POST /keypress/Down", "POST /keypress/Down", "POST /keypress/Select"};

std::vector<std::string> Then(std::vector<std::string> first,
                              const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

TEST(SimulatedRoku, DefaultAnswersKeepTheBytesDryRunsRead) {
  Box box;
  EXPECT_EQ(box.Ask("GET /query/apps"), Box::Bytes(Reply::Ok(RokuAppList("12345"))));
  EXPECT_EQ(box.Ask("GET /query/active-app"),
            "HTTP/1.1 200 OK\r\nContent-Length: 122\r\n\r\n"
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<active-app>\n\t" +
                kHulu + "\n</active-app>\n");
  for (const char* line : {"POST /launch/12345", "GET /other"}) {
    EXPECT_EQ(box.Ask(line), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << line;
  }
  // A key is accepted as real boxes accept one.
  EXPECT_EQ(box.Ask("POST /keypress/Home"), "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
  // The home screen at the start, as --home-screen has always played it.
  Box home(RokuSetup{.frontApp = ""});
  EXPECT_EQ(home.Ask("GET /query/active-app"), Box::Bytes(Reply::Ok(RokuActiveApp("Roku"))));
}

TEST(SimulatedRoku, WhatIsInFrontAndWhetherItPlays) {
  struct Case {
    const char* label;
    RokuSetup setup;
    std::vector<std::string> steps;
    std::string front;
    std::string player;
  } cases[] = {
      {"untouched", {}, {}, kHulu, "close"},
      {"a whole tune from another app",
       {},
       Then({"POST /keypress/Home", "wait 2000"}, kTune3),
       kPhilo,
       "play"},
      {"channel 1: the guide's Select, then the one that plays",
       {},
       {"POST /launch/12345", "POST /keypress/Up", "POST /keypress/Right", "POST /keypress/Select",
        "POST /keypress/Select"},
       kPhilo,
       "play"},
      {"a tune without its final Select",
       {},
       {"POST /launch/12345", "POST /keypress/Up", "POST /keypress/Right", "POST /keypress/Select",
        "POST /keypress/Down"},
       kPhilo,
       "close"},
      {"Home after the tune", {}, Then(kTune3, {"POST /keypress/Home"}), kHome, "close"},
      {"Home on a newer box",
       {.homeApp = HomeApp::kDynamicMenu},
       {"POST /keypress/Home"},
       kDynamicMenu,
       "close"},
      {"started at the home screen", {.frontApp = ""}, {}, kHome, "close"},
      {"a launch again stops the play", {}, Then(kTune3, {"POST /launch/12345"}), kPhilo, "close"},
      {"another app launched",
       {},
       Then(kTune3, {"POST /launch/12"}),
       "<app id=\"12\" type=\"appl\" version=\"5.2.1\">Netflix</app>",
       "close"},
      {"an unknown app launched changes nothing",
       {},
       Then(kTune3, {"POST /launch/999"}),
       kPhilo,
       "play"},
      {"the launch still under way",
       {.launchDelay = 1500ms},
       {"POST /launch/12345", "wait 1499"},
       kHulu,
       "close"},
      {"the launch done",
       {.launchDelay = 1500ms},
       {"POST /launch/12345", "wait 1500"},
       kPhilo,
       "close"},
      {"keys pressed during the launch miss Philo",
       {.launchDelay = 1500ms},
       Then(kTune3, {"wait 1500"}),
       kPhilo,
       "close"},
      {"keys pressed once Philo is in front",
       {.launchDelay = 1500ms},
       {"POST /launch/12345", "wait 1500", "POST /keypress/Up", "POST /keypress/Right",
        "POST /keypress/Select", "POST /keypress/Select"},
       kPhilo,
       "play"},
      {"Home during the launch",
       {.launchDelay = 1500ms},
       {"POST /launch/12345", "POST /keypress/Home", "wait 1500"},
       kHome,
       "close"},
      {"Permissive answers as Enabled", {.ecpMode = EcpMode::kPermissive}, kTune3, kPhilo, "play"},
  };
  for (const Case& c : cases) {
    Box box(c.setup);
    box.Do(c.steps);
    EXPECT_EQ(box.Front(), c.front) << c.label;
    EXPECT_EQ(box.PlayerState(), c.player) << c.label;
  }
}

TEST(SimulatedRoku, ControlByMobileAppsDecidesWhatAnswers) {
  const std::string limited =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 40\r\n\r\n"
      "ECP command not allowed in Limited mode.";
  const std::string disabled = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n";
  const std::string xml = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n";
  const std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: ";
  const std::string accepted = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* request;
    std::string enabled;  // how the answer starts in each mode
    std::string limited;
    std::string disabled;
  } cases[] = {
      {"GET /query/device-info", xml, xml, disabled},
      {"GET /query/active-app", plain, plain, disabled},
      {"GET /query/apps", plain, limited, disabled},
      {"GET /query/media-player", xml, limited, disabled},
      {"POST /launch/12345", plain, limited, disabled},
      {"POST /keypress/Home", accepted, limited, disabled},
      {"POST /keypress/Select", accepted, limited, disabled},
  };
  for (const Case& c : cases) {
    for (const auto& [mode, expected] : {std::pair{EcpMode::kEnabled, c.enabled},
                                         {EcpMode::kPermissive, c.enabled},
                                         {EcpMode::kLimited, c.limited},
                                         {EcpMode::kDisabled, c.disabled}}) {
      Box box(RokuSetup{.ecpMode = mode});
      const std::string answer = box.Ask(c.request);
      EXPECT_EQ(answer.substr(0, expected.size()), expected) << c.request << " " << Name(mode);
      // A refusal is the whole answer, not the start of one.
      if (expected == limited || expected == disabled) {
        EXPECT_EQ(answer, expected) << c.request;
      }
    }
  }
  // What a refused box was told does not happen.
  Box box(RokuSetup{.ecpMode = EcpMode::kLimited});
  box.Do(Then({"POST /keypress/Home"}, kTune3));
  EXPECT_EQ(box.Front(), kHulu);
}

TEST(SimulatedRoku, DeviceInfoReportsTheModeAndThePower) {
  const auto field = [](const std::string& answer, const std::string& name) {
    const std::string open = "\t<" + name + ">";
    const std::size_t at = answer.find(open);
    if (at == std::string::npos) return std::string("(none)");
    const std::size_t from = at + open.size();
    const std::size_t end = answer.find("</" + name + ">\n", from);
    return end == std::string::npos ? std::string("(unclosed)") : answer.substr(from, end - from);
  };
  struct Case {
    RokuSetup setup;
    const char* mode;
    const char* power;
    const char* version;
  } cases[] = {
      {{}, "enabled", "PowerOn", "14.1.4"},
      {{.ecpMode = EcpMode::kPermissive}, "permissive", "PowerOn", "14.1.4"},
      {{.ecpMode = EcpMode::kLimited, .powerMode = "Ready"}, "limited", "Ready", "14.1.4"},
      {{.ecpModeReported = false, .powerMode = "PowerOff"}, "(none)", "PowerOff", "11.5.0"},
  };
  for (const Case& c : cases) {
    Box box(c.setup);
    const std::string answer = box.Ask("GET /query/device-info");
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<device-info>\n", 0), 0u)
        << c.mode;
    EXPECT_EQ(body.substr(body.size() - 15), "</device-info>\n") << c.mode;
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(field(body, "ecp-setting-mode"), c.mode);
    EXPECT_EQ(field(body, "power-mode"), c.power) << c.mode;
    EXPECT_EQ(field(body, "software-version"), c.version) << c.mode;
    EXPECT_EQ(field(body, "model-name"), "Roku Ultra") << c.mode;
    EXPECT_EQ(field(body, "supports-wake-on-wlan"), "false") << c.mode;
  }
  // A key wakes a box on standby, as the remote's keys do; a refused one does not.
  Box standby(RokuSetup{.powerMode = "Ready"});
  standby.Do({"POST /keypress/Home"});
  EXPECT_NE(standby.Ask("GET /query/device-info").find("<power-mode>PowerOn<"), std::string::npos);
  Box limited(RokuSetup{.ecpMode = EcpMode::kLimited, .powerMode = "Ready"});
  limited.Do({"POST /keypress/Home"});
  EXPECT_NE(limited.Ask("GET /query/device-info").find("<power-mode>Ready<"), std::string::npos);
}

TEST(SimulatedRoku, ThePlayerReportsThePlayingChannel) {
  Box box;
  box.Do(kTune3);
  box.Do({"wait 2500"});
  const std::string answer = box.Ask("GET /query/media-player");
  const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                       "<player error=\"false\" state=\"play\">\n"
                       "\t<plugin bandwidth=\"8000000 bps\" id=\"12345\" name=\"Philo\"/>\n",
                       0),
            0u)
      << body;
  for (const char* part : {"\t<format ", "\t<buffering ", "\t<position>2500 ms</position>\n",
                           "\t<duration>", "\t<is_live>true</is_live>\n"}) {
    EXPECT_NE(body.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(body.substr(body.size() - 10), "</player>\n");
  box.Do({"POST /keypress/Home"});
  EXPECT_EQ(box.Ask("GET /query/media-player"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
            "Content-Length: 87\r\n\r\n"
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
            "<player error=\"false\" state=\"close\">\n</player>\n");
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

TEST(SimulatedSageX, TheLoginIsChecked) {
  const auto request = [](const std::string& fields) {
    const std::string line = "GET /sagex/api?command=GetConfiguredCaptureDeviceInputs HTTP/1.0";
    return ReceivedRequest{line + "\r\nHost: 127.0.0.9:8080\r\n" + fields + "\r\n", line, {}};
  };
  const std::string good = Base64("sage:pass:word");
  struct Case {
    const char* label;
    std::string fields;
    bool accepted;
  } cases[] = {
      {"the login", "Authorization: Basic " + good + "\r\n", true},
      {"names in other cases", "authorization: basic " + good + "\r\n", true},
      {"blanks around the value", "Authorization:   Basic " + good + " \r\n", true},
      {"after other fields", "Accept: */*\r\nAuthorization: Basic " + good + "\r\n", true},
      {"no login", "", false},
      {"the default login", "Authorization: Basic " + Base64("sage:wuxo") + "\r\n", false},
      {"another password", "Authorization: Basic " + Base64("sage:pass:wor") + "\r\n", false},
      {"another user", "Authorization: Basic " + Base64("Sage:pass:word") + "\r\n", false},
      {"the credentials cut short", "Authorization: Basic " + good.substr(0, 4) + "\r\n", false},
      {"the credentials in other cases", "Authorization: Basic " + Upper(good) + "\r\n", false},
      {"another scheme", "Authorization: Bearer " + good + "\r\n", false},
      {"in the body, not the head", "\r\nAuthorization: Basic " + good + "\r\n", false},
  };
  for (const Case& c : cases) {
    const std::optional<Reply> refusal = SageLoginRefusal(request(c.fields), "sage", "pass:word");
    EXPECT_EQ(!refusal.has_value(), c.accepted) << c.label;
    if (!refusal) continue;
    const std::string& bytes = refusal->bytes;
    const std::string body = bytes.substr(bytes.find("\r\n\r\n") + 4);
    EXPECT_EQ(bytes.rfind("HTTP/1.1 401 Unauthorized\r\n"
                          "WWW-Authenticate: basic realm=\"SageTV Web Interface\"\r\n"
                          "Content-Type: text/html;charset=ISO-8859-1\r\n",
                          0),
              0u)
        << c.label;
    EXPECT_NE(bytes.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"),
              std::string::npos)
        << c.label;
    EXPECT_NE(body.find("<title>Error 401 Unauthorized</title>"), std::string::npos) << c.label;
    EXPECT_NE(body.find("Problem accessing /sagex/api. Reason:"), std::string::npos) << c.label;
    EXPECT_EQ(bytes.find("pass"), std::string::npos) << c.label;
  }
}

TEST(SimulatorCommandLine, OptionsAndTheirValues) {
  const auto parse = [](std::vector<std::string> args, SimOptions& options) {
    return ParseSimOptions(args, options);
  };
  SimOptions defaults;
  ASSERT_TRUE(parse({}, defaults));
  EXPECT_EQ(defaults.address, "127.0.0.77");
  EXPECT_EQ(defaults.seconds, 30);
  EXPECT_EQ(defaults.inputs, 2);
  EXPECT_EQ(defaults.roku.frontApp, "2285");
  EXPECT_EQ(defaults.roku.ecpMode, EcpMode::kEnabled);
  EXPECT_TRUE(defaults.roku.ecpModeReported);
  EXPECT_EQ(defaults.roku.homeApp, HomeApp::kRoku);
  EXPECT_EQ(defaults.roku.powerMode, "PowerOn");
  EXPECT_EQ(defaults.roku.launchDelay, 0ms);
  EXPECT_FALSE(defaults.checkLogin);

  SimOptions all;
  ASSERT_TRUE(parse({"--address",     "127.1.2.3",      "--seconds",
                     "3600",          "--device",       "Den",
                     "--recording",   "--inputs",       "50",
                     "--home-screen", "--ready-file",   "r",
                     "--ecp-mode",    "limited",        "--ecp-mode-unreported",
                     "--home-app",    "dynamic-menu",   "--power-mode",
                     "Ready",         "--launch-delay", "600000",
                     "--sagex-login", "me:a:b"},
                    all));
  EXPECT_EQ(all.address, "127.1.2.3");
  EXPECT_EQ(all.seconds, 3600);
  EXPECT_EQ(all.device, "Den");
  EXPECT_TRUE(all.recording);
  EXPECT_EQ(all.inputs, 50);
  EXPECT_EQ(all.roku.frontApp, "");
  EXPECT_EQ(all.readyFile, "r");
  EXPECT_EQ(all.roku.ecpMode, EcpMode::kLimited);
  EXPECT_FALSE(all.roku.ecpModeReported);
  EXPECT_EQ(all.roku.homeApp, HomeApp::kDynamicMenu);
  EXPECT_EQ(all.roku.powerMode, "Ready");
  EXPECT_EQ(all.roku.launchDelay, 600000ms);
  EXPECT_TRUE(all.checkLogin);
  EXPECT_EQ(all.sagexUser, "me");
  EXPECT_EQ(all.sagexPassword, "a:b");

  for (const auto& [mode, expected] : {std::pair{"enabled", EcpMode::kEnabled},
                                       {"permissive", EcpMode::kPermissive},
                                       {"limited", EcpMode::kLimited},
                                       {"disabled", EcpMode::kDisabled}}) {
    SimOptions options;
    ASSERT_TRUE(parse({"--ecp-mode", mode}, options)) << mode;
    EXPECT_EQ(options.roku.ecpMode, expected) << mode;
  }
  SimOptions version;
  ASSERT_TRUE(parse({"--version"}, version));
  EXPECT_TRUE(version.version);

  const std::vector<std::vector<std::string>> refused = {
      {"--bogus"},
      {"--address"},
      {"--address", "192.168.1.10"},
      {"--address", "localhost"},
      {"--address", "127.0.0.256"},
      {"--address", "127.0.0"},
      {"--address", "127.0.0.1."},
      {"--seconds", "0"},
      {"--seconds", "3601"},
      {"--seconds", "30s"},
      {"--inputs", "0"},
      {"--inputs", "51"},
      {"--inputs", "8x"},
      {"--inputs"},
      {"--ecp-mode", "Limited"},
      {"--ecp-mode", "default"},
      {"--home-app", "dynamic"},
      {"--power-mode", "poweron"},
      {"--power-mode", "Standby"},
      {"--launch-delay", "600001"},
      {"--launch-delay", "-1"},
      {"--sagex-login", "nocolon"},
      {"--device", ""},
      {"--recording", "--launch-delay"},
  };
  for (const std::vector<std::string>& args : refused) {
    SimOptions options;
    EXPECT_FALSE(parse(args, options)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

TEST(SimulatedSageX, AsManyInputsAsAsked) {
  using Inputs = std::vector<std::pair<std::string, std::string>>;  // name, remote
  struct Case {
    int inputs;
    std::string device;
    Inputs expected;
  } cases[] = {
      {1, "Roku1", {{"HD PVR HDMI", "Roku1"}}},
      {2, "Roku1", {{"HD PVR Component", "Roku2"}, {"HD PVR HDMI", "Roku1"}}},
      {5,
       "Den",
       {{"HD PVR Component", "Roku2"},
        {"HD PVR HDMI", "Den"},
        {"HD PVR #2 Component", "Roku3"},
        {"HD PVR #2 HDMI", "Roku4"},
        {"HD PVR #3 Component", "Roku5"}}},
      // No other input has the device's remote, whatever its letters' case.
      {4,
       "rOKU3",
       {{"HD PVR Component", "Roku2"},
        {"HD PVR HDMI", "rOKU3"},
        {"HD PVR #2 Component", "Roku4"},
        {"HD PVR #2 HDMI", "Roku5"}}},
  };
  for (const Case& c : cases) {
    SimOptions options;
    options.inputs = c.inputs;
    options.device = c.device;
    options.recording = true;
    Inputs names;
    for (const SageInput& input : SimulatedInputs(options)) {
      names.emplace_back(input.name, input.remote);
      EXPECT_EQ(input.recording, input.name == "HD PVR HDMI") << input.name;
    }
    EXPECT_EQ(names, c.expected) << c.inputs;
  }
  SimOptions most;
  most.inputs = kMostInputs;
  const std::vector<SageInput> inputs = SimulatedInputs(most);
  ASSERT_EQ(inputs.size(), 50u);
  EXPECT_EQ(inputs.back().name, "HD PVR #25 HDMI");
  EXPECT_EQ(inputs.back().remote, "Roku50");
}

// The built program's watchdog asks about every input of the simulated
// server, those whose names hold "#" among them, and finds the device's.
TEST(SimulatedSageX, AWatchdogRunAsksAboutEveryInput) {
  Peers peers;
  SimOptions options;
  ASSERT_TRUE(ParseSimOptions({"--inputs", "8"}, options));
  PlaySage(*peers.sage, SimulatedInputs(options));
  ProgramFolder folder;
  folder.WriteFile("zapline.ini", NoWaits("Roku1"));
  const ProgramResult result = folder.Run({"Roku1", "0", peers.address(), peers.address()});
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(Unstamped(result.output),
            "<t>  The capture device input HD PVR HDMI is not currently recording from Roku1.  "
            "Sending \"home\" command.\r\n");
  const std::string api = "GET /sagex/api?command=";
  std::vector<std::string> expected = {api + "GetConfiguredCaptureDeviceInputs"};
  for (const char* name :
       {"HD%20PVR%20Component", "HD%20PVR%20HDMI", "HD%20PVR%20%232%20Component",
        "HD%20PVR%20%232%20HDMI", "HD%20PVR%20%233%20Component", "HD%20PVR%20%233%20HDMI",
        "HD%20PVR%20%234%20Component", "HD%20PVR%20%234%20HDMI"}) {
    expected.push_back(api + "GetInfraredTunerRemoteName&1=" + name);
  }
  expected.push_back(api + "GetCaptureDeviceCurrentRecordFile&1=HD%20PVR%20HDMI");
  EXPECT_EQ(Targets(*peers.sage), expected);
  EXPECT_EQ(Targets(*peers.roku), std::vector<std::string>{"POST /keypress/Home"});
}

// The built program against the simulated box: a tuning run leaves Philo in
// front and playing, whatever was in front before.
TEST(SimulatedRoku, ATuningRunOfTheProgramEndsPlaying) {
  for (const HomeApp home : {HomeApp::kRoku, HomeApp::kDynamicMenu}) {
    Peers peers;
    RokuBox box(RokuSetup{.homeApp = home});
    Play(*peers.roku, box);
    ProgramFolder folder;
    folder.WriteFile("zapline.ini", NoWaits("Roku1"));
    for (const char* channel : {"3", "1"}) {
      const ProgramResult result = folder.Run({"Roku1", channel, peers.address()});
      EXPECT_EQ(result.exitStatus, 0) << result.errors;
      const ReceivedRequest player{
          "GET /query/media-player HTTP/1.0\r\n\r\n", "GET /query/media-player HTTP/1.0", {}};
      const std::string answer = box.Answer(player).bytes;
      EXPECT_NE(answer.find("<player error=\"false\" state=\"play\">"), std::string::npos)
          << "channel " << channel;
    }
  }
}

}  // namespace
}  // namespace zapline::testing
