#include "check/check.h"

#include <memory>
#include <optional>

#include "app/command_line.h"
#include "base/message.h"
#include "base/text.h"
#include "check/refusals.h"
#include "roku/roku_client.h"
#include "platform/platform.h"
#include "http/http_exchange.h"
#include "roku/tune.h"
#include "settings/config.h"
#include "settings/settings_file.h"
#include "watchdog/sage_check.h"

namespace zapline {

const char* const kCheckUsageText =
    "Usage:   zapline-check TuningDevice RokuIPAddress [SageTVIPAddress] [--tune Channel]\r\n"
    "Example: zapline-check Roku1 192.168.1.240 192.168.1.128\r\n"
    "           Checks the settings, the Roku and SageTV for TuningDevice, one line\r\n"
    "           a check; sends the Roku no key and writes no file.\r\n"
    "Example: zapline-check Roku1 192.168.1.240 --tune 5\r\n"
    "           Also tunes channel 5 once, with the stored waits, and tells whether\r\n"
    "           Philo ends up playing.\r\n"
    "Usage:   zapline-check --version\r\n"
    "Exit status: 0 when no check failed, 1 when one did, 2 for a wrong command line.\r\n";

namespace {

constexpr const char* kControlMenu =
    "On the Roku: Settings > System > Advanced system settings > Control by mobile apps > "
    "Enabled.";
constexpr const char* kHomeScreenId = "562859";

// ---- Lines ----------------------------------------------------------------

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string Ms(std::uint16_t value) { return std::to_string(value) + " ms"; }

// ---- The check's view of the system -----------------------------------------

// Bounds every receive to kCheckWaitMs, so that the code zapline runs with
// its long waits (a test tune) also keeps a person waiting a few seconds at
// most.
class ShortWaitConnection : public platform::TcpConnection {
 public:
  explicit ShortWaitConnection(std::unique_ptr<platform::TcpConnection> inner)
      : inner_(std::move(inner)) {}
  bool SendAll(std::string_view bytes) override { return inner_->SendAll(bytes); }
  platform::ReceiveStatus Receive(char* buffer, std::size_t capacity, int waitMs,
                                  std::size_t& received) override {
    return inner_->Receive(buffer, capacity, waitMs < kCheckWaitMs ? waitMs : kCheckWaitMs,
                           received);
  }

 private:
  std::unique_ptr<platform::TcpConnection> inner_;
};

// The system as the check uses it: no receive waits long.
class ShortWaitPlatform : public platform::PlatformWrapper {
 public:
  explicit ShortWaitPlatform(platform::Platform& target) : PlatformWrapper(target) {}

  std::unique_ptr<platform::TcpConnection> Connect(const std::string& host,
                                                   const std::string& port) override {
    auto connection = PlatformWrapper::Connect(host, port);
    if (!connection) return nullptr;
    return std::make_unique<ShortWaitConnection>(std::move(connection));
  }
};

// Indents every console write, so that a test tune's own lines stand under
// the check's. Each message line is one write.
class IndentedConsole : public platform::PlatformWrapper {
 public:
  explicit IndentedConsole(platform::Platform& target) : PlatformWrapper(target) {}

  bool WriteStdout(std::string_view bytes) override {
    return PlatformWrapper::WriteStdout(std::string(kAdviceIndent) + std::string(bytes));
  }
};

// ---- Asking -----------------------------------------------------------------

struct Answer {
  bool complete = false;  // the head and the whole body arrived
  int status = 0;         // 0: no head arrived (no connection, or no answer)
  ResponseLines lines;
};

Answer Ask(std::string_view method, const std::string& url) {
  Answer answer;
  answer.complete = HttpExchange(method, url, answer.lines, answer.status, kCheckWaitMs);
  return answer;
}

std::string RokuUrl(const std::string& RokuIP, std::string_view rest) {
  return "http://" + RokuIP + ":8060/" + std::string(rest);
}

// ---- Reading answers ----------------------------------------------------------

// The text of the first `<name>...</name>` on one line; nullopt when none.
std::optional<std::string> Element(const ResponseLines& lines, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  for (const std::string& line : lines) {
    const std::size_t start = line.find(open);
    if (start == std::string::npos) continue;
    const std::size_t end = line.find(close, start + open.size());
    if (end == std::string::npos) continue;
    return ShortText(line.substr(start + open.size(), end - start - open.size()));
  }
  return std::nullopt;
}

// The value of the attribute `name="..."` in `line`; empty when none.
std::string Attribute(const std::string& line, std::string_view name) {
  const std::string marker = " " + std::string(name) + "=\"";
  const std::size_t start = line.find(marker);
  if (start == std::string::npos) return {};
  const std::size_t from = start + marker.size();
  const std::size_t end = line.find('"', from);
  return ShortText(line.substr(from, end == std::string::npos ? std::string::npos : end - from));
}

// The text after the first ">" of `line` from `from`, up to the next "<".
std::string Content(const std::string& line, std::size_t from) {
  const std::size_t start = line.find('>', from);
  if (start == std::string::npos) return {};
  const std::size_t end = line.find('<', start + 1);
  return ShortText(
      line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
}

// The Philo app's ID in an app list, by GetPhiloAppID's own rule: every
// line that names Philo and carries an ID adds its ID.
std::string PhiloAppIDIn(const ResponseLines& lines) {
  constexpr std::string_view kIdMarker = "<app id=\"";
  std::string id;
  for (const std::string& line : lines) {
    const std::size_t name = line.find(">Philo<");
    if (name == std::string::npos || name == 0) continue;
    const std::size_t marker = line.find(kIdMarker);
    if (marker == std::string::npos) continue;
    for (std::size_t i = marker + kIdMarker.size(); i + 1 < line.size() && line[i] != '"'; ++i) {
      if (id.size() < kShortTextLimit) id.push_back(line[i]);
    }
  }
  return id;
}

struct ActiveApp {
  bool named = false;       // some line named an app
  std::string zaplineSees;  // what GetActiveApp reports: "Roku" or an ID
  std::string id;
  std::string name;
  std::string screensaver;  // the screensaver's name when one shows
};

// The app in front; the last line that names one counts, as for GetActiveApp.
ActiveApp ActiveAppIn(const ResponseLines& lines) {
  ActiveApp app;
  for (const std::string& line : lines) {
    if (const std::size_t saver = line.find("<screensaver"); saver != std::string::npos) {
      app.screensaver = Content(line, saver);
      if (app.screensaver.empty()) app.screensaver = Attribute(line, "id");
      if (app.screensaver.empty()) app.screensaver = "a screensaver";
    }
    const std::size_t at = line.find("<app");
    if (at == std::string::npos) continue;
    if (line.find("<app>") != std::string::npos) {
      app = ActiveApp{true, Content(line, at), "", Content(line, at), app.screensaver};
    } else if (line.find("<app id=\"") != std::string::npos) {
      const std::string id = Attribute(line, "id");
      app = ActiveApp{true, id, id, Content(line, at), app.screensaver};
    }
  }
  return app;
}

std::string Describe(const ActiveApp& app) {
  if (app.id.empty()) return Quoted(app.name);
  if (app.name.empty()) return "app " + app.id;
  return Quoted(app.name) + " (app " + app.id + ")";
}

struct Player {
  std::string state;   // empty when the answer names none
  std::string plugin;  // the app that plays, by name or ID
};

Player PlayerIn(const ResponseLines& lines) {
  Player player;
  for (const std::string& line : lines) {
    if (line.find("<player") != std::string::npos) player.state = Attribute(line, "state");
    if (line.find("<plugin") != std::string::npos) {
      player.plugin = Attribute(line, "name");
      if (player.plugin.empty()) player.plugin = Attribute(line, "id");
    }
  }
  return player;
}

// ---- The check of one answer -------------------------------------------------

// Reports a Roku answer that is no usable one; true when it is.
bool RokuAnswered(const Answer& answer, std::string_view asked, const CheckRequest& request,
                  Report& report) {
  if (answer.status == 0) {
    report.Fail("The Roku gave no answer to " + std::string(asked) + ".",
                {"Run the check again; should it stay, restart the Roku."});
    return false;
  }
  if (const auto refusal = RokuRefusal(answer.status, request.RokuIP)) {
    report.Fail("Asking for " + std::string(asked) + ": " + refusal->what, {refusal->fix});
    return false;
  }
  if (answer.status != 200 || !answer.complete) {
    report.Fail("The Roku answered " + std::string(asked) + " with HTTP " +
                    std::to_string(answer.status) + (answer.complete ? "." : ", cut short."),
                {"Check that " + request.RokuIP + " is the Roku's address."});
    return false;
  }
  return true;
}

void ReportDeviceInfo(const ResponseLines& lines, Report& report) {
  const auto model = Element(lines, "model-name");
  const auto number = Element(lines, "model-number");
  const auto software = Element(lines, "software-version");
  const auto build = Element(lines, "software-build");
  std::string text = model ? *model : std::string("Model unknown");
  if (number) text += " (" + *number + ")";
  text += ", software " + (software ? *software : std::string("unknown"));
  if (build) text += " build " + *build;
  report.Ok(text + ".");

  if (const auto power = Element(lines, "power-mode")) {
    if (*power == "PowerOn") {
      report.Ok("Power mode PowerOn.");
    } else {
      report.Warn("Power mode " + *power + ": the Roku is not on.",
                  {"Turn it on before a tune: keys sent while it wakes may be lost."});
    }
  } else {
    report.Ok("Power mode: not reported.");
  }

  const auto mode = Element(lines, "ecp-setting-mode");
  const std::string folded = mode ? ShortText(*mode) : std::string();
  std::string lower;
  for (char c : folded) lower.push_back(LowerAscii(c));
  if (!mode) {
    report.Ok("Control by mobile apps: unknown (not reported by this Roku OS).");
  } else if (lower == "enabled" || lower == "permissive") {
    report.Ok("Control by mobile apps: " + *mode + ".");
  } else if (lower == "limited") {
    report.Fail("Control by mobile apps is Limited: the Roku refuses key presses.", {kControlMenu});
  } else if (lower == "disabled") {
    report.Fail("Control by mobile apps is Disabled: the Roku refuses every command.",
                {kControlMenu});
  } else {
    report.Warn("Control by mobile apps is " + Quoted(*mode) + ", which may refuse key presses.",
                {kControlMenu});
  }
}

void ReportApps(const RunValues& values, const std::string& philo, const CheckRequest& request,
                Report& report) {
  if (philo.empty()) {
    report.Fail("The Roku lists no Philo app.",
                {"Add Philo from the Roku's Streaming Store, then run the check again."});
    return;
  }
  report.Ok("Philo is installed, app ID " + philo + ".");
  if (values.AppID.empty()) {
    report.Ok("No AppID stored for " + request.TuningDevice + ": the first tuning run stores " +
              philo + ".");
  } else if (values.AppID == philo) {
    report.Ok("The stored AppID " + values.AppID + " is Philo's.");
  } else {
    report.Fail("The stored AppID " + values.AppID + " is not Philo's (" + philo + ").",
                {"Delete the AppID line of [" + request.TuningDevice +
                 "] in zapline.ini: the next tuning run stores Philo's."});
  }
}

void ReportActiveApp(const ActiveApp& app, const std::string& philo, const RunValues& values,
                     Report& report) {
  const std::string saver = app.screensaver.empty()
                                ? std::string()
                                : ", behind the screensaver " + Quoted(app.screensaver);
  if (!app.named) {
    report.Warn("The Roku names no app in front" + saver + ".",
                {"A tune then presses Home first; nothing to change unless tunes fail."});
  } else if (app.zaplineSees == "Roku") {
    report.Ok("In front: the home screen" + saver + ".");
  } else if (app.id == kHomeScreenId) {
    report.Ok("In front: the home screen, reported as " + Describe(app) + saver +
              ": every tune presses Home first and waits HomeWaitTime (" + Ms(values.HomeWaitTime) +
              ").");
  } else if (!philo.empty() && app.id == philo) {
    report.Ok("In front: Philo (app " + app.id + ")" + saver + ".");
  } else {
    report.Ok("In front: " + Describe(app) + saver + "; a tune presses Home first.");
  }
}

// ---- The hint's comparison ---------------------------------------------------

// The code points of `text` when it is UTF-8; each byte as one otherwise
// (a Latin-1 name).
std::u32string CodePoints(std::string_view text) {
  std::u32string points;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = 0;  // 0: no lead byte of UTF-8
    char32_t point = lead;
    if (lead < 0x80) {
      length = 1;
    } else if ((lead >> 5) == 6) {
      length = 2;
      point = lead & 0x1F;
    } else if ((lead >> 4) == 14) {
      length = 3;
      point = lead & 0x0F;
    } else if ((lead >> 3) == 30) {
      length = 4;
      point = lead & 0x07;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next >> 6) == 2;
      point = (point << 6) | (next & 0x3F);
    }
    if (!valid) {
      points.clear();
      for (char c : text) points.push_back(static_cast<unsigned char>(c));
      return points;
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// A code point as the hint compares it: letters in one case, digits as they
// are, and nothing (0) for what is neither, as far as the common European
// alphabets go; other code points stay as they are.
char32_t Folded(char32_t c) {
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
    return 0;
  }
  if (c < 0xC0 || c == 0xD7 || c == 0xF7) return 0;  // controls, blanks, signs
  if (c <= 0xDE) return c + 0x20;
  if (c < 0x100) return c;
  if (c == 0x178) return 0xFF;
  if (c < 0x180) {
    // Latin Extended-A: pairs, the capital first, but for the two runs in
    // which the small letter comes first.
    const bool oddFirst = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;
    return oddFirst ? ((c & 1) ? c + 1 : c) : (c | 1);
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if ((c >= 0x2000 && c <= 0x206F) || c == 0x3000 || c == 0xFEFF) return 0;  // punctuation, blanks
  return c;
}

std::u32string HintKey(std::string_view text) {
  std::u32string key;
  for (char32_t c : CodePoints(text)) {
    if (const char32_t folded = Folded(c); folded != 0) key.push_back(folded);
  }
  return key;
}

// ---- The command line ----------------------------------------------------------

struct CommandLine {
  CheckRequest request;
  bool version = false;
  bool help = false;
  std::string error;  // empty when the command line is right
};

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::vector<std::string> positional;
  bool tune = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--version" && arguments.size() == 1) {
      line.version = true;
    } else if ((argument == "--help" || argument == "-h" || argument == "/?") &&
               arguments.size() == 1) {
      line.help = true;
    } else if (argument == "--tune") {
      if (tune) return {{}, false, false, "--tune is given twice."};
      if (i + 1 == arguments.size()) return {{}, false, false, "--tune needs a channel."};
      tune = true;
      line.request.Channel = ReadChannel(ShortText(arguments[++i]));
      if (line.request.Channel == 0)
        return {{}, false, false, "--tune needs a channel from 1 to 65535."};
    } else if (argument.starts_with("--")) {
      return {{}, false, false, "unknown option " + argument + "."};
    } else {
      positional.push_back(ShortText(argument));
    }
  }
  if (line.version || line.help) return line;
  if (positional.size() < 2 || positional.size() > 3)
    return {{}, false, false, "give the tuning device and the Roku's IP address."};
  line.request.TuningDevice = positional[0];
  line.request.RokuIP = positional[1];
  if (positional.size() == 3) line.request.SageIP = positional[2];
  if (line.request.TuningDevice.empty() || line.request.RokuIP.empty() ||
      (positional.size() == 3 && line.request.SageIP.empty()))
    return {{}, false, false, "an argument is empty."};
  return line;
}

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

// ---- Report -----------------------------------------------------------------

void Report::Write(std::string_view tag, std::string_view text,
                   const std::vector<std::string>& advice) {
  std::string bytes = std::string(tag) + std::string(text) + "\r\n";
  for (const std::string& line : advice) bytes += std::string(kAdviceIndent) + line + "\r\n";
  platform::Os().WriteStdout(bytes);
}

void Report::Ok(std::string_view text) { Write("[ ok ] ", text, {}); }

void Report::Warn(std::string_view text, const std::vector<std::string>& advice) {
  ++warnings_;
  Write("[warn] ", text, advice);
}

void Report::Fail(std::string_view text, const std::vector<std::string>& advice) {
  ++failures_;
  Write("[FAIL] ", text, advice);
}

void Report::Note(std::string_view text) { Write("", text, {}); }

// ---- The checks ---------------------------------------------------------------

void CheckSettings(const std::string& settingsPath, const CheckRequest& request, RunValues& values,
                   Report& report) {
  // Both read only: LoadConfig takes the values as zapline does, the
  // document shows what the file itself holds.
  LoadConfig(settingsPath, request.TuningDevice, values.AppID, values.HomeWaitTime,
             values.LaunchWaitTime, values.MenuDrawWaitTime, values.MenuScrollWaitTime,
             values.PlayWaitTime, values.SageXUser, values.SageXPass);
  const SettingsFile file = SettingsFile::Open(settingsPath);
  const bool exists = platform::Os().FileExists(settingsPath);
  if (!exists) {
    report.Ok("No settings file " + settingsPath + ": every setting takes its default.");
  } else if (file.Unreadable()) {
    report.Fail("The settings file " + settingsPath + " cannot be read.",
                {"zapline then takes every default and stores nothing: make it a plain file "
                 "that the user who runs zapline may read."});
  } else {
    report.Ok("Settings file " + settingsPath + ".");
  }

  const SettingsFile::Section* section = nullptr;
  for (const SettingsFile::Section& candidate : file.Sections()) {
    if (!candidate.leadingComment && EqualIgnoringAsciiCase(candidate.name, request.TuningDevice)) {
      section = &candidate;
      break;
    }
  }
  const struct {
    const char* key;
    std::uint16_t value;
  } waits[] = {{"HomeWaitTime", values.HomeWaitTime},
               {"LaunchWaitTime", values.LaunchWaitTime},
               {"MenuDrawWaitTime", values.MenuDrawWaitTime},
               {"MenuScrollWaitTime", values.MenuScrollWaitTime},
               {"PlayWaitTime", values.PlayWaitTime}};
  std::string held;
  for (const auto& wait : waits) held += ", " + std::string(wait.key) + " " + Ms(wait.value);
  const std::string device = "[" + request.TuningDevice + "]";
  if (section == nullptr) {
    report.Ok("No " + device + " section: no AppID yet, and the default waits" + held + ".");
  } else {
    report.Ok(device + " holds " +
              (values.AppID.empty() ? std::string("no AppID") : "AppID " + values.AppID) + held +
              ".");
    constexpr std::string_view kMissing = "\x01";
    for (const auto& wait : waits) {
      const std::string text = file.ReadText(request.TuningDevice, wait.key, kMissing);
      if (text == kMissing) continue;
      const std::int32_t number = file.ReadNumber(request.TuningDevice, wait.key, -1);
      if (number >= 0 && number <= 65535) continue;
      report.Warn(std::string(wait.key) + " " + Quoted(ShortText(text)) + " in " + device +
                      " is no wait from 0 to 65535 ms: zapline takes " + Ms(wait.value) + ".",
                  {"Write a whole number of milliseconds, or delete the line."});
    }
  }

  if (!file.Unreadable()) {
    const bool may = platform::MayReplaceWholeFile(platform::Os(), settingsPath);
    const std::string what = exists ? "write the settings file" : "create the settings file";
    if (may) {
      report.Ok("This user may " + what + ".");
    } else {
      report.Warn("This user may not " + what + ".",
                  {"Runs as this user store nothing: let the user who runs zapline write it "
                   "(fine as it is when that is another user who may)."});
    }
  }

  if (values.SageXUser == kDefaultSageXUser && values.SageXPass == kDefaultSageXPass) {
    report.Warn("The SageX login is the built-in default (user " + values.SageXUser + ").",
                {"SageX checks the login of SageTV's web server plugin: set Username and "
                 "Password in the [SageX] section of zapline.ini to the plugin's."});
  } else {
    report.Ok("The SageX login is the settings' own (user " + values.SageXUser + ").");
  }
}

std::string CheckRoku(const CheckRequest& request, const RunValues& values, Report& report) {
  if (!IsIpAddress(request.RokuIP)) {
    report.Fail("The Roku is given by the name " + request.RokuIP + ", not by its IP address.",
                {"It refuses requests that name it (HTTP 403): give its IP address, shown on "
                 "the Roku under Settings > Network > About."});
  }
  const Answer info = Ask("GET", RokuUrl(request.RokuIP, "query/device-info"));
  if (info.status == 0) {
    report.Fail("No answer from the Roku at " + request.RokuIP + " on port 8060.",
                {"Check the IP address (Settings > Network > About on the Roku) and that the "
                 "box is on."});
    return {};
  }
  report.Ok("The Roku at " + request.RokuIP + " answers on port 8060.");
  if (RokuAnswered(info, "its device information", request, report)) {
    ReportDeviceInfo(info.lines, report);
  }

  std::string philo;
  const Answer apps = Ask("GET", RokuUrl(request.RokuIP, "query/apps"));
  if (RokuAnswered(apps, "the installed apps", request, report)) {
    philo = PhiloAppIDIn(apps.lines);
    ReportApps(values, philo, request, report);
  }

  const Answer active = Ask("GET", RokuUrl(request.RokuIP, "query/active-app"));
  if (RokuAnswered(active, "the app in front", request, report)) {
    ReportActiveApp(ActiveAppIn(active.lines), philo.empty() ? values.AppID : philo, values,
                    report);
  }
  return philo;
}

void CheckSage(const CheckRequest& request, const RunValues& values, Report& report) {
  const std::string prefix = SageXPrefix(request.SageIP, values.SageXUser, values.SageXPass);
  const Answer list = Ask("GET", prefix + "GetConfiguredCaptureDeviceInputs");
  if (list.status == 0) {
    report.Fail("No answer from SageTV at " + request.SageIP + " on port 8080.",
                {"Check the IP address, that SageTV runs, and that its web server plugin and "
                 "SageX are installed."});
    return;
  }
  report.Ok("SageTV at " + request.SageIP + " answers on port 8080.");
  if (const auto refusal = SageRefusal(list.status)) {
    report.Fail(refusal->what, {refusal->fix});
    return;
  }
  if (list.status != 200 || !list.complete) {
    report.Fail("SageTV answered the SageX request with HTTP " + std::to_string(list.status) +
                    (list.complete ? "." : ", cut short."),
                {"Check that SageX is installed and enabled in SageTV's plugins."});
    return;
  }
  report.Ok("SageX accepted the login of user " + values.SageXUser + ".");

  const std::vector<std::string> inputs = CaptureDeviceInputsIn(list.lines);
  if (inputs.empty()) {
    report.Fail("SageTV reports no capture device input.",
                {"Add the capture device as a source in SageTV's setup, with " +
                 request.TuningDevice + " as the remote of its tuner control."});
    return;
  }
  std::string names;
  for (const std::string& input : inputs) names += (names.empty() ? "" : ", ") + Quoted(input);
  report.Ok("SageTV's capture device inputs: " + names + ".");

  std::vector<std::string> matches;
  std::string remotes;
  std::string near;
  for (const std::string& input : inputs) {
    ResponseLines Data =
        Ask("GET", prefix + SageXInputQuery("GetInfraredTunerRemoteName&1=", input)).lines;
    const std::optional<std::string> remote = RemoteNameIn(Data);
    if (remote && IsRemoteOf(*remote, request.TuningDevice)) matches.push_back(ShortText(input));
    remotes += (remotes.empty() ? "" : ", ") +
               (remote && !remote->empty() ? Quoted(*remote) : std::string("none")) + " for " +
               Quoted(input);
    if (remote && near.empty() && NearlyTheDevice(*remote, request.TuningDevice)) near = *remote;
  }
  if (matches.empty()) {
    std::vector<std::string> advice = {"SageTV reports the remotes " + remotes + "."};
    if (!near.empty()) {
      advice.push_back(Quoted(near) + " differs from " + request.TuningDevice +
                       " only in the case of letters beyond a-z or in characters other than "
                       "letters and digits, which zapline compares exactly.");
      advice.push_back("Give the tuning device as SageTV names it, " + near +
                       ", in the check, the watchdog and the tuning command.");
    } else {
      advice.push_back("Give the tuning device as SageTV names its remote, or choose " +
                       request.TuningDevice + " as the remote of the input's tuner control.");
    }
    report.Fail("No capture device input has the remote " + request.TuningDevice +
                    ": every watchdog run sends Home.",
                advice);
    return;
  }
  const std::string& watched = matches.back();
  if (matches.size() > 1) {
    std::string all;
    for (const std::string& input : matches) all += (all.empty() ? "" : ", ") + Quoted(input);
    report.Warn(std::to_string(matches.size()) + " inputs have the remote " + request.TuningDevice +
                    ": " + all + ".",
                {"The watchdog watches the last, " + Quoted(watched) +
                 ": give each Roku a remote name of its own in SageTV."});
  } else {
    report.Ok("The input " + Quoted(watched) + " has the remote " + request.TuningDevice + ".");
  }

  const Answer record =
      Ask("GET", prefix + SageXInputQuery("GetCaptureDeviceCurrentRecordFile&1=", watched));
  if (NamesRecording(record.lines)) {
    report.Ok(Quoted(watched) + " records now: a watchdog run now leaves the Roku alone.");
  } else if (record.status == 200 && record.complete) {
    report.Ok(Quoted(watched) + " records nothing now: a watchdog run now sends Home.");
  } else {
    report.Warn("SageTV did not say whether " + Quoted(watched) + " records now.",
                {"A watchdog run takes that for no recording and sends Home; run the check "
                 "again."});
  }
}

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
  {
    IndentedConsole indented(platform::Os());
    const platform::ScopedPlatform scoped(indented);
    // No log: the tune's lines go to the console only.
    Tune(request.RokuIP, AppID, request.TuningDevice, request.Channel, values.HomeWaitTime,
         values.LaunchWaitTime, values.MenuDrawWaitTime, values.MenuScrollWaitTime,
         values.PlayWaitTime, nullptr, false);
  }

  std::string shown = "no answer";
  std::optional<Refusal> refused;  // the last watch's, when the box refused it
  for (int poll = 0; poll < kPlayPolls; ++poll) {
    if (poll > 0) platform::Os().SleepMs(kPlayPollMs);
    const Answer active = Ask("GET", RokuUrl(request.RokuIP, "query/active-app"));
    const Answer player = Ask("GET", RokuUrl(request.RokuIP, "query/media-player"));
    const ActiveApp app = ActiveAppIn(active.lines);
    const Player playing = PlayerIn(player.lines);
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
    } else if (!app.named) {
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
      if (!playing.plugin.empty()) state += " with " + Quoted(playing.plugin);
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

bool NearlyTheDevice(std::string_view remote, std::string_view TuningDevice) {
  if (IsRemoteOf(std::string(remote), std::string(TuningDevice))) return false;
  const std::u32string key = HintKey(remote);
  return !key.empty() && key == HintKey(TuningDevice);
}

int CheckMain(const std::vector<std::string>& arguments, std::string_view version) {
  const CommandLine line = ReadCommandLine(arguments);
  if (!line.error.empty()) {
    platform::Os().WriteStderr("zapline-check: " + line.error + "\r\n" + kCheckUsageText);
    return kCheckUsage;
  }
  if (line.version) {
    platform::Os().WriteStdout("zapline-check " + std::string(version) + "\r\n");
    return kCheckPassed;
  }
  if (line.help) {
    platform::Os().WriteStdout(kCheckUsageText);
    return kCheckPassed;
  }
  ShortWaitPlatform view(platform::Os());
  const platform::ScopedPlatform scoped(view);
  Report report;
  RunValues values;
  values.TuningDevice = line.request.TuningDevice;
  values.RokuIP = line.request.RokuIP;
  values.SageIP = line.request.SageIP;
  values.Channel = line.request.Channel;
  CheckSettings(ConfigFile(), line.request, values, report);
  const std::string philo = CheckRoku(line.request, values, report);
  if (!line.request.SageIP.empty()) CheckSage(line.request, values, report);
  if (line.request.Channel > 0) CheckTune(line.request, values, philo, report);
  return report.Failed() ? kCheckFailed : kCheckPassed;
}

}  // namespace zapline
