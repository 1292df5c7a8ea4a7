// Text helpers shared by every folder above this one. Texts are byte
// strings; nothing here converts character sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zapline {

// Most values of a run are short texts: at most this many bytes.
inline constexpr std::size_t kShortTextLimit = 255;

// `text` cut to its first kShortTextLimit bytes.
std::string ShortText(std::string_view text);

// The parts joined, the result cut as a short text.
std::string JoinShort(std::initializer_list<std::string_view> parts);

// ---- Case folding: only the letters a-z and A-Z, nothing else -------------

char UpperAscii(char c);
char LowerAscii(char c);

// Equal when the lengths agree and every byte agrees, with only the letters
// a-z and A-Z folded together.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);
bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view part);

// ---- Numbers ----------------------------------------------------------------

// The value of a hexadecimal digit of either case; -1 for any other byte.
int HexDigitValue(char c);

// A number as written in an argument or a setting: blanks and tabs, an
// optional sign, an optional base prefix ("$", "x", "X", "0x", "0X" for 16,
// "%" for 2, "&" for 8) and at least one digit of that base, nothing after.
struct WrittenNumber {
  bool negative = false;
  int base = 10;
  // Saturates far above 32 bits, so that any overflow stays visible.
  std::uint64_t magnitude = 0;
};

// Reads `text` by the rule above; nullopt when it is no number. With
// `stopAtNul`, a NUL byte after the digits ends the number.
std::optional<WrittenNumber> ReadWrittenNumber(std::string_view text, bool stopAtNul);

// Decimal digits only, at least one, of a value of at most 2^62; nullopt
// for anything else.
std::optional<std::uint64_t> ReadDecimal(std::string_view text);

// `text` with each byte below 0x20 and 0x7F written as "\xNN" (two
// upper-case hex digits); every other byte, UTF-8 included, as it is. What a
// peer sends then cannot move the cursor, retitle or clear a terminal, or
// reach its clipboard, when a line is shown or the log is read.
std::string EscapeControls(std::string_view text);

// ---- Lines ------------------------------------------------------------------

// The position of the first CR or LF at or after `from`; npos when none.
// Compares each byte with CR and LF in one loop without calls: every byte
// of every answer and of the settings file passes here.
std::size_t FindLineEnd(std::string_view text, std::size_t from = 0);

// Splits `text` into lines: CR LF, a lone LF and a lone CR each end a line
// (LF CR is two line ends); a last line without a line end still counts,
// and a line end at the very end opens no further line. The views point
// into `text`.
std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace zapline
