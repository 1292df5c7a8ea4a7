// The check of gentuner.conf: whether gentuner, run by SageTV's Generic
// Tuner plugin, can tune a remote, and with which Roku.
#include <algorithm>

#include "base/text.h"
#include "check/asking.h"
#include "check/check.h"
#include "check/gentuner_conf.h"
#include "settings/settings_file.h"

namespace zapline {
namespace {

// Advice for both a missing file and a file without remotes; the test spells the same sentence out
// as oneLineEach, so a change here must be made there too.
const std::string kOneLineEach =
    "Write one line per Roku: the remote name and the box's IP address, such as Roku1 "
    "192.168.1.240, with no \"#\" in front.";

// Items are joined by a comma and a blank, with none before the first: {"1", "3"} gives "1, 3",
// and no items give an empty string.
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The remote's one line, or what keeps gentuner from tuning it.
const RemoteLine* TunedLine(const GentunerConf& conf, const std::string& path,
                            const std::string& remote, Report& report) {
  // LinesOf compares exactly, so "roku1" does not match the remote "Roku1"; such near names are
  // only offered as advice below.
  const std::vector<const RemoteLine*> lines = LinesOf(conf, remote);
  if (lines.empty()) {
    std::vector<std::string> advice;
    // Each remote that equals the asked one when ASCII letter case is ignored adds its own advice
    // line, ahead of the general one.
    for (const std::string& other : Remotes(conf)) {
      if (EqualIgnoringAsciiCase(other, remote))
        advice.push_back("It names " + other +
                         ": gentuner compares names exactly, letter case too.");
    }
    advice.push_back("Add the line " + remote + " <the Roku's IP address>, or give the remote as " +
                     path + " names it.");
    report.Fail(path + " names no remote " + remote + ": gentuner refuses to tune it.", advice);
    return nullptr;
  }
  if (lines.size() > 1) {
    std::vector<std::string> numbers;
    numbers.reserve(lines.size());
    for (const RemoteLine* line : lines) numbers.push_back(std::to_string(line->number));
    report.Fail(path + " names the remote " + remote + " on lines " + Joined(numbers) +
                    ": gentuner refuses to tune it.",
                {"Keep one line for " + remote + ": which Roku is meant cannot be told."});
    return nullptr;
  }
  return lines.front();
}

}  // namespace

std::vector<RemoteLine> CheckGentunerConf(const std::string& path, const std::string& settingsPath,
                                          const std::string& remote, Report& report) {
  std::string text;
  const platform::ReadStatus read = platform::Os().ReadWholeFile(path, text);
  if (read == platform::ReadStatus::kNotFound) {
    report.Fail("No file " + path + ": gentuner knows no remote.",
                {"Copy gentuner.sample.conf to gentuner.conf beside gentuner.", kOneLineEach});
    return {};
  }
  // Any status other than kOk and kNotFound lands here, with the same advice for each.
  if (read != platform::ReadStatus::kOk) {
    report.Fail(path + " cannot be read: gentuner answers none of the plugin's questions.",
                {"Make it a plain file that SageTV's account may read (root's, mode 644)."});
    return {};
  }
  const GentunerConf conf = ReadGentunerConf(text);
  // A number above zero marks a remote without an address; gentuner stops at that line, so nothing
  // else is checked and no remote is returned.
  if (conf.broken.number > 0) {
    report.Fail("Line " + std::to_string(conf.broken.number) + " of " + path +
                    " gives the remote " + conf.broken.remote +
                    " no Roku address: gentuner answers none of the plugin's questions, for any "
                    "remote.",
                {"Write the box's IP address after the remote name, or put a \"#\" in front of "
                 "the line."});
    return {};
  }
  const std::vector<std::string> remotes = Remotes(conf);
  // With the file read and no broken line, an empty list means only blank or "#" lines, or an
  // empty file.
  if (remotes.empty()) {
    report.Fail(path + " names no remote: the plugin has none to pick.", {kOneLineEach});
    return {};
  }
  // The plural needs a trailing "s": two remotes give "names the remotes Roku1, Den2.".
  report.Ok(path + " names the remote" + (remotes.size() > 1 ? "s " : " ") + Joined(remotes) + ".");
  for (const RemoteLine& line : conf.lines) {
    // A CR LF line end leaves its CR to a word after the address.
    std::string ignored = line.ignored;
    if (ignored.ends_with('\r')) ignored.pop_back();
    // An empty remote means every remote; otherwise only the asked remote's lines are warned
    // about. An ignored part that was only a CR is empty by now and draws no warning.
    if (ignored.empty() || (!remote.empty() && line.remote != remote)) continue;
    report.Warn("Line " + std::to_string(line.number) + " of " + path +
                    " holds more than a remote and its address: gentuner ignores " +
                    Quoted(ignored) + ".",
                {"Put a note on a line of its own that begins with \"#\"."});
  }

  // Opened once, then looked up for each tuned remote.
  const SettingsFile settings = SettingsFile::Open(settingsPath);
  std::vector<RemoteLine> tuned;
  for (const std::string& name : remotes) {
    // With a remote given, only its lines are checked; an asked remote that the file does not name
    // is reported after the loop.
    if (!remote.empty() && name != remote) continue;
    const RemoteLine* const line = TunedLine(conf, path, name, report);
    // TunedLine has already reported why this remote cannot be tuned.
    if (line == nullptr) continue;
    report.Ok("Line " + std::to_string(line->number) + ": gentuner tunes the remote " + name +
              " with the Roku at " + line->address + ".");
    // SageTV passes the remote on as the tuning device, so the section
    // must carry the remote's name.
    if (settings.FindSection(name) == nullptr) {
      report.Warn("No [" + name + "] section in " + settingsPath + ": tunes of the remote " + name +
                      " take every default.",
                  {"Name the device's section in zapline.ini as the remote: [" + name + "]."});
    }
    // Only remotes named on exactly one line enter the result, in the order of their first lines.
    tuned.push_back(*line);
  }
  // The loop above visits only remotes the file names, so an asked remote missing from it fails
  // here, with its letter-case hints; the null result is not needed.
  if (!remote.empty() && std::find(remotes.begin(), remotes.end(), remote) == remotes.end())
    TunedLine(conf, path, remote, report);
  return tuned;
}

}  // namespace zapline
