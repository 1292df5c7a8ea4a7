/*
 * Runs the setup check. Errors, version and help are answered before any network use. Everything
 * after runs on a short-wait platform and takes one of three paths: a search for boxes, a check of
 * each remote in gentuner.conf, or one device's settings, folder, Roku, SageTV and tune. Bad
 * arguments exit with kCheckUsage, and a gentuner.conf with no remote to tune exits with
 * kCheckFailed; otherwise the report's failures decide.
 */
#include "check/check.h"

#include "base/files.h"
#include "check/asking.h"
#include "check/folder_check.h"
#include "settings/config.h"

namespace zapline {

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
  // view must outlive scoped, which routes every later platform call through it until the function
  // returns.
  ShortWaitPlatform view(platform::Os());
  const platform::ScopedPlatform scoped(view);
  Report report;
  if (line.find) {
    FindRokus(report);
    return report.Failed() ? kCheckFailed : kCheckPassed;
  }
  CheckRequest request = line.request;
  if (line.gentuner) {
    // An empty conf path falls back to gentuner.conf beside the executable.
    const std::string conf =
        line.gentunerConf.empty() ? FileBesideExecutable("gentuner.conf") : line.gentunerConf;
    const std::vector<RemoteLine> remotes =
        CheckGentunerConf(conf, ConfigFile(), request.TuningDevice, report);
    if (request.TuningDevice.empty()) {
      // Every remote: the folder once, then each remote's Roku.
      CheckFolder(ConfigFile(), report);
      for (const RemoteLine& remote : remotes) {
        report.Note("The Roku of " + remote.remote + " at " + remote.address + ":");
        RunValues values;
        // request is overwritten for each remote and values is made anew, so nothing read for one
        // remote carries into the next.
        values.TuningDevice = request.TuningDevice = remote.remote;
        values.RokuIP = request.RokuIP = remote.address;
        LoadRunSettings(ConfigFile(), values);
        CheckRoku(request, values, report);
      }
      return report.Failed() ? kCheckFailed : kCheckPassed;
    }
    // No address that gentuner would tune with: nothing to ask.
    if (remotes.empty()) return kCheckFailed;
    // The first remote's address replaces any Roku address given on the command line.
    request.RokuIP = remotes.front().address;
  }
  RunValues values;
  values.TuningDevice = request.TuningDevice;
  values.RokuIP = request.RokuIP;
  values.SageIP = request.SageIP;
  values.Channel = request.Channel;
  CheckSettings(ConfigFile(), request, values, report);
  CheckFolder(ConfigFile(), report);
  // The Philo app ID from the app list goes on to CheckTune, which uses it when no AppID is
  // stored.
  const std::string philo = CheckRoku(request, values, report);
  if (!request.SageIP.empty()) CheckSage(request, values, report);
  if (request.Channel > 0) CheckTune(request, values, philo, report);
  return report.Failed() ? kCheckFailed : kCheckPassed;
}

}  // namespace zapline
