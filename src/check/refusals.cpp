/*
 * Splits the advice printed for a refusing Roku or SageTV status code into its fault and its fix;
 * an empty advice line gives no Refusal.
 */
#include "check/refusals.h"

#include "roku/roku_client.h"
#include "watchdog/sage_check.h"

namespace zapline {
namespace {

// The program's refusal line ("  fault.  fix.") as its two sentences.
std::optional<Refusal> Split(const std::string& line) {
  if (line.empty()) return std::nullopt;
  const std::string_view text = std::string_view(line).substr(line.find_first_not_of(' '));
  // Two blanks after a period end the fault: "  Busy.  Retry." gives "Busy." and "Retry."; without
  // them the whole text is the fault.
  const std::size_t end = text.find(".  ");
  if (end == std::string_view::npos) return Refusal{std::string(text), {}};
  return Refusal{std::string(text.substr(0, end + 1)), std::string(text.substr(end + 3))};
}

}  // namespace

std::optional<Refusal> RokuRefusal(int statusCode, std::string_view RokuIP) {
  return Split(RokuRefusalAdvice(statusCode, IsIpAddress(RokuIP)));
}

std::optional<Refusal> SageRefusal(int statusCode) { return Split(SageRefusalAdvice(statusCode)); }

}  // namespace zapline
