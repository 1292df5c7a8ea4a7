#include "app/log.h"

namespace zapline {

std::int64_t GetFileSize(const std::string& FName) {
  return platform::Os().DirectoryEntrySize(FName);
}

LogState OpenLogFile(const std::string& LogFile) {
  LogState log;
  log.LogFile = LogFile;
  const bool startAfresh =
      !platform::Os().FileExists(LogFile) || GetFileSize(LogFile) > kLogSizeLimit;
  log.Buffer = platform::Os().OpenLog(LogFile, startAfresh);
  log.LogEnabled = log.Buffer != nullptr;
  return log;
}

void CloseLogFile(LogState& log) {
  if (log.LogEnabled) log.Buffer.reset();
  log.LogEnabled = false;
}

}  // namespace zapline
