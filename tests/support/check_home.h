// The setup check's tests: a home played from scripts (the Roku, SageX
// and the settings in memory), the whole program run in it, and the
// answers and lines the tests of each check share.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "sim/scripted_devices.h"
#include "support/recording_platform.h"
#include "support/test_constants.h"

namespace zapline::testing {

inline const std::string kRoku = "127.0.0.2";
inline const std::string kSage = "127.0.0.3";
inline const std::string kIni = "/zapline/zapline.ini";
inline const std::string kPassword = "s3cr#t";

inline std::string DeviceInfo(const std::optional<std::string>& mode,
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

inline std::string ActiveApp(const std::string& line) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<active-app>\n\t" + line +
         "\n</active-app>\n";
}
inline const std::string kOldHome = ActiveApp("<app>Roku</app>");
inline const std::string kNewHome =
    ActiveApp("<app id=\"562859\" type=\"appl\" ui-location=\"home\">Roku Dynamic Menu</app>");
inline const std::string kPhiloInFront =
    ActiveApp("<app id=\"196460\" type=\"appl\" version=\"4.3.0\">Philo</app>");

inline std::string MediaPlayer(const std::string& state) {
  if (state == "close")
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<player error=\"false\" "
           "state=\"close\"/>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<player error=\"false\" state=\"" + state +
         "\">\n\t<plugin bandwidth=\"9843174 bps\" id=\"196460\" name=\"Philo\"/>\n"
         "\t<format audio=\"aac_adts\" captions=\"none\" container=\"hls\" drm=\"none\" "
         "video=\"mpeg4_10b\"/>\n"
         "\t<position>1207 ms</position>\n\t<is_live>true</is_live>\n</player>\n";
}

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
      {kIni,
       "[Roku1]\r\nAppID=196460\r\nConfirmTune=1\r\n\r\n[SageX]\r\nUsername=admin\r\nPassword=" +
           kPassword + "\r\n"}};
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

inline Outcome RunCheck(Home& home, const std::vector<std::string>& arguments) {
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

inline std::vector<std::string> Tagged(const Outcome& outcome, std::string_view tag) {
  std::vector<std::string> found;
  for (const std::string& line : outcome.lines)
    if (line.starts_with(tag)) found.push_back(line);
  return found;
}

// The line and the advice under it; empty when the line is not there.
inline std::vector<std::string> Block(const Outcome& outcome, const std::string& line) {
  for (std::size_t i = 0; i < outcome.lines.size(); ++i) {
    if (outcome.lines[i] != line) continue;
    std::vector<std::string> block = {line};
    while (++i < outcome.lines.size() && outcome.lines[i].starts_with(kAdviceIndent))
      block.push_back(outcome.lines[i].substr(kAdviceIndent.size()));
    return block;
  }
  return {};
}

inline bool Has(const Outcome& outcome, const std::string& line) {
  return !Block(outcome, line).empty();
}

inline std::string Dump(const Outcome& outcome) { return "\n" + outcome.output; }

inline const std::vector<std::string> kHomeArgs = {"Roku1", kRoku, kSage};
inline const std::string kEnable =
    "Set Control by mobile apps to Enabled in its Advanced system settings.";

inline std::string NamedInfo(
    const std::string& serial, const std::string& names,
    const std::string& mode = "<ecp-setting-mode>enabled</ecp-setting-mode>") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<device-info>\n"
         "\t<serial-number>" +
         serial + "</serial-number>\n" + names +
         "\t<model-name>Roku Express</model-name>\n\t<model-number>3930X</model-number>\n"
         "\t<software-version>12.5.0</software-version>\n\t" +
         mode + "\n</device-info>\n";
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

}  // namespace zapline::testing
