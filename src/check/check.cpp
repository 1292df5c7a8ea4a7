#include "check/check.h"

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
  ShortWaitPlatform view(platform::Os());
  const platform::ScopedPlatform scoped(view);
  Report report;
  if (line.find) {
    FindRokus(report);
    return report.Failed() ? kCheckFailed : kCheckPassed;
  }
  RunValues values;
  values.TuningDevice = line.request.TuningDevice;
  values.RokuIP = line.request.RokuIP;
  values.SageIP = line.request.SageIP;
  values.Channel = line.request.Channel;
  CheckSettings(ConfigFile(), line.request, values, report);
  CheckFolder(ConfigFile(), report);
  const std::string philo = CheckRoku(line.request, values, report);
  if (!line.request.SageIP.empty()) CheckSage(line.request, values, report);
  if (line.request.Channel > 0) CheckTune(line.request, values, philo, report);
  return report.Failed() ? kCheckFailed : kCheckPassed;
}

}  // namespace zapline
