// Reading one HTTP response: the head with its lenient line ends, the
// body's framing (none, chunked, a length, or up to the close), and the
// body split into lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zapline {

// A response body split into lines, without their line ends.
using ResponseLines = std::vector<std::string>;

// Reads one response from `source`, waiting at most `waitMs` for each
// receive, and replaces `lines` with its body's lines (what was kept of the
// body when it fails). True when the head and the whole body arrived.
bool ReadResponse(platform::ByteSource& source, int waitMs,
                  ResponseLines& lines);

// Splits a body at CR LF, lone LF and lone CR; replaces `lines`.
void SplitBodyLines(std::string_view body, ResponseLines& lines);

}  // namespace zapline
