/*
 * Reads zapline-check's arguments into a CommandLine in one pass, then checks how many plain words
 * remain. Options count anywhere; --version, --help and --find count only when they stand alone.
 * With other words, "--version" and "--find" fall through to the unknown-option refusal, while
 * "-h" and "/?" become plain words. Each refusal returns a fresh CommandLine holding only its
 * error, so no half-read request goes with it. Plain words and the --tune channel are cut to short
 * texts.
 */
#include "check/arguments.h"

#include "app/command_line.h"
#include "base/text.h"

namespace zapline {

// Each line ends in CR LF, and the tests compare the text printed after an error with it byte for
// byte.
const char* const kCheckUsageText =
    "Usage:   zapline-check TuningDevice RokuIPAddress [SageTVIPAddress] [--tune Channel]\r\n"
    "Example: zapline-check Roku1 192.168.1.240 192.168.1.128\r\n"
    "           Checks the settings, the Roku and SageTV for TuningDevice, one line\r\n"
    "           a check; sends the Roku no key and writes no file.\r\n"
    "Example: zapline-check Roku1 192.168.1.240 --tune 5\r\n"
    "           Also tunes channel 5 once, with the stored waits, and tells whether\r\n"
    "           Philo ends up playing.\r\n"
    "Usage:   zapline-check --gentuner[=FILE] [TuningDevice [SageTVIPAddress] [--tune Channel]]\r\n"
    "           Takes the Roku's address from gentuner.conf (beside the programs, or\r\n"
    "           FILE) as gentuner does, checks the device's line there, then checks\r\n"
    "           as above; without a device, every remote's line and Roku.\r\n"
    "Usage:   zapline-check --find\r\n"
    "           Searches this network for Roku boxes and lists each that answers:\r\n"
    "           its address, name, model, serial number, software and mode.\r\n"
    "Usage:   zapline-check --version\r\n"
    "Exit status: 0 when no check failed, 1 when one did, 2 for a wrong command line.\r\n";

namespace {

CommandLine Wrong(std::string error) {
  CommandLine line;
  line.error = std::move(error);
  return line;
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::vector<std::string> positional;
  bool tune = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Only an argument list of size one counts, so "--version Roku1" is refused as an unknown
    // option.
    if (argument == "--version" && arguments.size() == 1) {
      line.version = true;
    } else if ((argument == "--help" || argument == "-h" || argument == "/?") &&
               arguments.size() == 1) {
      line.help = true;
    } else if (argument == "--find" && arguments.size() == 1) {
      line.find = true;
    } else if (argument == "--tune") {
      if (tune) return Wrong("--tune is given twice.");
      // --tune as the last argument has no channel after it.
      if (i + 1 == arguments.size()) return Wrong("--tune needs a channel.");
      tune = true;
      // ++i takes the channel word so that it is not also read as a plain word. The value 0 stands
      // for every refused channel: the tests show that "0", "65536" and "abc" all give this error.
      line.request.Channel = ReadChannel(ShortText(arguments[++i]));
      if (line.request.Channel == 0) return Wrong("--tune needs a channel from 1 to 65535.");
    } else if (argument == "--gentuner" || argument.starts_with("--gentuner=")) {
      if (line.gentuner) return Wrong("--gentuner is given twice.");
      line.gentuner = true;
      if (argument != "--gentuner") {
        // Everything after the first '=' is the file: "--gentuner=/g.conf" gives "/g.conf".
        line.gentunerConf = argument.substr(argument.find('=') + 1);
        if (line.gentunerConf.empty()) return Wrong("--gentuner= needs a file.");
      }
    } else if (argument.starts_with("--")) {
      return Wrong("unknown option " + argument + ".");
    } else {
      positional.push_back(ShortText(argument));
    }
  }
  // A stand-alone option returns before the count of plain words is checked.
  if (line.version || line.help || line.find) return line;
  // With --gentuner, zero, one or two plain words are allowed: the device, then SageTV's address.
  if (line.gentuner) {
    // The Roku's address is the file's; a tune needs the device it tunes.
    if (positional.size() > 2)
      return Wrong("with --gentuner, give the tuning device and SageTV's address only.");
    if (positional.empty() && tune) return Wrong("--tune needs a tuning device.");
    if (!positional.empty()) line.request.TuningDevice = positional[0];
    if (positional.size() == 2) line.request.SageIP = positional[1];
    // A word given but empty is refused, as in {"--gentuner", ""}.
    if ((!positional.empty() && line.request.TuningDevice.empty()) ||
        (positional.size() == 2 && line.request.SageIP.empty()))
      return Wrong("an argument is empty.");
    return line;
  }
  // Without --gentuner there must be two or three words: the device, the Roku's address, and
  // optionally SageTV's.
  if (positional.size() < 2 || positional.size() > 3)
    return Wrong("give the tuning device and the Roku's IP address.");
  line.request.TuningDevice = positional[0];
  line.request.RokuIP = positional[1];
  if (positional.size() == 3) line.request.SageIP = positional[2];
  // Any of the three places given empty is refused, even when the count is right.
  if (line.request.TuningDevice.empty() || line.request.RokuIP.empty() ||
      (positional.size() == 3 && line.request.SageIP.empty()))
    return Wrong("an argument is empty.");
  return line;
}

}  // namespace zapline
