/*
 * Opens and closes the run's log file under a lock slot of zapline.lock beside the settings file,
 * so that one run at a time writes the log; a run that finds the slot held writes to the console
 * only.
 */
#include "app/log.h"

#include "settings/config.h"

namespace zapline {

platform::LockFile LogLock() {
  const std::string settings = ConfigFile();
  return {std::string(platform::FolderPart(settings, platform::PathSeparators())) + "zapline.lock",
          kLogSlot, settings};
}

std::int64_t GetFileSize(const std::string& FName) {
  return platform::Os().DirectoryEntrySize(FName);
}

LogState OpenLogFile(const std::string& LogFile) {
  LogState log;
  log.LogFile = LogFile;
  // Another run writes the log: this one's lines go to the console alone.
  if (platform::Os().TryLock(LogLock(), log.lock) == platform::LockTry::kHeld) return log;
  // A file of exactly kLogSizeLimit bytes is still appended to; one byte more starts it afresh.
  const bool startAfresh =
      !platform::Os().FileExists(LogFile) || GetFileSize(LogFile) > kLogSizeLimit;
  log.Buffer = platform::Os().OpenLog(LogFile, startAfresh);
  log.LogEnabled = log.Buffer != nullptr;
  return log;
}

void CloseLogFile(LogState& log) {
  if (log.LogEnabled) log.Buffer.reset();
  log.LogEnabled = false;
  log.lock.reset();
}

}  // namespace zapline
