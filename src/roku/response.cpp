/*
 * Reads one HTTP response from a byte source and hands back its body as lines. ResponseReader
 * keeps the received bytes in a buffer with a read position. More refills that buffer, dropping
 * the consumed prefix first. ReadHead takes the status line and headers, skipping interim 100
 * answers. ReadResponse then picks the body's framing: none for 204 and 304, chunked before any
 * Content-Length, then a length, else everything up to the close. The body that arrived is split
 * into lines even when the result is false, so callers still get a cut body's lines.
 */
#include "roku/response.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/text.h"

namespace zapline {
namespace {

// Only blanks and tabs are stripped, so "Content-Length :  5" still yields the name and the value
// 5.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// kFailed stands for every receive status other than data and close, such as a wait that ran out.
enum class Fill { kData, kClosed, kFailed };

// Buffers what the peer sends and reads the response's parts from it.
class ResponseReader {
 public:
  ResponseReader(platform::ByteSource& source, int waitMs) : source_(source), waitMs_(waitMs) {}

  // The next line of the head. `line` is set when a line end arrived.
  // The line that ends the head is not waited past: a peer may send nothing
  // after it.
  bool ReadHeadLine(std::string& line, bool inHeaders) {
    std::size_t end;
    while ((end = buffer_.find_first_of("\r\n", position_)) == std::string::npos) {
      if (More(waitMs_) != Fill::kData) return false;
    }
    line.assign(buffer_, position_, end - position_);
    // A CR may be followed by an LF and an LF by a CR; either pair counts as one line end, so
    // "\n\r" in the head ends one line, not two.
    const char partner = buffer_[end] == '\r' ? '\n' : '\r';
    position_ = end + 1;
    const bool endsHead = inHeaders && line.empty();
    // The byte that could complete the pair is not buffered yet, so one more receive looks for it.
    // After the empty line that ends the head this look waits 0 ms, and a failed look there still
    // returns the line, because a known-empty body may never be followed by more bytes.
    if (position_ == buffer_.size()) {
      const Fill fill = More(endsHead ? 0 : waitMs_);
      if (fill == Fill::kFailed && !endsHead) return false;
    }
    if (position_ < buffer_.size() && buffer_[position_] == partner) ++position_;
    return true;
  }

  // A chunk-size line, up to its CR or LF; the line end is left in place.
  bool ReadChunkSizeLine(std::string& line) {
    std::size_t end;
    while ((end = buffer_.find_first_of("\r\n", position_)) == std::string::npos) {
      if (More(waitMs_) != Fill::kData) return false;
    }
    line.assign(buffer_, position_, end - position_);
    // Leaving position_ on the CR or LF lets SkipLineEnd accept any of the three line-end forms.
    position_ = end;
    return true;
  }

  // Skips one line end (CR LF, LF or CR) if one stands next.
  bool SkipLineEnd() {
    // The first pass wants a CR; an LF there is a lone LF and ends the skip. The second pass wants
    // the LF after a CR; anything else leaves a lone CR. After a CR with nothing buffered, this
    // must receive one more byte, and it fails if none comes.
    for (char expected : {'\r', '\n'}) {
      if (position_ == buffer_.size() && More(waitMs_) != Fill::kData) return false;
      if (buffer_[position_] == expected) {
        ++position_;
      } else if (expected == '\r' && buffer_[position_] == '\n') {
        ++position_;
        return true;
      } else {
        return true;
      }
    }
    return true;
  }

  // Moves up to `count` bytes to `body`; true when all of them arrived.
  bool ReadBytes(std::uint64_t count, std::string& body) {
    while (count > 0) {
      if (position_ == buffer_.size() && More(waitMs_) != Fill::kData) return false;
      // The result never exceeds buffer_.size() - position_, so it fits in size_t.
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size() - position_));
      body.append(buffer_, position_, take);
      position_ += take;
      count -= take;
    }
    return true;
  }

  // Moves everything to `body` until the peer closes; true when it does.
  bool ReadToClose(std::string& body) {
    for (;;) {
      // Appending from position_ makes the bytes the head reader already buffered past the head
      // the start of the body.
      body.append(buffer_, position_, std::string::npos);
      position_ = buffer_.size();
      switch (More(waitMs_)) {
        case Fill::kData: break;
        case Fill::kClosed: return true;
        case Fill::kFailed: return false;
      }
    }
  }

 private:
  Fill More(int waitMs) {
    // closed_ is sticky: after the peer closes, no further receive is tried and every call reports
    // kClosed.
    if (closed_) return Fill::kClosed;
    // Erasing the consumed prefix keeps the buffer from holding the whole response; position_
    // becomes 0, which is why callers search again after a refill instead of keeping offsets.
    buffer_.erase(0, position_);
    position_ = 0;
    char chunk[16384];
    std::size_t received = 0;
    switch (source_.Receive(chunk, sizeof chunk, waitMs, received)) {
      case platform::ReceiveStatus::kData:
        buffer_.append(chunk, received);
        return Fill::kData;
      case platform::ReceiveStatus::kClosed:
        closed_ = true;
        return Fill::kClosed;
      default:
        return Fill::kFailed;
    }
  }

  platform::ByteSource& source_;
  const int waitMs_;
  // Bytes from position_ on are received but not yet consumed; everything before position_ is
  // erased on the next refill.
  std::string buffer_;
  std::size_t position_ = 0;
  bool closed_ = false;
};

struct Head {
  int status = 0;
  bool chunked = false;
  std::optional<std::uint64_t> contentLength;
};

// Blank lines before a status line are skipped. The code is the text between the first and second
// space; with no second space, substr runs to the line's end, so "HTTP/1.0 200" gives 200. A
// missing, unreadable or 1000-plus code leaves status 0.
bool ReadHead(ResponseReader& reader, Head& head) {
  std::string line;
  do {
    do {
      if (!reader.ReadHeadLine(line, false)) return false;
    } while (line.empty());
    if (!StartsWithIgnoringAsciiCase(line, "HTTP/")) return false;
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    const auto code = first == std::string::npos
                          ? std::nullopt
                          : ReadDecimal(std::string_view(line).substr(first + 1, second - first - 1));
    // Reset for each status line so the headers of a 100 answer do not carry into the final
    // answer.
    head = Head{};
    head.status = code && *code < 1000 ? static_cast<int>(*code) : 0;
    for (;;) {
      if (!reader.ReadHeadLine(line, true)) return false;
      if (line.empty()) break;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string_view name = Trim(std::string_view(line).substr(0, colon));
      const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
      // A substring match, so a list such as "gzip, CHUNKED" counts as chunked.
      if (EqualIgnoringAsciiCase(name, "Transfer-Encoding") &&
          ContainsIgnoringAsciiCase(value, "chunked")) {
        head.chunked = true;
      } else if (EqualIgnoringAsciiCase(name, "Content-Length") && !head.contentLength) {
        head.contentLength = ReadDecimal(value);
      }
    }
  } while (head.status == 100);
  return true;
}

bool ReadChunkedBody(ResponseReader& reader, std::string& body) {
  std::string line;
  for (;;) {
    if (!reader.ReadChunkSizeLine(line)) return false;
    // The size ends at a ';' extension or a blank, so "5;x=y" gives 5 and "6 " gives 6.
    const std::string_view digits = std::string_view(line).substr(0, line.find_first_of("; "));
    std::uint64_t size = 0;
    // An empty, non-hex or longer-than-15-digit size ends the body as complete. Fifteen hex digits
    // hold at most 60 bits, so size * 16 cannot overflow.
    if (digits.empty() || digits.size() > 15) return true;
    for (char c : digits) {
      const int value = HexDigitValue(c);
      if (value < 0) return true;
      size = size * 16 + static_cast<std::uint64_t>(value);
    }
    // The last chunk ends the body without reading any trailer or its final line end.
    if (size == 0) return true;
    // Any short read here means the body was cut: what arrived stays in body and false is
    // returned.
    if (!reader.SkipLineEnd() || !reader.ReadBytes(size, body) || !reader.SkipLineEnd()) {
      return false;
    }
  }
}

}  // namespace

bool ReadResponse(platform::ByteSource& source, int waitMs, ResponseLines& lines) {
  // Cleared first so that a failed head leaves no stale lines.
  lines.clear();
  ResponseReader reader(source, waitMs);
  Head head;
  if (!ReadHead(reader, head)) return false;
  std::string body;
  bool complete;
  // 204 and 304 carry no body whatever their headers say, so nothing more is received for them.
  if (head.status == 204 || head.status == 304) {
    complete = true;
  } else if (head.chunked) {
    complete = ReadChunkedBody(reader, body);
  } else if (head.contentLength) {
    complete = reader.ReadBytes(*head.contentLength, body);
  } else {
    complete = reader.ReadToClose(body);
  }
  SplitBodyLines(body, lines);
  return complete;
}

void SplitBodyLines(std::string_view body, ResponseLines& lines) {
  // Clearing first makes the call replace the caller's lines, not append to them.
  lines.clear();
  for (std::string_view line : SplitLines(body)) lines.emplace_back(line);
}

}  // namespace zapline
