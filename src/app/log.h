// The activity log beside the executable: opened once a run, started
// afresh past its size limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/message.h"

namespace zapline {

// Past this size the next run starts the log afresh.
inline constexpr std::int64_t kLogSizeLimit = 1048576;

// The size of the file by directory look-up; 0 when none is found.
std::int64_t GetFileSize(const std::string& FName);

// The log state of one run.
struct LogState {
  std::string LogFile;
  std::unique_ptr<LogBuffer> Buffer;
  bool LogEnabled = false;
};

// Opens the log at `LogFile`: afresh when missing or over the size limit,
// appended to otherwise. A log that cannot be opened leaves LogEnabled false.
LogState OpenLogFile(const std::string& LogFile);

// Closes the log when it is open.
void CloseLogFile(LogState& log);

}  // namespace zapline
