/*
 * Checks and reads the simulator's command line into SimOptions, and builds the list of capture
 * inputs the simulated server reports. ParseSimOptions walks the arguments once; switches set a
 * field and take nothing more, and every other flag takes the next argument as its value. The
 * value is then checked through a small set of readers: bounded decimals, loopback dotted quads,
 * delay ranges and names matched against the forms' Name(). Any flag or value it cannot use makes
 * the whole parse fail. SimulatedInputs depends only on the parsed options and places the
 * configured device's own input second.
 */
#include "sim/options.h"

#include "roku/discovery.h"

#include <chrono>
#include <cstddef>

namespace zapline::sim {
namespace {

// Decimal digits only, at most `most`.
bool ReadNumber(const std::string& text, long most, long& value) {
  // Allowing at most nine digits keeps the value below a billion, so it fits a long even where
  // long has 32 bits. An empty text is refused, and a sign, space or decimal point fails the digit
  // test below.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // The bound is checked only after every digit is read: with `most` 255, "256" reads as 256 and
  // returns false, while "255" passes.
  return value <= most;
}

// A dotted quad in 127.0.0.0/8: the simulator must never answer for a real box.
bool Loopback(const std::string& address) {
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (at >= address.size() || address[at++] != '.')) return false;
    const std::size_t end = address.find('.', at);
    long octet = 0;
    // With no further dot, the last octet runs to the end of the text. An empty octet, as in
    // "127..0.1", fails in ReadNumber.
    const std::string digits = address.substr(at, end == std::string::npos ? end : end - at);
    // More than three characters in one octet are refused before reading, and the first octet must
    // be 127. Leading zeros within three digits, as in "007", still read as a number.
    if (digits.size() > 3 || !ReadNumber(digits, 255, octet) || (part == 0 && octet != 127)) {
      return false;
    }
    at += digits.size();
  }
  // Text after the fourth octet is refused: "127.0.0.1.5" reads four octets but stops short of the
  // end.
  return at == address.size();
}

// A span in milliseconds, 0 to kMostDelay: "MS", or "MS-MS" for one drawn
// from that range each time (the first no longer than the second).
constexpr long kMostDelay = 600000;
// A play stops at most a day after it began: Philo's prompt comes after
// hours; a screensaver, after minutes.
constexpr long kMostStopAfter = 86400000;

// "250" gives the fixed delay 250 to 250. "250-1000" gives a range from 250 to 1000, drawn anew on
// each use. "1000-250", "-5", "5-" and "1-2-3" fail, because an empty side or a second dash is not
// a number.
bool ReadDelay(const std::string& text, Delay& delay) {
  const std::size_t dash = text.find('-');
  long least = 0;
  long most = 0;
  if (dash == std::string::npos) {
    if (!ReadNumber(text, kMostDelay, least)) return false;
    most = least;
  } else if (!ReadNumber(text.substr(0, dash), kMostDelay, least) ||
             !ReadNumber(text.substr(dash + 1), kMostDelay, most) || least > most) {
    return false;
  }
  delay = Delay(std::chrono::milliseconds(least), std::chrono::milliseconds(most));
  return true;
}

// One of `forms` by its Name().
template <class Form, std::size_t kCount>
bool ReadNamed(const std::string& text, const Form (&forms)[kCount], Form& form) {
  for (const Form each : forms) {
    if (text == Name(each)) {
      form = each;
      return true;
    }
  }
  return false;
}

// Folds only the ASCII letters A to Z, so "ROKU2" equals "roku2", while other bytes must match
// exactly. Texts of different lengths never match.
bool SameFolded(const std::string& a, const std::string& b) {
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

// The first input takes the first free remote name, and each later device adds a Component and
// then an HDMI input, stopping as soon as the count is reached. Only the device's own input
// carries `options.recording`. For 5 inputs and the device "Roku1", this gives Component/Roku2,
// HDMI/Roku1, #2 Component/Roku3, #2 HDMI/Roku4 and #3 Component/Roku5.
std::vector<SageInput> SimulatedInputs(const SimOptions& options) {
  const SageInput own{"HD PVR HDMI", options.device, options.recording, "", "HD PVR"};
  if (options.inputs <= 1) return {own};
  int remote = 1;
  // The next remote name that is not the device's (SageTV matches remotes
  // whatever their letters' case).
  const auto another = [&] {
    std::string name;
    do {
      name = "Roku" + std::to_string(++remote);
    } while (SameFolded(name, options.device));
    return name;
  };
  std::vector<SageInput> inputs = {{"HD PVR Component", another(), false, "", "HD PVR"}, own};
  // The inner check lets an odd count stop after a device's Component input.
  for (int device = 2; static_cast<int>(inputs.size()) < options.inputs; ++device) {
    for (const char* kind : {" Component", " HDMI"}) {
      if (static_cast<int>(inputs.size()) < options.inputs) {
        const std::string name = "HD PVR #" + std::to_string(device);
        inputs.push_back({name + kind, another(), false, "", name});
      }
    }
  }
  return inputs;
}

const char kSimUsage[] =
    "usage: zapline-sim [--address 127.x.y.z] [--seconds N] [--device NAME]\n"
    "                   [--recording] [--inputs N] [--home-screen] [--ready-file PATH]\n"
    "                   [--ecp-mode enabled|permissive|limited|disabled] [--ecp-mode-unreported]\n"
    "                   [--limited-launches]\n"
    "                   [--home-app roku|roku-unended|roku-indented|dynamic-menu|\n"
    "                   dynamic-menu-home] [--screensaver-after MS]\n"
    "                   [--power-mode PowerOn|Ready|DisplayOff|Headless|PowerOff]\n"
    "                   [--launch-delay MS[-MS]] [--seed N] [--autoplay] [--guide-delay MS]\n"
    "                   [--startup MS] [--buffer MS] [--standby-wake MS]\n"
    "                   [--stop-after MS] [--stop-as prompt|home|drop]\n"
    "                   [--sagex-login USER:PASSWORD] [--serial SERIAL] [--sage-port N]\n"
    "                   [--search-answer crlf|lf|documented]\n"
    "       zapline-sim --version | --help\n";

// Switches take no value, and every other flag consumes the next argument. A flag given twice
// keeps its last value. The per-flag locals are reset on each turn, so a failed read leaves
// nothing behind.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // The next argument is taken as the value whatever it looks like, so "--device --recording"
    // names the device "--recording" and leaves recording off.
    const bool hasValue = i + 1 < args.size();
    const std::string value = hasValue ? args[i + 1] : "";
    long number = 0;
    Delay delay;
    HomeApp form = HomeApp::kRoku;
    SearchAnswerForm answer = SearchAnswerForm::kCrLf;
    if (flag == "--recording") {
      options.recording = true;
      continue;
    }
    if (flag == "--home-screen") {
      options.roku.frontApp.clear();
      continue;
    }
    if (flag == "--ecp-mode-unreported") {
      options.roku.ecpModeReported = false;
      continue;
    }
    if (flag == "--limited-launches") {
      options.roku.limitedLaunches = true;
      continue;
    }
    if (flag == "--autoplay") {
      options.roku.autoplay = true;
      continue;
    }
    if (flag == "--version") {
      options.version = true;
      continue;
    }
    if (flag == "--help") {
      options.help = true;
      continue;
    }
    // A flag other than a switch, appearing last with nothing after it, fails here. This covers an
    // unknown flag as well, so it is refused before any value is looked at.
    if (!hasValue) return false;
    if (flag == "--address" && Loopback(value)) {
      options.address = value;
    } else if (flag == "--seconds" && ReadNumber(value, 3600, number) && number >= 1) {
      options.seconds = static_cast<int>(number);
    } else if (flag == "--sage-port" && ReadNumber(value, 65535, number) && number >= 1) {
      options.sagePort = static_cast<std::uint16_t>(number);
    } else if (flag == "--inputs" && ReadNumber(value, kMostInputs, number) && number >= 1) {
      options.inputs = static_cast<int>(number);
    } else if (flag == "--device" && !value.empty()) {
      options.device = value;
    } else if (flag == "--ready-file" && !value.empty()) {
      options.readyFile = value;
    } else if (flag == "--ecp-mode" && value == "enabled") {
      options.roku.ecpMode = EcpMode::kEnabled;
    } else if (flag == "--ecp-mode" && value == "permissive") {
      options.roku.ecpMode = EcpMode::kPermissive;
    } else if (flag == "--ecp-mode" && value == "limited") {
      options.roku.ecpMode = EcpMode::kLimited;
    } else if (flag == "--ecp-mode" && value == "disabled") {
      options.roku.ecpMode = EcpMode::kDisabled;
    } else if (flag == "--home-app" && ReadNamed(value, kHomeForms, form)) {
      options.roku.homeApp = form;
    } else if (flag == "--search-answer" && ReadNamed(value, kSearchAnswerForms, answer)) {
      options.searchAnswer = answer;
    } else if (flag == "--screensaver-after" && ReadNumber(value, kMostStopAfter, number) &&
               number >= 1) {
      options.roku.screensaverAfter = std::chrono::milliseconds(number);
    } else if (flag == "--power-mode" &&
               (value == "PowerOn" || value == "Ready" || value == "DisplayOff" ||
                value == "Headless" || value == "PowerOff")) {
      options.roku.powerMode = value;
    } else if (flag == "--launch-delay" && ReadDelay(value, delay)) {
      options.roku.launchDelay = delay;
    } else if (flag == "--serial" && zapline::UsableSerial(value)) {
      options.roku.serial = value;
    } else if (flag == "--seed" && ReadNumber(value, 999999999, number)) {
      options.roku.seed = static_cast<std::uint64_t>(number);
    } else if (flag == "--guide-delay" && ReadNumber(value, kMostDelay, number)) {
      options.roku.guideDelay = std::chrono::milliseconds(number);
    } else if (flag == "--startup" && ReadNumber(value, kMostDelay, number)) {
      options.roku.startup = std::chrono::milliseconds(number);
    } else if (flag == "--buffer" && ReadNumber(value, kMostDelay, number)) {
      options.roku.buffer = std::chrono::milliseconds(number);
    } else if (flag == "--stop-after" && ReadNumber(value, kMostStopAfter, number) && number >= 1) {
      options.roku.stopAfter = std::chrono::milliseconds(number);
    } else if (flag == "--stop-as" && value == "prompt") {
      options.roku.stopKind = StopKind::kPrompt;
    } else if (flag == "--stop-as" && value == "home") {
      options.roku.stopKind = StopKind::kHome;
    } else if (flag == "--stop-as" && value == "drop") {
      options.roku.stopKind = StopKind::kDrop;
    } else if (flag == "--standby-wake" && ReadNumber(value, kMostDelay, number) && number >= 1) {
      options.roku.standbyWake = std::chrono::milliseconds(number);
    } else if (flag == "--sagex-login" && value.find(':') != std::string::npos) {
      // Basic authentication ends the user name at the first colon.
      options.checkLogin = true;
      // With "user:pa:ss", the user is "user" and the password is "pa:ss". Either part may be
      // empty, as in ":secret".
      options.sagexUser = value.substr(0, value.find(':'));
      options.sagexPassword = value.substr(value.find(':') + 1);
    } else {
      return false;
    }
    // Only a value that was used gets here: every failed read returns false above.
    ++i;  // the value
  }
  return true;
}

}  // namespace zapline::sim
