/*
 * Byte-string helpers: cutting and joining texts to kShortTextLimit bytes, ASCII case-insensitive
 * comparison, and reading numbers with an optional sign and base prefix, the sign and a saturated
 * magnitude kept apart.
 */
#include "app/text.h"

namespace zapline {
namespace {

// Magnitudes cap at 2^40, far above 32 bits, so an overflowing number stays too large instead of
// wrapping.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is at least every base, so any other byte, a blank or NUL included, fails the digit check.
  return 99;
}

}  // namespace

std::string ShortText(std::string_view text) {
  return std::string(text.substr(0, kShortTextLimit));
}

std::string JoinShort(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (joined.size() >= kShortTextLimit) break;
    // Each part takes only the room left: after 250 bytes, the next part adds at most 5.
    joined.append(part.substr(0, kShortTextLimit - joined.size()));
  }
  return joined;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::optional<WrittenNumber> ReadWrittenNumber(std::string_view text,
                                               bool stopAtNul) {
  WrittenNumber number;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    number.negative = text[i] == '-';
    ++i;
  }
  std::string_view rest = text.substr(i);
  // Testing "0x" first makes "0x1F" read as 31, as "x1F" and "$1F" also do.
  if (rest.starts_with("0x") || rest.starts_with("0X")) {
    number.base = 16;
    i += 2;
  } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    number.base = 16;
    ++i;
  } else if (!rest.empty() && rest[0] == '%') {
    number.base = 2;
    ++i;
  } else if (!rest.empty() && rest[0] == '&') {
    number.base = 8;
    ++i;
  }
  std::size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    // A NUL ends the number only after a digit, so a leading NUL still fails.
    if (stopAtNul && text[i] == '\0' && digits > 0) break;
    const int value = DigitValue(text[i]);
    // For "%12", '2' is 2, not below base 2, so the text is no number.
    if (value >= number.base) return std::nullopt;
    number.magnitude = number.magnitude * number.base + value;
    if (number.magnitude > kSaturated) number.magnitude = kSaturated;
  }
  if (digits == 0) return std::nullopt;
  return number;
}

}  // namespace zapline
