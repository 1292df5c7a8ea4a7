#include "http/response.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/text.h"

namespace zapline {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Decimal digits only, of any length; a value too large to hold reads as
// the largest, which no body can match.
std::optional<std::uint64_t> ReadLength(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

enum class Fill { kData, kNothingYet, kClosed, kFailed };

enum class LineRead { kRead, kTooLong, kEnded };

// What a line belongs to: the head's lines may also end in LF CR, and each
// kind has a bound of its own on the bytes it may take.
enum class Part { kHead, kChunkFraming };

// Buffers what the peer sends and reads the response's parts from it.
//
// TCP may split an answer between any two bytes, so no decision here rests
// on what a receive happened to bring: when a line end's first byte is the
// last one received, its partner (LF after CR, and in the head CR after LF)
// is taken from the next byte that arrives, whoever reads it, instead of
// being waited for or taken for the start of what follows.
class ResponseReader {
 public:
  ResponseReader(platform::ByteSource& source, int waitMs) : source_(source), waitMs_(waitMs) {}

  // The next line, up to its line end, which is taken too. Every byte of
  // it counts against the part's bound; only the line and its line end's
  // first byte can pass it, so that where TCP splits the line end changes
  // nothing.
  LineRead ReadLine(std::string& line, Part part) {
    std::size_t& budget = budgets_[static_cast<int>(part)];
    for (;;) {
      const std::size_t end = FindLineEnd(buffer_, scan_);
      if (end != std::string::npos) {
        const std::size_t used = end - position_ + 1;
        if (used > budget) return LineRead::kTooLong;
        budget -= used;
        line.assign(buffer_, position_, end - position_);
        const char first = buffer_[end];
        position_ = end + 1;
        scan_ = position_;
        if (first == '\r') {
          TakePartner('\n', part);
        } else if (part == Part::kHead) {
          TakePartner('\r', part);
        }
        return LineRead::kRead;
      }
      // Scanned up to here already: the next receive is scanned from its
      // first byte on, so a long line costs its length, not its square.
      scan_ = buffer_.size();
      if (scan_ - position_ >= budget) return LineRead::kTooLong;
      if (More() != Fill::kData) return LineRead::kEnded;
    }
  }

  // Skips the line end that follows chunk data (CR LF, LF or CR) if one
  // stands next.
  bool SkipLineEnd() {
    if (!Ensure()) return false;
    const char c = buffer_[position_];
    if (c != '\r' && c != '\n') return true;
    std::size_t& budget = budgets_[static_cast<int>(Part::kChunkFraming)];
    if (budget == 0) return false;
    --budget;
    ++position_;
    scan_ = position_;
    if (c == '\r') TakePartner('\n', Part::kChunkFraming);
    return true;
  }

  // Passes up to `count` bytes to `body`; true when all of them arrived.
  bool ReadBytes(std::uint64_t count, BodyLineSplitter& body) {
    while (count > 0) {
      if (!Ensure()) return false;
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size() - position_));
      if (!body.Add(std::string_view(buffer_).substr(position_, take))) return false;
      position_ += take;
      count -= take;
    }
    scan_ = position_;
    return true;
  }

  // Passes everything to `body` until the peer closes; true when it does.
  bool ReadToClose(BodyLineSplitter& body) {
    for (;;) {
      if (position_ < buffer_.size()) {
        if (!body.Add(std::string_view(buffer_).substr(position_))) return false;
        position_ = buffer_.size();
        scan_ = position_;
      }
      switch (More()) {
        case Fill::kData: break;
        case Fill::kClosed: return true;
        default: return false;
      }
    }
  }

 private:
  // Takes `partner` when it is the next byte; when nothing follows yet, the
  // next byte to arrive is checked instead (see More).
  void TakePartner(char partner, Part part) {
    if (position_ < buffer_.size()) {
      if (buffer_[position_] == partner) TakeOne(part);
    } else {
      pendingPartner_ = partner;
      pendingPart_ = part;
    }
  }

  // Takes a partner byte; it counts, but never fails the part by itself.
  void TakeOne(Part part) {
    std::size_t& budget = budgets_[static_cast<int>(part)];
    if (budget > 0) --budget;
    scan_ = ++position_;
  }

  // Waits until at least one unread byte is there; false when none comes.
  bool Ensure() {
    while (position_ == buffer_.size()) {
      if (More() != Fill::kData) return false;
    }
    return true;
  }

  Fill More() {
    if (failed_) return Fill::kFailed;
    if (closed_) return Fill::kClosed;
    if (position_ > 0) {
      buffer_.erase(0, position_);
      scan_ = std::max(scan_, position_) - position_;
      position_ = 0;
    }
    char chunk[16384];
    std::size_t received = 0;
    switch (source_.Receive(chunk, sizeof chunk, waitMs_, received)) {
      case platform::ReceiveStatus::kData:
        buffer_.append(chunk, received);
        if (pendingPartner_ != 0 && received > 0) {
          if (buffer_[position_] == pendingPartner_) TakeOne(pendingPart_);
          pendingPartner_ = 0;
        }
        return Fill::kData;
      case platform::ReceiveStatus::kClosed: closed_ = true; return Fill::kClosed;
      case platform::ReceiveStatus::kTimedOut:
        return waitMs_ == 0 ? Fill::kNothingYet : Fill::kFailed;
      default: failed_ = true; return Fill::kFailed;
    }
  }

  platform::ByteSource& source_;
  const int waitMs_;
  std::string buffer_;
  std::size_t position_ = 0;  // the first byte not yet read
  std::size_t scan_ = 0;      // where the search for a line end goes on
  char pendingPartner_ = 0;   // a line end's partner that may come next
  Part pendingPart_ = Part::kHead;
  std::size_t budgets_[2] = {kHeadLimit, kChunkFramingLimit};
  bool closed_ = false;
  bool failed_ = false;
};

struct Head {
  int status = 0;
  bool chunked = false;
  std::optional<std::uint64_t> contentLength;
};

bool ReadHead(ResponseReader& reader, Head& head) {
  std::string line;  // the head's bound holds for all of it, interim answers included
  do {
    do {
      if (reader.ReadLine(line, Part::kHead) != LineRead::kRead) return false;
    } while (line.empty());
    if (!StartsWithIgnoringAsciiCase(line, "HTTP/")) return false;
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    const auto code =
        first == std::string::npos
            ? std::nullopt
            : ReadDecimal(std::string_view(line).substr(first + 1, second - first - 1));
    head = Head{};
    head.status = code && *code < 1000 ? static_cast<int>(*code) : 0;
    for (;;) {
      if (reader.ReadLine(line, Part::kHead) != LineRead::kRead) return false;
      if (line.empty()) break;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string_view name = Trim(std::string_view(line).substr(0, colon));
      const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
      if (EqualIgnoringAsciiCase(name, "Transfer-Encoding") &&
          ContainsIgnoringAsciiCase(value, "chunked")) {
        head.chunked = true;
      } else if (EqualIgnoringAsciiCase(name, "Content-Length") && !head.contentLength) {
        head.contentLength = ReadLength(value);
      }
    }
  } while (head.status == 100);
  return true;
}

bool ReadChunkedBody(ResponseReader& reader, BodyLineSplitter& body) {
  std::string line;
  for (;;) {
    if (reader.ReadLine(line, Part::kChunkFraming) != LineRead::kRead) return false;
    const std::string_view digits = std::string_view(line).substr(0, line.find_first_of("; "));
    if (digits.empty()) return true;
    // Leading zeros are no reason to stop; a value past the bound stays
    // past it however many digits follow.
    std::uint64_t size = 0;
    for (char c : digits) {
      const int value = HexDigitValue(c);
      if (value < 0) return true;
      if (size <= kBodyLimit) size = size * 16 + static_cast<std::uint64_t>(value);
    }
    if (size == 0) return true;
    if (size > kBodyLimit) return false;
    if (!reader.ReadBytes(size, body) || !reader.SkipLineEnd()) return false;
  }
}

}  // namespace

BodyLineSplitter::BodyLineSplitter(ResponseLines& lines) : lines_(lines) { lines_.clear(); }

bool BodyLineSplitter::StartLine() {
  if (lines_.size() >= kLineLimit) {
    full_ = true;
    return false;
  }
  return true;
}

void BodyLineSplitter::AppendToOpenLine(std::string_view bytes) {
  // Grown by doubling, but never past the body bound: a line of 4 MiB
  // takes 4 MiB.
  if (open_.size() + bytes.size() > open_.capacity()) {
    open_.reserve(
        std::min(kBodyLimit, std::max(2 * open_.capacity(), open_.size() + bytes.size())));
  }
  open_.append(bytes);
}

bool BodyLineSplitter::Add(std::string_view bytes) {
  if (full_) return false;
  if (bytes.size() > kBodyLimit - kept_) {
    bytes = bytes.substr(0, kBodyLimit - kept_);
    full_ = true;
  }
  kept_ += bytes.size();
  std::size_t at = 0;
  if (afterCr_ && !bytes.empty()) {
    if (bytes[0] == '\n') at = 1;
    afterCr_ = false;
  }
  while (at < bytes.size()) {
    const std::size_t end = FindLineEnd(bytes, at);
    const std::string_view text = bytes.substr(at, end == std::string_view::npos ? end : end - at);
    if (!lineOpen_) {
      if (!StartLine()) return false;
      if (end != std::string_view::npos) {
        lines_.emplace_back(text);  // a whole line in this piece: one copy, no slack
      } else {
        AppendToOpenLine(text);
        lineOpen_ = true;
      }
    } else {
      AppendToOpenLine(text);
      if (end != std::string_view::npos) {
        lines_.push_back(std::move(open_));
        open_ = std::string();
        lineOpen_ = false;
      }
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
    if (bytes[end] == '\r') {
      if (at == bytes.size()) {
        afterCr_ = true;
      } else if (bytes[at] == '\n') {
        ++at;
      }
    }
  }
  return !full_;
}

void BodyLineSplitter::Finish() {
  if (lineOpen_) lines_.push_back(std::move(open_));
  open_ = std::string();
  lineOpen_ = false;
}

bool ReadResponse(platform::ByteSource& source, int waitMs, ResponseLines& lines) {
  int statusCode = 0;
  return ReadResponse(source, waitMs, lines, statusCode);
}

bool ReadResponse(platform::ByteSource& source, int waitMs, ResponseLines& lines, int& statusCode) {
  statusCode = 0;
  BodyLineSplitter body(lines);
  ResponseReader reader(source, waitMs);
  Head head;
  if (!ReadHead(reader, head)) return false;
  statusCode = head.status;
  bool complete;
  if (head.status == 204 || head.status == 304) {
    complete = true;
  } else if (head.chunked) {
    complete = ReadChunkedBody(reader, body);
  } else if (head.contentLength) {
    complete = reader.ReadBytes(*head.contentLength, body);
  } else {
    complete = reader.ReadToClose(body);
  }
  body.Finish();
  return complete;
}

}  // namespace zapline
