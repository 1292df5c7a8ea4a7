// The activity log beside the executable: opened once a run, started
// afresh past its size limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/message.h"
#include "platform/platform.h"

namespace zapline {

// Past this size the next run starts the log afresh.
inline constexpr std::int64_t kLogSizeLimit = 1048576;

// The size of the file by directory look-up; 0 when none is found.
std::int64_t GetFileSize(const std::string& FName);

// The lock that one run at a time holds while it writes the log: a slot
// of zapline.lock beside the settings, past every device's. Never the log
// itself, which others may read, and so lock.
inline constexpr std::uint64_t kLogSlot = std::uint64_t{1} << 62;
platform::LockFile LogLock();

// The log state of one run.
struct LogState {
  std::string LogFile;
  std::unique_ptr<LogBuffer> Buffer;
  bool LogEnabled = false;
  std::unique_ptr<platform::HeldLock> lock;  // LogLock, while the log is open
};

// Opens the log at `LogFile`: afresh when missing or over the size limit,
// appended to otherwise. A log that another run holds (LogLock), or that
// cannot be opened, leaves LogEnabled false. Without a usable lock file
// the log is still written.
LogState OpenLogFile(const std::string& LogFile);

// Closes the log when it is open.
void CloseLogFile(LogState& log);

}  // namespace zapline
