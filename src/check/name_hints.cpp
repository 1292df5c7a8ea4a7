#include "check/name_hints.h"

#include <string>

#include "watchdog/sage_query.h"

namespace zapline {
namespace {

// The code points of `text` when it is UTF-8; each byte as one otherwise
// (a Latin-1 name).
std::u32string CodePoints(std::string_view text) {
  std::u32string points;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = 0;  // 0: no lead byte of UTF-8
    char32_t point = lead;
    if (lead < 0x80) {
      length = 1;
    } else if ((lead >> 5) == 6) {
      length = 2;
      point = lead & 0x1F;
    } else if ((lead >> 4) == 14) {
      length = 3;
      point = lead & 0x0F;
    } else if ((lead >> 3) == 30) {
      length = 4;
      point = lead & 0x07;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next >> 6) == 2;
      point = (point << 6) | (next & 0x3F);
    }
    if (!valid) {
      points.clear();
      for (char c : text) points.push_back(static_cast<unsigned char>(c));
      return points;
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// A code point as the hint compares it: letters in one case, digits as they
// are, and nothing (0) for what is neither, as far as the common European
// alphabets go; other code points stay as they are.
char32_t Folded(char32_t c) {
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
    return 0;
  }
  if (c < 0xC0 || c == 0xD7 || c == 0xF7) return 0;  // controls, blanks, signs
  if (c <= 0xDE) return c + 0x20;
  if (c < 0x100) return c;
  if (c == 0x178) return 0xFF;
  if (c < 0x180) {
    // Latin Extended-A: pairs, the capital first, but for the two runs in
    // which the small letter comes first.
    const bool oddFirst = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;
    return oddFirst ? ((c & 1) ? c + 1 : c) : (c | 1);
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if ((c >= 0x2000 && c <= 0x206F) || c == 0x3000 || c == 0xFEFF) return 0;  // punctuation, blanks
  return c;
}

std::u32string HintKey(std::string_view text) {
  std::u32string key;
  for (char32_t c : CodePoints(text)) {
    if (const char32_t folded = Folded(c); folded != 0) key.push_back(folded);
  }
  return key;
}

}  // namespace

bool NearlyTheDevice(std::string_view remote, std::string_view TuningDevice) {
  if (IsRemoteOf(std::string(remote), std::string(TuningDevice))) return false;
  const std::u32string key = HintKey(remote);
  return !key.empty() && key == HintKey(TuningDevice);
}

}  // namespace zapline
