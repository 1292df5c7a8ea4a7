// Reading one HTTP response: the head with its lenient line ends, the
// body's framing (none, chunked, a length, or up to the close), and the
// body split into lines as it arrives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zapline {

// A response body split into lines, without their line ends.
using ResponseLines = std::vector<std::string>;

// What one answer may make the program keep or read. Passing any of them
// fails the exchange there: whatever a peer sends, the run stays small and
// ends.
inline constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;  // body bytes kept
inline constexpr std::size_t kLineLimit = 65535;            // body lines kept
inline constexpr std::size_t kHeadLimit = 1024 * 1024;      // bytes of the head
// Chunk-size lines, their extensions and the line ends around chunk data,
// all chunks together: framing is not body, but a peer could send it forever.
inline constexpr std::size_t kChunkFramingLimit = 1024 * 1024;

// Reads one response from `source`, waiting at most `waitMs` for each
// receive, and replaces `lines` with its body's lines (what was kept of the
// body when it fails). True when the head and the whole body arrived.
bool ReadResponse(platform::ByteSource& source, int waitMs, ResponseLines& lines);

// The same, and `statusCode` is set to the final status line's code: 0
// when none arrived or it is no number.
bool ReadResponse(platform::ByteSource& source, int waitMs, ResponseLines& lines, int& statusCode);

// Splits body bytes into lines at CR LF, lone LF and lone CR as they come,
// in pieces of any size, keeping at most kBodyLimit bytes and kLineLimit
// lines. Each byte is looked at once.
class BodyLineSplitter {
 public:
  // Clears `lines` and fills it from then on.
  explicit BodyLineSplitter(ResponseLines& lines);

  // False once a bound is passed; what fits within it is kept.
  bool Add(std::string_view bytes);

  // The line still open, if any, becomes the last line. Call once, at the
  // end of the body, whether it ended well or not.
  void Finish();

 private:
  bool StartLine();
  void AppendToOpenLine(std::string_view bytes);

  ResponseLines& lines_;
  std::string open_;  // a line whose end has not arrived yet
  bool lineOpen_ = false;
  bool afterCr_ = false;  // the last byte was a CR: an LF next is its partner
  std::size_t kept_ = 0;
  bool full_ = false;
};

}  // namespace zapline
