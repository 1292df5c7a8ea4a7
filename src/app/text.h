// Text helpers shared by every part of the program. Texts are byte strings;
// nothing here converts character sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zapline {

// Most values of a run are short texts: at most this many bytes.
inline constexpr std::size_t kShortTextLimit = 255;

// `text` cut to its first kShortTextLimit bytes.
std::string ShortText(std::string_view text);

// The parts joined, the result cut as a short text.
std::string JoinShort(std::initializer_list<std::string_view> parts);

// Equal when the lengths agree and every byte agrees, with only the letters
// a-z and A-Z folded together.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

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
std::optional<WrittenNumber> ReadWrittenNumber(std::string_view text,
                                               bool stopAtNul);

}  // namespace zapline
