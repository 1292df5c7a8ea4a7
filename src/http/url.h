// URLs: taking one apart, the percent coders of its parts, and Base64 for
// the credentials line.
#pragma once

#include <string>
#include <string_view>

namespace zapline {

struct UrlParts {
  std::string scheme;
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
  std::string host;
  std::string port;
  std::string target;  // "/" and the path, query and fragment unchanged
};

UrlParts SplitUrl(std::string_view url);

// Percent-decoding as applied to the user name and the password.
std::string DecodeCredential(std::string_view text);

// Every byte but letters and digits as "%" and two hexadecimal digits: put
// into a URL's user-info, it decodes to exactly `text`, and none of its
// bytes can end the user-info or reach the host or request target.
std::string EncodeCredential(std::string_view text);

// `text` with every byte of the URL escape set as "%" and two upper-case
// hexadecimal digits.
std::string EncodeURL(std::string_view text);

// `text` as a query value: EncodeURL's set and "#", "&" and "+", which in
// a query would end it, start the next parameter or read as a blank.
std::string EncodeQueryValue(std::string_view text);

std::string Base64(std::string_view bytes);

}  // namespace zapline
