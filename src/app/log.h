// Time stamps, message lines and the activity log beside the executable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zapline {

// The open log that message lines are copied into.
using LogBuffer = platform::LogWriter;

// Past this size the next run starts the log afresh.
inline constexpr std::int64_t kLogSizeLimit = 1048576;

// The moment formatted as "ddd m/d/yyyy h:nn.ssam/pm" with the given
// regional settings; built-in names and separators where they give none.
std::string FormatTimeStamp(const platform::LocalTime& moment,
                            const platform::RegionalSettings& regional);

// The current local time, formatted with the regional settings read at
// start-up.
std::string TimeStamp();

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

// `line` and CR LF to standard output, then to the log when it is open.
void WriteLine(std::string_view line, LogBuffer* Buffer, bool LogEnabled);

// `line` and CR LF to standard output only.
void WriteConsoleLine(std::string_view line);

// `line` and CR LF to the log only, when it is open.
void WriteLogLine(std::string_view line, LogBuffer* Buffer, bool LogEnabled);

// A message line: the time stamp and `text`, joined as a short text.
std::string ShortMessage(std::string_view text);

}  // namespace zapline
