// The setup check's lines, one a check, written to standard output as
// they come; lines end in CR LF, as zapline's do:
//
//   [ ok ] text
//   [warn] text
//          what to do
//   [FAIL] text
//          what to do
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zapline {

// Where a check's advice is written: under its text.
inline constexpr std::string_view kAdviceIndent = "       ";

// The check's lines, written to standard output as they come.
class Report {
 public:
  void Ok(std::string_view text);
  // Each advice item is a line of its own, indented; the last says what to do.
  void Warn(std::string_view text, const std::vector<std::string>& advice);
  void Fail(std::string_view text, const std::vector<std::string>& advice);
  // A line that belongs to no check, such as the lines of a test tune.
  void Note(std::string_view text);

  bool Failed() const { return failed_; }

 private:
  void Write(std::string_view tag, std::string_view text, const std::vector<std::string>& advice);
  bool failed_ = false;
};

}  // namespace zapline
