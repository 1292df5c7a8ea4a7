// Time stamps and message lines: the time stamp and a text, written to the
// console and copied into the open log.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zapline {

// The open log that message lines are copied into.
using LogBuffer = platform::LogWriter;

// The moment formatted as "ddd m/d/yyyy h:nn.ssam/pm" with the given
// regional settings; built-in names and separators where they give none.
std::string FormatTimeStamp(const platform::LocalTime& moment,
                            const platform::RegionalSettings& regional);

// The current local time, formatted with the regional settings read at
// start-up.
std::string TimeStamp();

// `line` and CR LF to standard output, then to the log when it is open.
void WriteLine(std::string_view line, LogBuffer* Buffer, bool LogEnabled);

// `line` and CR LF to standard output only.
void WriteConsoleLine(std::string_view line);

// `line` and CR LF to the log only, when it is open.
void WriteLogLine(std::string_view line, LogBuffer* Buffer, bool LogEnabled);

// A message line: the time stamp and `text`, joined as a short text.
std::string ShortMessage(std::string_view text);

// What a refused request tells the user: the fault and what to do about
// it, one sentence each. The program writes both as one message text; the
// setup check shows them on lines of their own.
struct Advice {
  std::string what;
  std::string fix;
};

// The message text of `advice`: two blanks, the fault, two blanks, the fix.
std::string AdviceText(const Advice& advice);

}  // namespace zapline
