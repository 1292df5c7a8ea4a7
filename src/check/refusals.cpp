#include "check/refusals.h"

namespace zapline {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigitOrColon(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':';
}

bool IsDottedQuad(std::string_view text) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && IsDigit(text[digits]) && digits < 4) {
      value = value * 10 + (text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    text.remove_prefix(digits);
    if (text.empty()) return parts == 4;
    if (text.front() != '.' || parts == 4) return false;
    text.remove_prefix(1);
  }
}

const char* const kEnableControl =
    "Set Control by mobile apps to Enabled in its Advanced system settings.";

}  // namespace

bool IsIpAddress(std::string_view host) {
  if (IsDottedQuad(host)) return true;
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  std::string_view inside = host.substr(1, host.size() - 2);
  if (inside.find(':') == std::string_view::npos) return false;
  // An IPv6 address may end in an IPv4 one ("::ffff:192.168.1.5").
  const std::size_t lastColon = inside.rfind(':');
  const std::string_view tail = inside.substr(lastColon + 1);
  if (tail.find('.') != std::string_view::npos) {
    if (!IsDottedQuad(tail)) return false;
    inside = inside.substr(0, lastColon + 1);
  }
  for (char c : inside) {
    if (!IsHexDigitOrColon(c)) return false;
  }
  return true;
}

std::optional<Refusal> RokuRefusal(int statusCode, std::string_view RokuIP) {
  switch (statusCode) {
    case 401:
      return Refusal{"The Roku refused a remote-control command (HTTP 401).", kEnableControl};
    case 403:
      return Refusal{"The Roku refused a remote-control command (HTTP 403).",
                     IsIpAddress(RokuIP)
                         ? kEnableControl
                         : "Give the Roku by its IP address: it refuses requests that name it."};
    default:
      return std::nullopt;
  }
}

std::optional<Refusal> SageRefusal(int statusCode) {
  if (statusCode != 401 && statusCode != 403) return std::nullopt;
  return Refusal{
      "SageTV refused the SageX user name or password (HTTP " + std::to_string(statusCode) + ").",
      "Set Username and Password in the [SageX] section of zapline.ini to the web server's."};
}

}  // namespace zapline
