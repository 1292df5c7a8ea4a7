/*
 * Byte-string helpers for the rest of the program. They cut and join texts at the 255-byte
 * short-text limit, compare with only ASCII letters folded, and read written numbers and plain
 * decimals. They also find and split lines and escape control bytes for display. Every function
 * works byte by byte, without regard to any character set.
 */
#include "base/text.h"

namespace zapline {
namespace {

// Magnitudes are capped here. Because 2^40 * 16 + 15 stays far below 2^64, the next step of the
// read cannot wrap, and any capped value still lies above every 32-bit limit.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

}  // namespace

std::string ShortText(std::string_view text) {
  return std::string(text.substr(0, kShortTextLimit));
}

std::string JoinShort(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    // Stops once the text is full. The cut at the next line keeps the total at 255 at most: after
    // 250 bytes, "bcdefgh" gives only "bcdef".
    if (joined.size() >= kShortTextLimit) break;
    joined.append(part.substr(0, kShortTextLimit - joined.size()));
  }
  return joined;
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view part) {
  // The loop test avoids unsigned underflow when part is longer than text. An empty part matches
  // at position 0, even in an empty text.
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualIgnoringAsciiCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<WrittenNumber> ReadWrittenNumber(std::string_view text, bool stopAtNul) {
  WrittenNumber number;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // The sign comes before the base prefix, so "-$1F" reads but "+-7" does not.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    number.negative = text[i] == '-';
    ++i;
  }
  std::string_view rest = text.substr(i);
  // The two-byte prefixes are tried first because "0x1f" would otherwise reach the digit loop and
  // fail at 'x'.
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
    // A NUL ends the number only after at least one digit, so "\0" followed by "1" is still
    // refused.
    if (stopAtNul && text[i] == '\0' && digits > 0) break;
    const int value = HexDigitValue(text[i]);
    // Any byte outside the base ends the read with nullopt, trailing blanks included: "7 " and
    // "%102" fail.
    if (value < 0 || value >= number.base) return std::nullopt;
    number.magnitude = number.magnitude * number.base + value;
    if (number.magnitude > kSaturated) number.magnitude = kSaturated;
  }
  // A sign or prefix with no digit after it, such as "+" or "0x", is no number.
  if (digits == 0) return std::nullopt;
  return number;
}

std::optional<std::uint64_t> ReadDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > (std::uint64_t{1} << 62)) return std::nullopt;
  }
  return value;
}

std::size_t FindLineEnd(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') return i;
  }
  return std::string_view::npos;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Looping only while start is inside the text means a line end at the very end opens no empty
  // line, and an empty text gives no lines.
  while (start < text.size()) {
    const std::size_t end = FindLineEnd(text, start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    // CR then LF is one line end; LF then CR goes round the loop twice and yields an empty line
    // between.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string EscapeControls(std::string_view text) {
  constexpr const char* kHex = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and up pass unchanged, so UTF-8 stays readable. ESC, 0x1B, becomes "\x1B":
    // kHex[1] is '1' and kHex[11] is 'B'.
    if (byte >= 0x20 && byte != 0x7F) {
      escaped.push_back(c);
    } else {
      escaped += "\\x";
      escaped.push_back(kHex[byte >> 4]);
      escaped.push_back(kHex[byte & 15]);
    }
  }
  return escaped;
}

}  // namespace zapline
