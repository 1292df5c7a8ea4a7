// The number and channel readers against a plain reading of their rule:
// blanks and tabs, a sign, a base prefix, at least one digit of that base,
// nothing after; a channel is such a number from 0 to 65535, else 0.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>

#include "app/command_line.h"
#include "base/text.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::uint64_t kCap = std::uint64_t{1} << 40;  // past any 32-bit value

struct Reference {
  bool negative;
  int base;
  std::uint64_t magnitude;  // capped
};

// With stopAtNul, the digits end at the first NUL only if a byte comes before it: "12\0x" reads
// 12, while "\0" is kept as a digit and fails.
std::optional<Reference> Read(std::string_view text, bool stopAtNul) {
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return std::nullopt;
  Reference number{false, 10, 0};
  // The i++ inside the comparison consumes the sign, whichever one it is.
  if (text[i] == '+' || text[i] == '-') number.negative = text[i++] == '-';
  const std::string_view rest = text.substr(i);
  // "0x" is tested before the bare "x" forms, so "0x1F" reads as base 16 with magnitude 31, not as
  // a 0 followed by a bad digit.
  if (rest.starts_with("0x") || rest.starts_with("0X")) {
    number.base = 16;
    i += 2;
  } else if (rest.starts_with("$") || rest.starts_with("x") || rest.starts_with("X")) {
    number.base = 16;
    i += 1;
  } else if (rest.starts_with("%")) {
    number.base = 2;
    i += 1;
  } else if (rest.starts_with("&")) {
    number.base = 8;
    i += 1;
  }
  std::string_view digits = text.substr(i);
  if (stopAtNul) {
    const std::size_t nul = digits.find('\0');
    if (nul != std::string_view::npos && nul > 0) digits = digits.substr(0, nul);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    // A letter, or a digit too big for the base, ends the read, so "%102" fails at the 2 and "1a"
    // fails in base 10.
    if (value < 0 || value >= number.base) return std::nullopt;
    // Worked example: "$FF" gives 15, then 15*16+15 = 255.
    number.magnitude = std::min(kCap, number.magnitude * static_cast<std::uint64_t>(number.base) +
                                          static_cast<std::uint64_t>(value));
  }
  return number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto value = input.ConsumeIntegral<std::uint32_t>();
  const std::string text = input.ConsumeRemainingBytesAsString();

  for (bool stopAtNul : {false, true}) {
    const auto number = zapline::ReadWrittenNumber(text, stopAtNul);
    const auto reference = Read(text, stopAtNul);
    FUZZ_CHECK(number.has_value() == reference.has_value());
    if (!number) continue;
    FUZZ_CHECK(number->negative == reference->negative);
    FUZZ_CHECK(number->base == reference->base);
    FUZZ_CHECK(std::min(number->magnitude, kCap) == reference->magnitude);
  }
  const auto reference = Read(text, false);
  // A channel needs a readable number with no minus and at most 65535: "-5" and "65536" give 0,
  // and " 0x10" gives 16.
  const bool channel = reference && !reference->negative && reference->magnitude <= 65535;
  FUZZ_CHECK(zapline::ReadChannel(text) == (channel ? reference->magnitude : 0));

  const auto decimal = zapline::ReadDecimal(text);
  const bool digitsOnly =
      !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  // Any byte other than a digit, and also the empty text, must be refused.
  if (!digitsOnly) FUZZ_CHECK(!decimal);
  if (digitsOnly && text.find_first_not_of('0') == std::string::npos) FUZZ_CHECK(decimal == 0u);

  // Every form of a value reads back as it.
  const std::string forms[] = {std::to_string(value), "  +" + std::to_string(value), "\t0x" + [&] {
                                 // Sixteen bytes hold the up to eight hex digits of a 32-bit value
                                 // and the NUL.
                                 char hex[16];
                                 std::snprintf(hex, sizeof hex, "%X", value);
                                 return std::string(hex);
                               }()};
  for (const std::string& form : forms) {
    const auto number = zapline::ReadWrittenNumber(form, false);
    FUZZ_CHECK(number && !number->negative && number->magnitude == value);
    FUZZ_CHECK(zapline::ReadChannel(form) == (value <= 65535 ? value : 0));
  }
  // Eighteen digits always fit in 64 bits, so std::stoull cannot throw here.
  if (digitsOnly && text.size() <= 18) FUZZ_CHECK(decimal == std::stoull(text));
  return 0;
}
