#include "check/report.h"

#include "base/text.h"
#include "platform/platform.h"

namespace zapline {

void Report::Write(std::string_view tag, std::string_view text,
                   const std::vector<std::string>& advice) {
  // Names and answers of the box and the server stand in the texts as sent.
  std::string bytes = std::string(tag) + EscapeControls(text) + "\r\n";
  for (const std::string& line : advice) {
    bytes += std::string(kAdviceIndent) + EscapeControls(line) + "\r\n";
  }
  platform::Os().WriteStdout(bytes);
}

void Report::Ok(std::string_view text) { Write("[ ok ] ", text, {}); }

void Report::Warn(std::string_view text, const std::vector<std::string>& advice) {
  Write("[warn] ", text, advice);
}

void Report::Fail(std::string_view text, const std::vector<std::string>& advice) {
  failed_ = true;
  Write("[FAIL] ", text, advice);
}

void Report::Note(std::string_view text) { Write("", text, {}); }

}  // namespace zapline
