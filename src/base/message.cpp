/*
 * Formats a message line's time stamp from a local time and the regional settings, and writes
 * lines with their control bytes escaped and CR LF added. The console gets each line first, and
 * the log copy follows only when logging is on and a buffer is given. ShortMessage puts the
 * current time stamp before the text and cuts the whole to the short-text limit.
 */
#include "base/message.h"

#include "base/text.h"

namespace zapline {
namespace {

constexpr const char* kBuiltInDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string TwoDigits(int value) {
  // Only the last two decimal digits count: 5 gives "05", 123 gives "23".
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// The first character of a separator, or the built-in one.
char Separator(const std::string& given, char builtIn) {
  return given.empty() ? builtIn : given[0];
}

}  // namespace

std::string FormatTimeStamp(const platform::LocalTime& moment,
                            const platform::RegionalSettings& regional) {
  // Folds any day number into 0 to 6, negative ones included: -1 gives ((-1 % 7) + 7) % 7 = 6,
  // Saturday.
  const int day = ((moment.dayOfWeek % 7) + 7) % 7;
  const std::string& name = regional.dayNames[day];
  const char dateSeparator = Separator(regional.dateSeparator, '/');
  std::string stamp = name.empty() ? kBuiltInDays[day] : name;
  stamp += ' ';
  stamp += std::to_string(moment.month);
  stamp += dateSeparator;
  stamp += std::to_string(moment.day);
  stamp += dateSeparator;
  const std::string year = std::to_string(moment.year);
  // Pads the year to four digits, so 987 becomes "0987"; a longer year stays whole.
  stamp += std::string(year.size() < 4 ? 4 - year.size() : 0, '0') + year;
  stamp += ' ';
  // Twelve-hour clock: hour 0 shows 12 (am), 12 shows 12 (pm), 13 shows 1 (pm).
  const int hour = moment.hour % 12 == 0 ? 12 : moment.hour % 12;
  stamp += std::to_string(hour);
  stamp += Separator(regional.timeSeparator, ':');
  stamp += TwoDigits(moment.minute);
  // Seconds always follow a '.', whatever the regional time separator is.
  stamp += '.';
  stamp += TwoDigits(moment.second);
  stamp += moment.hour < 12 ? "am" : "pm";
  // A long regional day name could otherwise push the stamp past the short-text limit.
  return ShortText(stamp);
}

std::string TimeStamp() { return FormatTimeStamp(platform::Os().Now(), platform::Os().Regional()); }

// A console or log that cannot be written does not stop the run: the box
// must still be tuned or sent home.
void WriteConsoleLine(std::string_view line) {
  // The line is escaped before CR LF is added, so the line end itself stays a real line end.
  std::string bytes = EscapeControls(line);
  bytes += "\r\n";
  platform::Os().WriteStdout(bytes);
}

void WriteLogLine(std::string_view line, LogBuffer* Buffer, bool LogEnabled) {
  // With logging off or no buffer, the line reaches the console only.
  if (!LogEnabled || Buffer == nullptr) return;
  std::string bytes = EscapeControls(line);
  bytes += "\r\n";
  Buffer->Write(bytes);
}

void WriteLine(std::string_view line, LogBuffer* Buffer, bool LogEnabled) {
  WriteConsoleLine(line);
  WriteLogLine(line, Buffer, LogEnabled);
}

std::string ShortMessage(std::string_view text) { return JoinShort({TimeStamp(), text}); }

std::string AdviceText(const Advice& advice) { return "  " + advice.what + "  " + advice.fix; }

}  // namespace zapline
