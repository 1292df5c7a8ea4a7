// One HTTP/1.0 request and its response over a connection of its own: the
// only way the program talks to the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zapline {

// A response body split into lines, without their line ends.
using ResponseLines = std::vector<std::string>;

// The longest the exchange waits for each receive from the peer.
inline constexpr int kWaitLimitMs = 90000;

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

std::string Base64(std::string_view bytes);

// The request's bytes; nullopt when its request line or Host line would
// hold a CR, an LF or a NUL byte, which only outside input can put there
// and which would let that input add lines of its own.
std::optional<std::string> ComposeRequest(std::string_view method,
                                          const UrlParts& url);

// Reads one response from `source`, waiting at most `waitMs` for each
// receive, and replaces `lines` with its body's lines (what was kept of the
// body when it fails). True when the head and the whole body arrived.
bool ReadResponse(platform::ByteSource& source, int waitMs,
                  ResponseLines& lines);

// Splits a body at CR LF, lone LF and lone CR; replaces `lines`.
void SplitBodyLines(std::string_view body, ResponseLines& lines);

// `text` with every byte of the URL escape set as "%" and two upper-case
// hexadecimal digits.
std::string EncodeURL(std::string_view text);

// Sends `method` to `url` and reads the answer into `lines`. The program
// always waits the default; tests shorten `waitLimitMs`.
bool HttpExchange(std::string_view method, std::string_view url,
                  ResponseLines& lines, int waitLimitMs = kWaitLimitMs);

}  // namespace zapline
