#include "check/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "roku/roku_client.h"
#include "sim/scripted_devices.h"
#include "support/recording_platform.h"
#include "support/test_constants.h"

namespace zapline {
namespace {

using sim::SageInput;
using testing::kStamp;
using testing::RecordingPlatform;
using testing::Script;

const std::string kRoku = "127.0.0.2";
const std::string kSage = "127.0.0.3";
const std::string kIni = "/zapline/zapline.ini";
const std::string kPassword = "s3cr#t";

std::string DeviceInfo(const std::optional<std::string>& mode,
                       const std::optional<std::string>& power = "PowerOn") {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<device-info>\n"
      "\t<udn>28001240-0000-1000-8000-d83134a0e3b1</udn>\n"
      "\t<vendor-name>Roku</vendor-name>\n"
      "\t<model-name>Roku Ultra</model-name>\n"
      "\t<model-number>4850X</model-number>\n"
      "\t<software-version>14.1.4</software-version>\n"
      "\t<software-build>4197</software-build>\n";
  if (power) xml += "\t<power-mode>" + *power + "</power-mode>\n";
  xml += "\t<supports-wake-on-wlan>false</supports-wake-on-wlan>\n";
  if (mode) xml += "\t<ecp-setting-mode>" + *mode + "</ecp-setting-mode>\n";
  return xml + "</device-info>\n";
}

std::string ActiveApp(const std::string& line) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<active-app>\n\t" + line +
         "\n</active-app>\n";
}
const std::string kOldHome = ActiveApp("<app>Roku</app>");
const std::string kNewHome =
    ActiveApp("<app id=\"562859\" type=\"appl\" ui-location=\"home\">Roku Dynamic Menu</app>");
const std::string kPhiloInFront =
    ActiveApp("<app id=\"196460\" type=\"appl\" version=\"4.3.0\">Philo</app>");

std::string MediaPlayer(const std::string& state) {
  if (state == "close")
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<player error=\"false\" "
           "state=\"close\"/>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<player error=\"false\" state=\"" + state +
         "\">\n\t<plugin bandwidth=\"9843174 bps\" id=\"196460\" name=\"Philo\"/>\n"
         "\t<format audio=\"aac_adts\" captions=\"none\" container=\"hls\" drm=\"none\" "
         "video=\"mpeg4_10b\"/>\n"
         "\t<position>1207 ms</position>\n\t<is_live>true</is_live>\n</player>\n";
}

const Script kLimited = Script::Ok("ECP command not allowed in Limited mode.", 403);

// A home played from scripts: the Roku at kRoku, SageX at kSage, and the
// settings in memory beside the program. Anything that would write a file
// or open a log fails the test.
class Home : public RecordingPlatform {
 public:
  // With `sage`, SageX lists two inputs, the second of them Roku1's.
  explicit Home(bool sage = true) {
    network.On("GET /query/device-info", Script::Ok(DeviceInfo("enabled")));
    network.On("GET /query/apps", Script::Ok(sim::RokuAppList("196460")));
    network.On("GET /query/active-app", Script::Ok(kOldHome));
    network.On("GET /query/media-player", Script::Ok(MediaPlayer("close")));
    network.On("POST /", Script::Ok("", 202));
    if (sage)
      network.Play(sim::SageRoutes({{"HD PVR Component", "Roku2"}, {"HD PVR HDMI", "Roku1"}}));
  }

  std::string ExecutablePath() override { return "/zapline/zapline-check"; }
  bool FileExists(const std::string& path) override {
    return files.count(path) > 0 || unreadable.count(path) > 0;
  }
  platform::ReadStatus ReadWholeFile(const std::string& path, std::string& contents) override {
    contents.clear();
    if (unreadable.count(path) > 0) return platform::ReadStatus::kFailed;
    const auto file = files.find(path);
    if (file == files.end()) return platform::ReadStatus::kNotFound;
    contents = file->second;
    return platform::ReadStatus::kOk;
  }
  platform::FileResult WriteNewFile(const std::string& path, std::string_view,
                                    const platform::FileFacts&) override {
    ADD_FAILURE() << "the check wrote " << path;
    return platform::FileResult::kFailed;
  }
  platform::FileResult RewriteFile(const std::string& path, std::string_view) override {
    ADD_FAILURE() << "the check rewrote " << path;
    return platform::FileResult::kFailed;
  }
  std::unique_ptr<platform::LogWriter> OpenLog(const std::string& path, bool) override {
    ADD_FAILURE() << "the check opened the log " << path;
    return nullptr;
  }
  // The facts a store would go by: a plain file that this user may write
  // or not, or none, in a folder that takes a new one when `writable`.
  platform::FileFacts InspectFile(const std::string& path) override {
    mayWriteAsked.push_back(path);
    platform::FileFacts facts;
    facts.path = path;
    facts.exists = FileExists(path);
    facts.regular = facts.exists;
    facts.readOnly = facts.exists && !writable;
    facts.folderTakesNewFile = !facts.exists && writable;
    return facts;
  }
  bool WriteStderr(std::string_view bytes) override {
    errors.append(bytes);
    return true;
  }
  // The folder and its programs as the guide keeps them.
  platform::AccessFacts InspectAccess(const std::string& path) override {
    platform::AccessFacts facts;
    facts.exists = path == "/zapline/" || path == "/zapline/zapline-check" || FileExists(path);
    facts.hasMode = true;
    facts.mode = path == kIni ? 0600 : 0755;
    facts.mayReadAndRun = true;
    return facts;
  }
  platform::KeyAccess OpenKeyFully(const std::string&, bool) override {
    return platform::KeyAccess::kNoRegistry;
  }

  std::map<std::string, std::string> files = {
      {kIni, "[Roku1]\r\nAppID=196460\r\n\r\n[SageX]\r\nUsername=admin\r\nPassword=" + kPassword +
                 "\r\n"}};
  std::set<std::string> unreadable;
  bool writable = true;
  std::vector<std::string> mayWriteAsked;
  std::string errors;
};

struct Outcome {
  int status = -1;
  std::string output;
  std::vector<std::string> lines;
  std::vector<std::string> requests;  // request lines without " HTTP/1.0"
};

Outcome RunCheck(Home& home, const std::vector<std::string>& arguments) {
  Outcome outcome;
  {
    platform::ScopedPlatform scoped(home);
    outcome.status = CheckMain(arguments, "1.2.3");
  }
  outcome.output = home.Console();
  for (std::size_t at = 0; at < outcome.output.size();) {
    const std::size_t end = outcome.output.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without CR LF: " << outcome.output.substr(at);
      break;
    }
    outcome.lines.push_back(outcome.output.substr(at, end - at));
    at = end + 2;
  }
  for (const std::string& line : home.network.RequestLines())
    outcome.requests.push_back(line.substr(0, line.rfind(" HTTP/")));
  // Whatever the home, no secret and no URL is shown, and no wait is long.
  for (const char* secret : {kPassword.c_str(), "http", "sagex", "command="}) {
    EXPECT_EQ(outcome.output.find(secret), std::string::npos) << secret << "\n" << outcome.output;
  }
  for (const auto& request : home.network.Requests()) {
    for (int wait : request.waits) EXPECT_LE(wait, kCheckWaitMs) << request.requestLine;
  }
  return outcome;
}

std::vector<std::string> Tagged(const Outcome& outcome, std::string_view tag) {
  std::vector<std::string> found;
  for (const std::string& line : outcome.lines)
    if (line.starts_with(tag)) found.push_back(line);
  return found;
}

// The line and the advice under it; empty when the line is not there.
std::vector<std::string> Block(const Outcome& outcome, const std::string& line) {
  for (std::size_t i = 0; i < outcome.lines.size(); ++i) {
    if (outcome.lines[i] != line) continue;
    std::vector<std::string> block = {line};
    while (++i < outcome.lines.size() && outcome.lines[i].starts_with(kAdviceIndent))
      block.push_back(outcome.lines[i].substr(kAdviceIndent.size()));
    return block;
  }
  return {};
}

bool Has(const Outcome& outcome, const std::string& line) { return !Block(outcome, line).empty(); }

std::string Dump(const Outcome& outcome) { return "\n" + outcome.output; }

const std::vector<std::string> kHomeArgs = {"Roku1", kRoku, kSage};
const std::string kMenu =
    "On the Roku: Settings > System > Advanced system settings > Control by mobile apps > Enabled.";
const std::string kEnable =
    "Set Control by mobile apps to Enabled in its Advanced system settings.";
const std::string kByAddress = "Give the Roku by its IP address: it refuses requests that name it.";

TEST(CheckTest, AGoodHomePassesWithoutAKeyOrAStore) {
  Home home;
  const Outcome outcome = RunCheck(home, kHomeArgs);
  EXPECT_EQ(outcome.status, kCheckPassed) << Dump(outcome);
  EXPECT_EQ(Tagged(outcome, "[FAIL]"), std::vector<std::string>{}) << Dump(outcome);
  EXPECT_EQ(Tagged(outcome, "[warn]"), std::vector<std::string>{}) << Dump(outcome);
  EXPECT_EQ(outcome.lines,
            (std::vector<std::string>{
                "[ ok ] Settings file /zapline/zapline.ini.",
                "[ ok ] [Roku1] holds AppID 196460, HomeWaitTime 2000 ms, LaunchWaitTime 5000 ms, "
                "MenuDrawWaitTime 2000 ms, MenuScrollWaitTime 150 ms, PlayWaitTime 0 ms.",
                "[ ok ] This user may write the settings file.",
                "[ ok ] The SageX login is the settings' own (user admin).",
                "[ ok ] Only root and this account may change the programs' folder /zapline/ and "
                "its programs (zapline-check).",
                "[ ok ] This account may list the programs' folder and run its programs.",
                "[ ok ] Not every account may read the settings file (mode 0600).",
                "[ ok ] The Roku at 127.0.0.2 answers on port 8060.",
                "[ ok ] Roku Ultra (4850X), software 14.1.4 build 4197.",
                "[ ok ] Power mode PowerOn.",
                "[ ok ] Control by mobile apps: enabled.",
                "[ ok ] Philo is installed, app ID 196460.",
                "[ ok ] The stored AppID 196460 is Philo's.",
                "[ ok ] In front: the home screen.",
                "[ ok ] SageTV at 127.0.0.3 answers on port 8080.",
                "[ ok ] SageX accepted the login of user admin.",
                "[ ok ] SageTV's capture device inputs: \"HD PVR Component\", \"HD PVR HDMI\".",
                "[ ok ] The input \"HD PVR HDMI\" has the remote Roku1.",
                "[ ok ] \"HD PVR HDMI\" records nothing now: a watchdog run now sends Home.",
            }));
  // Queries only: no key, no launch.
  EXPECT_EQ(outcome.requests,
            (std::vector<std::string>{
                "GET /query/device-info", "GET /query/apps", "GET /query/active-app",
                "GET /sagex/api?command=GetConfiguredCaptureDeviceInputs",
                "GET /sagex/api?command=GetInfraredTunerRemoteName&1=HD%20PVR%20Component",
                "GET /sagex/api?command=GetInfraredTunerRemoteName&1=HD%20PVR%20HDMI",
                "GET /sagex/api?command=GetCaptureDeviceCurrentRecordFile&1=HD%20PVR%20HDMI"}));
  EXPECT_EQ(home.mayWriteAsked, std::vector<std::string>{kIni});
  // SageX gets the login as the settings hold it.
  for (const auto& request : home.network.Requests()) {
    if (request.port != "8080") continue;
    EXPECT_NE(request.bytes.find("Authorization: Basic YWRtaW46czNjciN0\r\n"), std::string::npos)
        << request.bytes;
  }
}

TEST(CheckTest, WithoutSageTvOnlyTheRokuIsAsked) {
  Home home;
  const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
  EXPECT_EQ(outcome.status, kCheckPassed) << Dump(outcome);
  EXPECT_EQ(outcome.requests, (std::vector<std::string>{"GET /query/device-info", "GET /query/apps",
                                                        "GET /query/active-app"}));
}

TEST(CheckTest, DeviceInformation) {
  struct Case {
    const char* label;
    std::optional<std::string> mode;
    std::optional<std::string> power;
    std::vector<std::string> block;  // the mode's or the power's line and its advice
    int status;
  } cases[] = {
      {"enabled", "enabled", "PowerOn", {"[ ok ] Control by mobile apps: enabled."}, kCheckPassed},
      {"permissive",
       "permissive",
       "PowerOn",
       {"[ ok ] Control by mobile apps: permissive."},
       kCheckPassed},
      {"limited",
       "limited",
       "PowerOn",
       {"[FAIL] Control by mobile apps is Limited: the Roku refuses key presses.", kMenu},
       kCheckFailed},
      {"Limited in capitals",
       "Limited",
       "PowerOn",
       {"[FAIL] Control by mobile apps is Limited: the Roku refuses key presses.", kMenu},
       kCheckFailed},
      {"disabled",
       "disabled",
       "PowerOn",
       {"[FAIL] Control by mobile apps is Disabled: the Roku refuses every command.", kMenu},
       kCheckFailed},
      {"default",
       "default",
       "PowerOn",
       {"[warn] Control by mobile apps is \"default\", which may refuse key presses.", kMenu},
       kCheckPassed},
      {"not reported",
       std::nullopt,
       "PowerOn",
       {"[ ok ] Control by mobile apps: unknown (not reported by this Roku OS)."},
       kCheckPassed},
      {"standby",
       "enabled",
       "Ready",
       {"[warn] Power mode Ready: the Roku is not on.",
        "Turn it on before a tune: keys sent while it wakes may be lost."},
       kCheckPassed},
      {"off",
       "enabled",
       "PowerOff",
       {"[warn] Power mode PowerOff: the Roku is not on.",
        "Turn it on before a tune: keys sent while it wakes may be lost."},
       kCheckPassed},
      {"power not reported",
       "enabled",
       std::nullopt,
       {"[ ok ] Power mode: not reported."},
       kCheckPassed},
  };
  for (const Case& c : cases) {
    Home home;
    home.network.On("GET /query/device-info", Script::Ok(DeviceInfo(c.mode, c.power)));
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    EXPECT_EQ(outcome.status, c.status) << c.label << Dump(outcome);
    EXPECT_EQ(Block(outcome, c.block.front()), c.block) << c.label << Dump(outcome);
  }
}

TEST(CheckTest, RefusalsAreNamedByStatusAndByHowTheBoxIsGiven) {
  struct Case {
    const char* label;
    std::string request;  // the request-line prefix that is refused
    std::string asked;
  } requests[] = {
      {"device information", "GET /query/device-info", "its device information"},
      {"app list", "GET /query/apps", "the installed apps"},
      {"app in front", "GET /query/active-app", "the app in front"},
  };
  for (const Case& c : requests) {
    for (const int status : {401, 403}) {
      for (const std::string& roku : {kRoku, std::string("roku.example")}) {
        SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(status) + ", " + roku);
        Home home;
        home.network.On(c.request, Script::Ok("ECP command not allowed in Limited mode.", status));
        const Outcome outcome = RunCheck(home, {"Roku1", roku});
        EXPECT_EQ(outcome.status, kCheckFailed);
        const std::string fix = status == 403 && roku != kRoku ? kByAddress : kEnable;
        EXPECT_EQ(
            Block(outcome, "[FAIL] Asking for " + c.asked +
                               ": The Roku refused a remote-control command (HTTP " +
                               std::to_string(status) + ")."),
            (std::vector<std::string>{"[FAIL] Asking for " + c.asked +
                                          ": The Roku refused a remote-control command (HTTP " +
                                          std::to_string(status) + ").",
                                      fix}))
            << Dump(outcome);
        EXPECT_EQ(Tagged(outcome, "[FAIL]").size(), roku == kRoku ? 1u : 2u) << Dump(outcome);
      }
    }
  }
  // Other statuses are no refusal.
  Home home;
  home.network.On("GET /query/apps", Script::Ok("", 404));
  const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
  EXPECT_EQ(Block(outcome, "[FAIL] The Roku answered the installed apps with HTTP 404."),
            (std::vector<std::string>{"[FAIL] The Roku answered the installed apps with HTTP 404.",
                                      "Check that 127.0.0.2 is the Roku's address."}))
      << Dump(outcome);
  EXPECT_EQ(outcome.output.find("refused"), std::string::npos) << Dump(outcome);
}

TEST(CheckTest, ARokuGivenByNameFailsFirst) {
  Home home;
  const Outcome outcome = RunCheck(home, {"Roku1", "roku.example"});
  EXPECT_EQ(outcome.status, kCheckFailed);
  EXPECT_EQ(
      Block(outcome, "[FAIL] The Roku is given by the name roku.example, not by its IP address."),
      (std::vector<std::string>{
          "[FAIL] The Roku is given by the name roku.example, not by its IP address.",
          "It refuses requests that name it (HTTP 403): give its IP address, shown on the Roku "
          "under Settings > Network > About."}))
      << Dump(outcome);
  ASSERT_FALSE(home.network.Requests().empty());
  EXPECT_EQ(home.network.Requests().front().host, "roku.example");
}

TEST(CheckTest, ARokuThatDoesNotAnswerEndsTheRokuChecks) {
  for (const bool refused : {true, false}) {
    Home home;
    if (refused) {
      home.network.Refuse(kRoku);
    } else {
      home.network.On("GET /query/device-info", Script().Stall());
    }
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    EXPECT_EQ(outcome.status, kCheckFailed);
    EXPECT_EQ(Block(outcome, "[FAIL] No answer from the Roku at 127.0.0.2 on port 8060."),
              (std::vector<std::string>{"[FAIL] No answer from the Roku at 127.0.0.2 on port 8060.",
                                        "Check the IP address (Settings > Network > About on the "
                                        "Roku) and that the box is on."}))
        << Dump(outcome);
    EXPECT_EQ(Tagged(outcome, "[FAIL]").size(), 1u) << Dump(outcome);
  }
}

std::string SearchAnswer(const std::string& location, const std::string& serial,
                         const std::string& st = "roku:ecp") {
  return "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nST: " + st +
         "\r\nLOCATION: " + location + "\r\nUSN: uuid:roku:ecp:" + serial + "\r\n\r\n";
}

std::string NamedInfo(const std::string& serial, const std::string& names,
                      const std::string& mode = "<ecp-setting-mode>enabled</ecp-setting-mode>") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<device-info>\n"
         "\t<serial-number>" +
         serial + "</serial-number>\n" + names +
         "\t<model-name>Roku Express</model-name>\n\t<model-number>3930X</model-number>\n"
         "\t<software-version>12.5.0</software-version>\n\t" +
         mode + "\n</device-info>\n";
}

const std::vector<std::string> kNoAnswerAdvice = {
    "Only boxes on this computer's own network answer: not one on another subnet, nor one on a "
    "guest network, which keeps its devices apart.",
    "A firewall on this computer must let in the UDP answers to a search (port 1900, SSDP).",
    "Check that the box is on, and find its address on the Roku under Settings > Network > "
    "About."};

// Two boxes on the network, 127.0.0.5 and 127.0.0.6, and devices of other
// kinds that answer the search too.
void TwoBoxes(Home& home) {
  home.network.AnswerSearch(0, {"127.0.0.5", SearchAnswer("http://127.0.0.5:8060/", "YN01")});
  home.network.AnswerSearch(0, {"127.0.0.9", SearchAnswer("http://127.0.0.9:80/", "TV",
                                                          "urn:schemas-upnp-org:device:tv:1")});
  home.network.AnswerSearch(1, {"127.0.0.5", SearchAnswer("http://127.0.0.5:8060/", "YN01")});
  home.network.AnswerSearch(1, {"127.0.0.6", SearchAnswer("http://127.0.0.6:8060/", "YN02")});
  home.network.OnHost("127.0.0.5", "GET /query/device-info",
                      Script::Ok(NamedInfo("YN01",
                                           "\t<user-device-name>Den</user-device-name>\n"
                                           "\t<friendly-device-name>Roku Express - "
                                           "YN01</friendly-device-name>\n")));
  home.network.OnHost(
      "127.0.0.6", "GET /query/device-info",
      Script::Ok(NamedInfo("YN02", "\t<friendly-device-name>Bedroom</friendly-device-name>\n",
                           "<power-mode>PowerOn</power-mode>")));
}

const std::string kDen =
    "127.0.0.5: \"Den\", Roku Express (3930X), serial YN01, software 12.5.0, Control by mobile "
    "apps enabled";
const std::string kBedroom =
    "127.0.0.6: \"Bedroom\", Roku Express (3930X), serial YN02, software 12.5.0, Control by "
    "mobile apps not reported";

TEST(CheckTest, FindListsEachBoxThatAnswersWithItsDeviceInformation) {
  Home home;
  TwoBoxes(home);
  // A box that names itself by a host name is not asked.
  home.network.AnswerSearch(1, {"127.0.0.7", SearchAnswer("http://roku.lan:8060/", "YN03")});
  const Outcome outcome = RunCheck(home, {"--find"});
  EXPECT_EQ(outcome.status, kCheckPassed) << Dump(outcome);
  EXPECT_EQ(
      outcome.lines,
      (std::vector<std::string>{
          "[ ok ] " + kDen + ".", "[ ok ] " + kBedroom + ".",
          "[warn] A box of serial YN03 answered the search naming itself roku.lan, not by "
          "an IP address: not asked.",
          std::string(kAdviceIndent) + "A Roku gives its IP address; this may be another device."}))
      << Dump(outcome);
  EXPECT_EQ(outcome.requests,
            (std::vector<std::string>{"GET /query/device-info", "GET /query/device-info"}));
  ASSERT_EQ(home.network.Requests().size(), 2u);
  EXPECT_EQ(home.network.Requests()[0].host, "127.0.0.5");
  EXPECT_EQ(home.network.Requests()[1].host, "127.0.0.6");
  for (const auto& request : home.network.Requests()) EXPECT_EQ(request.port, "8060");
  EXPECT_EQ(home.network.Searches().size(), 1u);
  EXPECT_TRUE(home.mayWriteAsked.empty());
}

TEST(CheckTest, FindWithoutAnAnswerSaysWhatBlocksTheSearch) {
  Home home;
  home.network.AnswerSearch(0, {"127.0.0.9", "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n"});
  const Outcome outcome = RunCheck(home, {"--find"});
  EXPECT_EQ(outcome.status, kCheckFailed);
  std::vector<std::string> expected = {"[FAIL] No Roku answered the search."};
  expected.insert(expected.end(), kNoAnswerAdvice.begin(), kNoAnswerAdvice.end());
  EXPECT_EQ(Block(outcome, expected[0]), expected) << Dump(outcome);
  EXPECT_EQ(outcome.lines.size(), expected.size()) << Dump(outcome);
  EXPECT_TRUE(outcome.requests.empty());
  // A box that answers the search but not on port 8060 is listed as such.
  Home mute;
  mute.network.AnswerSearch(0, {"127.0.0.5", SearchAnswer("http://127.0.0.5:8060/", "YN01")});
  mute.network.Refuse("127.0.0.5");
  const Outcome muted = RunCheck(mute, {"--find"});
  EXPECT_EQ(muted.status, kCheckPassed);
  EXPECT_EQ(muted.lines, (std::vector<std::string>{
                             "[warn] 127.0.0.5, serial YN01: answered the search, not its device "
                             "information.",
                             std::string(kAdviceIndent) +
                                 "Check that Control by mobile apps is not Disabled on this box."}))
      << Dump(muted);
}

TEST(CheckTest, ABoxThatDoesNotAnswerIsLookedForBySerial) {
  struct Case {
    const char* label;
    const char* serialLine;  // in [Roku1]
    bool boxes;
    std::vector<std::string> after;  // the lines after the FAIL's advice
  };
  const std::string put =
      "Put 127.0.0.6 in place of 127.0.0.2 in SageTV's tuner command for Roku1, in the "
      "watchdog's and in this check's, and give the box a fixed address.";
  const Case cases[] = {
      {"its box moved",
       "Serial=yn02\r\n",
       true,
       {"[ ok ] A search also found " + kDen + ".",
        "[warn] A search found the Roku of [Roku1] (Serial=yn02) at 127.0.0.6: " + kBedroom + ".",
        std::string(kAdviceIndent) + put}},
      {"no serial stored",
       "",
       true,
       {"[ ok ] A search also found " + kDen + ".", "[ ok ] A search also found " + kBedroom + ".",
        "[ ok ] No Serial= in [Roku1] tells which is the device's: put the address of its box "
        "in SageTV's tuner command, and its Serial= line in [Roku1]."}},
      {"its box is gone",
       "Serial=YN77\r\n",
       true,
       {"[ ok ] A search also found " + kDen + ".", "[ ok ] A search also found " + kBedroom + ".",
        "[ ok ] None of them is the Roku of [Roku1] (Serial=YN77)."}},
      {"nothing answers", "Serial=YN02\r\n", false, {"[ ok ] No Roku answered a search either."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Home home;
    home.files[kIni] = "[Roku1]\r\nAppID=196460\r\n" + std::string(c.serialLine);
    home.network.Refuse(kRoku);
    if (c.boxes) TwoBoxes(home);
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    EXPECT_EQ(outcome.status, kCheckFailed);
    const std::string fail = "[FAIL] No answer from the Roku at 127.0.0.2 on port 8060.";
    const auto at = std::find(outcome.lines.begin(), outcome.lines.end(), fail);
    ASSERT_NE(at, outcome.lines.end()) << Dump(outcome);
    EXPECT_EQ(std::vector<std::string>(at + 2, outcome.lines.end()), c.after) << Dump(outcome);
    EXPECT_EQ(home.network.Searches().size(), 1u);
  }
}

TEST(CheckTest, TheSerialLineToAddWhenTheBoxAnswers) {
  struct Case {
    const char* serialLine;
    std::vector<std::string> lines;  // about the serial
  } cases[] = {
      {"",
       {"[ ok ] Serial number YN02: add the line Serial=YN02 to [Roku1] in zapline.ini, so that "
        "a run finds the box should its address change."}},
      {"Serial=yn02\r\n", {}},
      {"Serial=YN01\r\n",
       {"[warn] This Roku's serial is YN02, not the Serial=YN01 of [Roku1].",
        std::string(kAdviceIndent) +
            "Give the address of the device's own box, or put Serial=YN02 in [Roku1] if this is "
            "its box now."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serialLine);
    Home home;
    home.files[kIni] = "[Roku1]\r\nAppID=196460\r\n" + std::string(c.serialLine);
    home.network.On("GET /query/device-info",
                    Script::Ok(NamedInfo("YN02", "", "<power-mode>PowerOn</power-mode>")));
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    std::vector<std::string> about;
    for (std::size_t i = 0; i < outcome.lines.size(); ++i) {
      if (outcome.lines[i].find("erial") == std::string::npos) continue;
      about.push_back(outcome.lines[i]);
      if (i + 1 < outcome.lines.size() && outcome.lines[i + 1].starts_with(kAdviceIndent))
        about.push_back(outcome.lines[++i]);
    }
    EXPECT_EQ(about, c.lines) << Dump(outcome);
    EXPECT_TRUE(home.network.Searches().empty());
  }
}

TEST(CheckTest, ThePhiloAppAndTheStoredId) {
  struct Case {
    const char* label;
    std::string apps;      // the app list's answer
    std::string settings;  // the device's section
    std::vector<std::string> lines;
    int status;
  } cases[] = {
      {"stored and matching",
       sim::RokuAppList("196460"),
       "[Roku1]\r\nAppID=196460\r\n",
       {"[ ok ] Philo is installed, app ID 196460.", "[ ok ] The stored AppID 196460 is Philo's."},
       kCheckPassed},
      {"none stored",
       sim::RokuAppList("196460"),
       "",
       {"[ ok ] Philo is installed, app ID 196460.",
        "[ ok ] No AppID stored for Roku1: the first tuning run stores 196460."},
       kCheckPassed},
      {"stored one of another app",
       sim::RokuAppList("196460"),
       "[Roku1]\r\nAppID=12\r\n",
       {"[ ok ] Philo is installed, app ID 196460.",
        "[FAIL] The stored AppID 12 is not Philo's (196460).",
        "       Delete the AppID line of [Roku1] in zapline.ini: the next tuning run stores "
        "Philo's."},
       kCheckFailed},
      {"not installed",
       sim::RokuAppList(""),
       "[Roku1]\r\nAppID=196460\r\n",
       {"[FAIL] The Roku lists no Philo app.",
        "       Add Philo from the Roku's Streaming Store, then run the check again."},
       kCheckFailed},
  };
  for (const Case& c : cases) {
    Home home;
    home.files[kIni] = c.settings;
    home.network.On("GET /query/apps", Script::Ok(c.apps));
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    EXPECT_EQ(outcome.status, c.status) << c.label << Dump(outcome);
    const auto first = std::find(outcome.lines.begin(), outcome.lines.end(), c.lines.front());
    ASSERT_NE(first, outcome.lines.end()) << c.label << Dump(outcome);
    EXPECT_EQ(
        std::vector<std::string>(
            first, first + std::min<std::ptrdiff_t>(c.lines.size(), outcome.lines.end() - first)),
        c.lines)
        << c.label << Dump(outcome);
  }
}

// The check finds the ID that zapline itself would store, whatever the list.
TEST(CheckTest, ThePhiloIdIsTheOneZaplineTakes) {
  const std::string lists[] = {
      sim::RokuAppList("196460"),
      "<apps>\n\t<app id=\"196460\" type=\"appl\" version=\"4.3.0\">Philo</app>\n</apps>\n",
      "<apps><app id=\"1\">Netflix</app><app id=\"196460\">Philo</app></apps>",
      "<apps>\n\t<app id=\"7\" version=\"1\">Philo</app>\n\t<app id=\"8\">Philo</app>\n</apps>\n",
      "<apps>\n\t<app version=\"1\">Philo</app>\n\t<app id=\"9\">Philo TV</app>\n</apps>\n",
      "<apps>\n>Philo<app id=\"5\n</apps>\n",
      "<apps>\n\t<app id=\"196 460\" type=\"appl\">Philo</app>\n</apps>\n",
      "<apps>\n\t<app id=\"196 460\">Philo</app>\n\t<app id=\"777\">Philo</app>\n</apps>\n",
  };
  for (const std::string& list : lists) {
    RecordingPlatform roku;
    roku.network.On("GET /query/apps", Script::Ok(list));
    std::string zaplines;
    {
      platform::ScopedPlatform scoped(roku);
      GetPhiloAppID(kRoku, zaplines);
    }
    Home home;
    home.files[kIni] = "";
    home.network.On("GET /query/apps", Script::Ok(list));
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    if (zaplines.empty()) {
      EXPECT_TRUE(Has(outcome, "[FAIL] The Roku lists no Philo app.")) << list << Dump(outcome);
    } else {
      EXPECT_TRUE(Has(outcome, "[ ok ] Philo is installed, app ID " + zaplines + "."))
          << list << Dump(outcome);
    }
  }
}

TEST(CheckTest, TheAppInFront) {
  struct Case {
    const char* label;
    std::string answer;
    std::string line;
  } cases[] = {
      {"the home screen", kOldHome, "[ ok ] In front: the home screen."},
      {"the home screen as an app", kNewHome,
       "[ ok ] In front: the home screen, reported as \"Roku Dynamic Menu\" (app 562859): every "
       "tune "
       "presses Home first and waits HomeWaitTime (1234 ms)."},
      {"Philo", kPhiloInFront, "[ ok ] In front: Philo (app 196460)."},
      {"another app", ActiveApp("<app id=\"12\" type=\"appl\" version=\"5.2.1\">Netflix</app>"),
       "[ ok ] In front: \"Netflix\" (app 12); a tune presses Home first."},
      {"a screensaver",
       "<active-app>\n\t<app>Roku</app>\n\t<screensaver id=\"55545\" type=\"ssvr\" "
       "version=\"2.0.1\">Default screensaver</screensaver>\n</active-app>\n",
       "[ ok ] In front: the home screen, behind the screensaver \"Default screensaver\"."},
      {"nothing named", "<active-app/>\n", "[warn] The Roku names no app in front."},
  };
  for (const Case& c : cases) {
    Home home;
    home.files[kIni] = "[Roku1]\r\nAppID=196460\r\nHomeWaitTime=1234\r\n";
    home.network.On("GET /query/active-app", Script::Ok(c.answer));
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    EXPECT_TRUE(Has(outcome, c.line)) << c.label << Dump(outcome);
  }
}

TEST(CheckTest, TheSettings) {
  const std::string defaults =
      "HomeWaitTime 2000 ms, LaunchWaitTime 5000 ms, MenuDrawWaitTime 2000 ms, MenuScrollWaitTime "
      "150 ms, "
      "PlayWaitTime 0 ms.";
  const std::string login = "[SageX]\r\nUsername=admin\r\nPassword=" + kPassword + "\r\n";
  struct Case {
    const char* label;
    std::optional<std::string> file;  // nullopt: no file
    bool unreadable;
    bool writable;
    std::vector<std::string> lines;  // in this order, the advice indented
    int status;
  } cases[] = {
      {"no file",
       std::nullopt,
       false,
       true,
       {"[ ok ] No settings file /zapline/zapline.ini: every setting takes its default.",
        "[ ok ] No [Roku1] section: no AppID yet, and the default waits, " + defaults,
        "[ ok ] This user may create the settings file.",
        "[warn] The SageX login is the built-in default (user sage).",
        "       SageX checks the login of SageTV's web server plugin: set Username and Password in "
        "the [SageX] "
        "section of zapline.ini to the plugin's."},
       kCheckPassed},
      {"no file, and the folder takes none",
       std::nullopt,
       false,
       false,
       {"[warn] This user may not create the settings file.",
        "       Runs as this user store nothing: let the user who runs zapline write it (fine as "
        "it is when "
        "that is another user who may)."},
       kCheckPassed},
      {"the section of another letter case, its own waits",
       "[roku1]\r\nAppID=\"196460\"\r\nHomeWaitTime=1\r\nLaunchWaitTime=$10\r\nMenuDrawWaitTime="
       "3\r\n"
       "MenuScrollWaitTime=4\r\nPlayWaitTime=5\r\n" +
           login,
       false,
       true,
       {"[ ok ] Settings file /zapline/zapline.ini.",
        "[ ok ] [Roku1] holds AppID 196460, HomeWaitTime 1 ms, LaunchWaitTime 16 ms, "
        "MenuDrawWaitTime 3 ms, "
        "MenuScrollWaitTime 4 ms, PlayWaitTime 5 ms.",
        "[ ok ] This user may write the settings file.",
        "[ ok ] The SageX login is the settings' own (user admin)."},
       kCheckPassed},
      {"unusable waits",
       "[Roku1]\r\nHomeWaitTime=abc\r\nLaunchWaitTime=65536\r\nPlayWaitTime=-1\r\n" + login,
       false,
       true,
       {"[ ok ] [Roku1] holds no AppID, " + defaults,
        "[warn] HomeWaitTime \"abc\" in [Roku1] is no wait from 0 to 65535 ms: zapline takes 2000 "
        "ms.",
        "       Write a whole number of milliseconds, or delete the line.",
        "[warn] LaunchWaitTime \"65536\" in [Roku1] is no wait from 0 to 65535 ms: zapline takes "
        "5000 ms.",
        "       Write a whole number of milliseconds, or delete the line.",
        "[warn] PlayWaitTime \"-1\" in [Roku1] is no wait from 0 to 65535 ms: zapline takes 0 ms.",
        "       Write a whole number of milliseconds, or delete the line.",
        "[ ok ] This user may write the settings file."},
       kCheckPassed},
      {"a file this user may not write",
       "[Roku1]\r\nAppID=196460\r\n" + login,
       false,
       false,
       {"[warn] This user may not write the settings file."},
       kCheckPassed},
      {"the built-in login written out",
       "[Roku1]\r\nAppID=196460\r\n[SageX]\r\nUsername=sage\r\nPassword=wuxo\r\n",
       false,
       true,
       {"[warn] The SageX login is the built-in default (user sage)."},
       kCheckPassed},
      {"only the password changed",
       "[Roku1]\r\nAppID=196460\r\n[SageX]\r\nPassword=" + kPassword + "\r\n",
       false,
       true,
       {"[ ok ] The SageX login is the settings' own (user sage)."},
       kCheckPassed},
      {"a file that cannot be read",
       std::nullopt,
       true,
       true,
       {"[FAIL] The settings file /zapline/zapline.ini cannot be read.",
        "       zapline then takes every default and stores nothing: make it a plain file that the "
        "user who "
        "runs zapline may read.",
        "[ ok ] No [Roku1] section: no AppID yet, and the default waits, " + defaults,
        "[warn] The SageX login is the built-in default (user sage)."},
       kCheckFailed},
  };
  for (const Case& c : cases) {
    Home home;
    home.files.clear();
    if (c.file) home.files[kIni] = *c.file;
    if (c.unreadable) home.unreadable.insert(kIni);
    home.writable = c.writable;
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku});
    EXPECT_EQ(outcome.status, c.status) << c.label << Dump(outcome);
    auto at = outcome.lines.begin();
    for (const std::string& line : c.lines) {
      at = std::find(at, outcome.lines.end(), line);
      EXPECT_NE(at, outcome.lines.end()) << c.label << ": " << line << Dump(outcome);
      if (at == outcome.lines.end()) break;
    }
    if (c.unreadable) {
      EXPECT_TRUE(home.mayWriteAsked.empty()) << c.label;
    }
  }
}

TEST(CheckTest, SageTv) {
  const std::string idle =
      "[ ok ] \"HD PVR HDMI\" records nothing now: a watchdog run now sends Home.";
  struct Case {
    const char* label;
    std::string device;
    std::vector<SageInput> inputs;
    std::vector<std::string> block;  // a line and its advice
    int status;
  } cases[] = {
      {"idle",
       "Roku1",
       {{"HD PVR Component", "Roku2"}, {"HD PVR HDMI", "Roku1"}},
       {idle},
       kCheckPassed},
      {"recording, the device in another case",
       "ROKU1",
       {{"HD PVR HDMI", "roku1", true}},
       {"[ ok ] \"HD PVR HDMI\" records now: a watchdog run now leaves the Roku alone."},
       kCheckPassed},
      {"no input of the device",
       "Roku3",
       {{"HD PVR Component", "Roku2"}, {"HD PVR HDMI", "Roku1"}},
       {"[FAIL] No capture device input has the remote Roku3: every watchdog run sends Home.",
        "SageTV reports the remotes \"Roku2\" for \"HD PVR Component\", \"Roku1\" for \"HD PVR "
        "HDMI\".",
        "Give the tuning device as SageTV names its remote, or choose Roku3 as the remote of the "
        "input's tuner "
        "control."},
       kCheckFailed},
      {"a name SageTV keeps only the letters and digits of",
       "Roku-1",
       {{"HD PVR Component", ""}, {"HD PVR HDMI", "Roku1"}},
       {"[FAIL] No capture device input has the remote Roku-1: every watchdog run sends Home.",
        "SageTV reports the remotes none for \"HD PVR Component\", \"Roku1\" for \"HD PVR HDMI\".",
        "\"Roku1\" differs from Roku-1 only in the case of letters beyond a-z or in characters "
        "other than "
        "letters and digits, which zapline compares exactly.",
        "Give the tuning device as SageTV names it, Roku1, in the check, the watchdog and the "
        "tuning command."},
       kCheckFailed},
      {"two inputs of the device: the last is watched",
       "Roku1",
       {{"HD PVR HDMI", "Roku1"}, {"HD PVR #2 HDMI", "roku1", false, "HD%20PVR%20%232%20HDMI"}},
       {"[warn] 2 inputs have the remote Roku1: \"HD PVR HDMI\", \"HD PVR #2 HDMI\".",
        "The watchdog watches the last, \"HD PVR #2 HDMI\": give each Roku a remote name of its "
        "own in SageTV."},
       kCheckPassed},
      {"no inputs",
       "Roku1",
       {},
       {"[FAIL] SageTV reports no capture device input.",
        "Add the capture device as a source in SageTV's setup, with Roku1 as the remote of its "
        "tuner control."},
       kCheckFailed},
  };
  for (const Case& c : cases) {
    Home home;
    home.network.Play(sim::SageRoutes(c.inputs));
    const Outcome outcome = RunCheck(home, {c.device, kRoku, kSage});
    EXPECT_EQ(outcome.status, c.status) << c.label << Dump(outcome);
    EXPECT_EQ(Block(outcome, c.block.front()), c.block) << c.label << Dump(outcome);
  }
}

TEST(CheckTest, SageTvRefusesTheLoginOrIsAway) {
  const std::string fix =
      "Set Username and Password in the [SageX] section of zapline.ini to the web server's.";
  struct Case {
    const char* label;
    std::function<void(Home&)> play;
    std::vector<std::string> block;
    std::size_t asked;  // requests that reached SageX
  } cases[] = {
      {"401",
       [](Home& home) {
         home.network.On("GET /sagex/",
                         Script::Ok("<html><body>Unauthorized</body></html>\n", 401));
       },
       {"[FAIL] SageTV refused the SageX user name or password (HTTP 401).", fix},
       1},
      {"403",
       [](Home& home) {
         home.network.On("GET /sagex/", Script::Ok("<html>Forbidden</html>\n", 403));
       },
       {"[FAIL] SageTV refused the SageX user name or password (HTTP 403).", fix},
       1},
      {"404",
       [](Home& home) { home.network.On("GET /sagex/", Script::Ok("", 404)); },
       {"[FAIL] SageTV answered the SageX request with HTTP 404.",
        "Check that SageX is installed and enabled in SageTV's plugins."},
       1},
      {"nothing listens",
       [](Home& home) { home.network.Refuse(kSage); },
       {"[FAIL] No answer from SageTV at 127.0.0.3 on port 8080.",
        "Check the IP address, that SageTV runs, and that its web server plugin and SageX are "
        "installed."},
       0},
  };
  for (const Case& c : cases) {
    Home home(false);
    c.play(home);
    const Outcome outcome = RunCheck(home, kHomeArgs);
    EXPECT_EQ(outcome.status, kCheckFailed) << c.label;
    EXPECT_EQ(Block(outcome, c.block.front()), c.block) << c.label << Dump(outcome);
    // Nothing more is asked of a server that refused the first request.
    std::size_t sage = 0;
    for (const std::string& request : outcome.requests) sage += request.starts_with("GET /sagex/");
    EXPECT_EQ(sage, c.asked) << c.label;
    EXPECT_EQ(Tagged(outcome, "[FAIL]").size(), 1u) << c.label << Dump(outcome);
  }
}

// The box of a test tune: the app in front and the player change as a real
// box's would, Philo in front after the launch, playing after the final
// Select, unless told otherwise.
struct TuneBox {
  explicit TuneBox(Home& home) : home(home) {
    const auto record = home.network.onRequest;
    home.network.onRequest = [this, record](const std::string& line) {
      record(line);
      if (line.starts_with("POST /launch/") && launches) {
        this->home.network.On("GET /query/active-app", Script::Ok(inFront));
      }
      if (line.starts_with("POST /keypress/Select") && ++selects == 2 && plays) {
        this->home.network.On("GET /query/media-player", Script::Ok(playing));
      }
    };
  }
  Home& home;
  bool launches = true;
  bool plays = true;
  std::string inFront = kPhiloInFront;        // the active app after the launch
  std::string playing = MediaPlayer("play");  // the player after the final Select
  int selects = 0;
};

TEST(CheckTest, ATestTuneRunsZaplinesTuneWithTheStoredWaits) {
  Home home;
  home.files[kIni] =
      "[Roku1]\r\nAppID=196460\r\nHomeWaitTime=11\r\nLaunchWaitTime=22\r\nMenuDrawWaitTime=33\r\n"
      "MenuScrollWaitTime=44\r\nPlayWaitTime=55\r\n[SageX]\r\nUsername=admin\r\nPassword=x\r\n";
  home.network.On(
      "GET /query/active-app",
      Script::Ok(ActiveApp("<app id=\"12\" type=\"appl\" version=\"5.2.1\">Netflix</app>")));
  TuneBox box(home);
  const Outcome outcome = RunCheck(home, {"Roku1", kRoku, "--tune", "3"});
  EXPECT_EQ(outcome.status, kCheckPassed) << Dump(outcome);
  const std::string stamp = std::string(kAdviceIndent) + kStamp;
  const std::vector<std::string> tail = {
      "Tuning channel 3 as zapline would, with the stored waits:",
      stamp + "  Roku active app ID is 12",
      stamp + "  Not at main menu, sending Home command on Roku1",
      stamp + "  Launching Philo app on Roku1",
      stamp + "  Tuning channel 3 on Roku1",
      "[warn] Tunes are not confirmed: each presses its keys on the waits alone.",
      std::string(kAdviceIndent) +
          "Add ConfirmTune=1 to the [Roku1] section of zapline.ini: each tune then waits for "
          "Philo and tells whether it plays.",
      "[ ok ] Philo is in front and playing, 0 s after the first request.",
  };
  ASSERT_GE(outcome.lines.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(outcome.lines.end() - tail.size(), outcome.lines.end()), tail)
      << Dump(outcome);
  const std::vector<std::string> events = home.Events();
  const auto start = std::find(events.begin(), events.end(), "POST /keypress/Home") - 1;
  ASSERT_GE(start - events.begin(), 0);
  EXPECT_EQ(std::vector<std::string>(start, events.end()),
            (std::vector<std::string>{
                "GET /query/active-app", "POST /keypress/Home", "sleep 11", "POST /launch/196460",
                "sleep 22", "POST /keypress/Up", "POST /keypress/Right", "POST /keypress/Select",
                "sleep 33", "POST /keypress/Down", "sleep 44", "POST /keypress/Down", "sleep 44",
                "sleep 55", "GET /query/media-player", "POST /keypress/Select",
                "GET /query/active-app", "GET /query/media-player"}));
}

TEST(CheckTest, ATestTuneThatEndsWithoutPlaying) {
  const std::string watch = "[FAIL] Philo was not in front and playing within 10 s of the tune: ";
  const std::string waits =
      "Watch the box during a tune: lengthen LaunchWaitTime when Philo opens after the keys, "
      "MenuDrawWaitTime when its guide draws late, PlayWaitTime when the last Select comes too "
      "early.";
  struct Case {
    const char* label;
    bool launches;
    bool plays;
    std::optional<Script> keys;    // the answer to every key press
    std::optional<Script> player;  // the answer to /query/media-player
    std::string shown;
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
    if (c.active) home.network.On("GET /query/active-app", *c.active);
    if (c.keys) home.network.On("POST /keypress/", *c.keys);
    if (c.player) home.network.On("GET /query/media-player", *c.player);
    TuneBox box(home);
    box.launches = c.launches;
    box.plays = c.plays;
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku, "--tune", "1"});
    EXPECT_EQ(outcome.status, kCheckFailed) << c.label;
    EXPECT_EQ(Block(outcome, watch + c.shown + "."),
              (std::vector<std::string>{watch + c.shown + ".", c.advice}))
        << c.label << Dump(outcome);
    // Asked once before the final Select, then kPlayPolls times, a pause
    // between each two.
    const std::vector<std::string> events = home.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "GET /query/media-player"), kPlayPolls + 1)
        << c.label;
    EXPECT_EQ(std::count(events.begin(), events.end(), "sleep " + std::to_string(kPlayPollMs)),
              kPlayPolls - 1)
        << c.label;
    if (c.keys) {
      EXPECT_TRUE(Has(outcome,
                      std::string(kAdviceIndent) + kStamp +
                          "  The Roku refused a remote-control command (HTTP 403).  Set Control by "
                          "mobile apps to Enabled in its Advanced system settings."))
          << c.label << Dump(outcome);
    }
  }
}

// Philo in front and playing by the confirmed tune's rules: its ID in the
// bare form counts, and so does a player that names no app.
TEST(CheckTest, ATestTunePassesWherePhiloPlaysByTheTunesRules) {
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
    TuneBox box(home);
    box.inFront = c.inFront;
    box.playing = c.player;
    const Outcome outcome = RunCheck(home, {"Roku1", kRoku, "--tune", "1"});
    EXPECT_TRUE(Has(outcome, "[ ok ] Philo is in front and playing, 0 s after the first request."))
        << c.label << Dump(outcome);
  }
}

TEST(CheckTest, NoTestTuneWithoutAnAppId) {
  Home home;
  home.files[kIni] = "";
  home.network.On("GET /query/apps", Script::Ok(sim::RokuAppList("")));
  const Outcome outcome = RunCheck(home, {"Roku1", kRoku, "--tune", "4"});
  EXPECT_EQ(outcome.status, kCheckFailed);
  EXPECT_TRUE(Has(outcome, "[FAIL] No test tune: there is no app ID for Philo.")) << Dump(outcome);
  for (const std::string& request : outcome.requests)
    EXPECT_FALSE(request.starts_with("POST")) << request;
}

TEST(CheckTest, ATestTuneTakesTheIdFromTheBoxWhenNoneIsStored) {
  Home home;
  home.files[kIni] = "";
  TuneBox box(home);
  const Outcome outcome = RunCheck(home, {"Roku1", kRoku, "--tune", "1"});
  EXPECT_EQ(outcome.status, kCheckPassed) << Dump(outcome);
  EXPECT_NE(std::find(outcome.requests.begin(), outcome.requests.end(), "POST /launch/196460"),
            outcome.requests.end());
}

TEST(CheckTest, CommandLine) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {"nothing", {}, "give the tuning device and the Roku's IP address."},
      {"only the device", {"Roku1"}, "give the tuning device and the Roku's IP address."},
      {"one too many",
       {"Roku1", "1.2.3.4", "1.2.3.5", "1.2.3.6"},
       "give the tuning device and the Roku's IP address."},
      {"an empty device", {"", "1.2.3.4"}, "an argument is empty."},
      {"--tune without a channel", {"Roku1", "1.2.3.4", "--tune"}, "--tune needs a channel."},
      {"--tune 0", {"Roku1", "1.2.3.4", "--tune", "0"}, "--tune needs a channel from 1 to 65535."},
      {"--tune 65536",
       {"Roku1", "1.2.3.4", "--tune", "65536"},
       "--tune needs a channel from 1 to 65535."},
      {"--tune abc",
       {"Roku1", "1.2.3.4", "--tune", "abc"},
       "--tune needs a channel from 1 to 65535."},
      {"--tune twice",
       {"Roku1", "1.2.3.4", "--tune", "3", "--tune", "4"},
       "--tune is given twice."},
      {"an unknown option", {"--bogus", "Roku1", "1.2.3.4"}, "unknown option --bogus."},
      {"--version with more", {"--version", "Roku1"}, "unknown option --version."},
      {"--find with more", {"--find", "Roku1", "1.2.3.4"}, "unknown option --find."},
  };
  for (const Case& c : cases) {
    Home home;
    const Outcome outcome = RunCheck(home, c.arguments);
    EXPECT_EQ(outcome.status, kCheckUsage) << c.label;
    EXPECT_EQ(home.errors, "zapline-check: " + c.error + "\r\n" + kCheckUsageText) << c.label;
    EXPECT_EQ(outcome.output, "") << c.label;
    EXPECT_TRUE(outcome.requests.empty()) << c.label;
  }
  Home home;
  const Outcome version = RunCheck(home, {"--version"});
  EXPECT_EQ(version.status, kCheckPassed);
  EXPECT_EQ(version.output, "zapline-check 1.2.3\r\n");
  Home helped;
  const Outcome help = RunCheck(helped, {"--help"});
  EXPECT_EQ(help.status, kCheckPassed);
  EXPECT_EQ(help.output, kCheckUsageText);
  EXPECT_EQ(helped.errors, "");
  // The tune may stand anywhere; a channel is read as zapline reads one.
  Home anywhere;
  TuneBox box(anywhere);
  const Outcome first = RunCheck(anywhere, {"--tune", "0x2", "Roku1", kRoku});
  EXPECT_EQ(first.status, kCheckPassed) << Dump(first);
  EXPECT_TRUE(Has(first, "Tuning channel 2 as zapline would, with the stored waits:"))
      << Dump(first);
}

// Every receive of a check waits at most kCheckWaitMs, also those of the
// tune, which zapline's own code makes with its long wait.
TEST(CheckTest, EveryWaitIsShort) {
  Home home;
  home.network.On("POST /keypress/Up", Script().Stall());
  home.network.On("GET /sagex/api?command=GetInfraredTunerRemoteName", Script().Stall());
  TuneBox box(home);
  const Outcome outcome = RunCheck(home, {"Roku1", kRoku, kSage, "--tune", "1"});
  bool stalled = false;
  for (const auto& request : home.network.Requests()) {
    if (request.requestLine.starts_with("POST /keypress/Up")) {
      ASSERT_FALSE(request.waits.empty());
      EXPECT_EQ(request.waits.front(), kCheckWaitMs);
      stalled = true;
    }
  }
  EXPECT_TRUE(stalled);
}

}  // namespace
}  // namespace zapline
