/*
 * Splits URLs into their parts and builds escaped text for requests. SplitUrl cuts a URL into
 * scheme, credentials, host, port and target, passing the credentials through DecodeCredential.
 * The Encode functions all use PercentEncode and differ only in the predicate that picks which
 * bytes to escape. Base64 encodes bytes with the standard alphabet and "=" padding. No state is
 * kept between calls.
 */
#include "http/url.h"

#include <cstdint>

#include "base/text.h"

namespace zapline {
namespace {

// `text` with each byte that `escaped` picks as "%" and two upper-case
// hexadecimal digits.
template <typename Predicate>
std::string PercentEncode(std::string_view text, Predicate escaped) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    if (escaped(c)) {
      const auto byte = static_cast<unsigned char>(c);
      encoded.push_back('%');
      // The high nibble comes first, so byte 0x3F becomes "%3F".
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    } else {
      encoded.push_back(c);
    }
  }
  return encoded;
}

}  // namespace

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;
  if (const std::size_t at = rest.find("://"); at != std::string_view::npos) {
    parts.scheme = rest.substr(0, at);
    rest.remove_prefix(at + 3);
  } else {
    parts.scheme = "http";
  }
  const std::size_t at = rest.find('@');
  // An '@' counts as credentials only before the first '/'. With no '/', find returns npos, so any
  // '@' qualifies.
  if (at != std::string_view::npos && at < rest.find('/')) {
    const std::string_view userInfo = rest.substr(0, at);
    const std::size_t colon = userInfo.find(':');
    parts.user = DecodeCredential(userInfo.substr(0, colon));
    if (colon != std::string_view::npos)
      parts.password = DecodeCredential(userInfo.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  // The default port is "80" whatever the scheme is.
  parts.port = "80";
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    // Without a ']', everything after the '[' becomes the host.
    parts.host = authority.substr(1, close == std::string_view::npos ? close : close - 1);
    if (close != std::string_view::npos && close + 1 < authority.size() &&
        authority[close + 1] == ':') {
      parts.port = authority.substr(close + 2);
    }
  } else {
    const std::size_t colon = authority.find(':');
    parts.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) parts.port = authority.substr(colon + 1);
  }
  if (parts.host.empty()) parts.host = "localhost";
  // For example, "u:p%40s@[::1]:81/a" gives scheme "http", user "u", password "p@s", host "::1",
  // port "81" and target "/a".
  parts.target = std::string(1, '/').append(path);
  return parts;
}

std::string DecodeCredential(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // For example, a trailing "%4" is dropped along with its digit.
    if (i + 2 >= text.size()) break;  // a "%" last or last but one ends the text
    const char next = text[i + 1];
    const char after = text[i + 2];
    if (HexDigitValue(next) >= 0 && HexDigitValue(after) >= 0) {
      decoded.push_back(static_cast<char>(HexDigitValue(next) * 16 + HexDigitValue(after)));
      i += 2;
    } else if (next == '\r' || next == '\n') {
      // A '%' before CR LF or LF CR drops all three bytes. Before a lone CR or LF it drops the '%'
      // and that byte.
      const bool pair = (next == '\r' && after == '\n') || (next == '\n' && after == '\r');
      i += pair ? 2 : 1;
    } else {
      // The '%' is kept, and the two bytes after it are read again as ordinary bytes.
      decoded.push_back('%');
    }
  }
  return decoded;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // The group is filled high byte first, so missing bytes at the end become zero bits.
      group = (group << 8) | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // count+1 characters are taken from the group, then '=' fills the rest; "ab" gives three
      // characters and one '='.
      encoded.push_back(k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return encoded;
}

namespace {

bool InUrlEscapeSet(char c) {
  static constexpr std::string_view kEscaped = "\"%<>[\\]^_`{|}~";
  const auto byte = static_cast<unsigned char>(c);
  // This escapes bytes up to and including space, bytes from DEL upward, and the listed
  // punctuation.
  return byte <= 0x20 || byte >= 0x7F || kEscaped.find(c) != std::string_view::npos;
}

}  // namespace

std::string EncodeURL(std::string_view text) { return PercentEncode(text, InUrlEscapeSet); }

std::string EncodeQueryValue(std::string_view text) {
  return PercentEncode(
      text, [](char c) { return InUrlEscapeSet(c) || c == '#' || c == '&' || c == '+'; });
}

std::string EncodeCredential(std::string_view text) {
  return PercentEncode(text, [](char c) {
    // Everything except ASCII letters and digits is escaped.
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  });
}

}  // namespace zapline
