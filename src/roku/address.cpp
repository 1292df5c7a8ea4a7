/*
 * Decides whether a host as written in a URL is a literal IP address rather than a name.
 * IsIpAddress sends text wrapped in square brackets to IsIpv6 and everything else to IsIpv4.
 * IsIpv6 drops any zone, splits the text at a single "::", and counts groups on both sides into
 * one shared counter. A dotted tail at the end counts as two groups and is checked with IsIpv4.
 */
#include "roku/address.h"

#include "base/text.h"

namespace zapline {
namespace {

// 1 to 3 decimal digits.
bool ReadOctet(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Leading zeros pass, so "010" reads as 10. Four or more digits are refused before reading, so
  // the sum never exceeds 999.
  return value <= 255;
}

bool IsIpv4(std::string_view text) {
  // Three dots are consumed, then the remainder must be one octet, so "1.2.3.4.5" leaves "4.5",
  // which fails.
  for (int part = 0; part < 3; ++part) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || !ReadOctet(text.substr(0, dot))) return false;
    text.remove_prefix(dot + 1);
  }
  return ReadOctet(text);
}

bool IsHexGroup(std::string_view text) {
  if (text.empty() || text.size() > 4) return false;
  for (char c : text) {
    if (HexDigitValue(c) < 0) return false;
  }
  return true;
}

// Eight groups of 1 to 4 hexadecimal digits joined by ":", the last two of
// which may be an IPv4 address, and one "::" that stands for one or more
// groups of zeros; a zone ("%" and its name) may follow.
bool IsIpv6(std::string_view text) {
  if (const std::size_t zone = text.find('%'); zone != std::string_view::npos) {
    // A "%" with no name after it, as in "::1%", is refused; the zone's name itself is not
    // checked.
    if (zone + 1 == text.size()) return false;
    text = text.substr(0, zone);
  }
  const std::size_t gap = text.find("::");
  std::size_t groups = 0;
  const auto count = [&groups](std::string_view side, bool last) {
    if (side.empty()) return true;
    for (;;) {
      const std::size_t colon = side.find(':');
      const std::string_view group = side.substr(0, colon);
      if (colon == std::string_view::npos) {
        if (last && group.find('.') != std::string_view::npos) {
          groups += 2;
          return IsIpv4(group);
        }
        ++groups;
        return IsHexGroup(group);
      }
      if (!IsHexGroup(group)) return false;
      ++groups;
      side.remove_prefix(colon + 1);
    }
  };
  // Without "::" exactly eight groups must appear. With it, at most seven are written so the gap
  // stands for at least one, as in "1:2:3:4:5:6:7::".
  if (gap == std::string_view::npos) return count(text, true) && groups == 8;
  const std::string_view after = text.substr(gap + 2);
  // For ":::1" the gap is at 0 and "after" is ":1", whose empty first group fails IsHexGroup.
  if (after.find("::") != std::string_view::npos) return false;
  return count(text.substr(0, gap), false) && count(after, true) && groups <= 7;
}

}  // namespace

bool IsIpAddress(std::string_view host) {
  // IPv6 needs its brackets, so "::1" goes to IsIpv4 and fails, and so does "[::1]:8060", whose
  // last character is not "]".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return IsIpv6(host.substr(1, host.size() - 2));
  }
  return IsIpv4(host);
}

}  // namespace zapline
