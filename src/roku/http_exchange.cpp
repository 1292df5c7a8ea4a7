/*
 * Sends one HTTP/1.0 request over a connection of its own and turns the answer's body into lines.
 * HttpExchange splits the URL with SplitUrl, builds the request bytes with ComposeRequest, checks
 * the port, connects, and hands the connection to ReadResponse. ReadResponse drives a
 * ResponseReader, which keeps one buffer and a read position. ReadHead consumes the status line
 * and headers. A chunked, a length-bounded or a read-to-close path then collects the body, and
 * SplitBodyLines cuts it at CR, LF or CR LF.
 */
#include "roku/http_exchange.h"

#include <cstdint>

#include "app/text.h"

namespace zapline {
namespace {

constexpr std::string_view kUserAgent = "Mozilla/4.0 (compatible; Synapse)";

// Gives the digit's value from 0 to 15, or -1 for any byte that is not a hexadecimal digit;
// callers use the -1 to reject a byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// Slides a window of part's length over text; an empty part matches at position 0.
bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualIgnoringAsciiCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only, a value of at most 2^62; nullopt otherwise.
std::optional<std::uint64_t> Decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > (std::uint64_t{1} << 62)) return std::nullopt;
  }
  return value;
}

// The length check rejects forms such as "000080" that Decimal accepts. The value check rejects
// "0", "" and "80x", and the range rejects "65536".
bool ValidPort(std::string_view port) {
  const auto value = Decimal(port);
  return port.size() <= 5 && value && *value >= 1 && *value <= 65535;
}

bool HoldsLineBreakOrNul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// kClosed means the peer ended the stream. kFailed covers any other receive status, including a
// wait that ran out.
enum class Fill { kData, kClosed, kFailed };

// Buffers what the peer sends and reads the response's parts from it.
class ResponseReader {
 public:
  // The reader borrows source, which must outlive it. waitMs bounds each receive, not the whole
  // exchange.
  ResponseReader(platform::ByteSource& source, int waitMs) : source_(source), waitMs_(waitMs) {}

  // The next line of the head. `line` is set when a line end arrived.
  // The line that ends the head is not waited past: a peer may send nothing
  // after it.
  bool ReadHeadLine(std::string& line, bool inHeaders) {
    std::size_t end;
    // Receives until a CR or LF is buffered. A close or failure before that gives false and leaves
    // line untouched.
    while ((end = buffer_.find_first_of("\r\n", position_)) == std::string::npos) {
      if (More(waitMs_) != Fill::kData) return false;
    }
    line.assign(buffer_, position_, end - position_);
    // A CR may be followed by an LF, and an LF by a CR. Either pair counts as one line end, so
    // "a\n\rb" gives "a" and then "b".
    const char partner = buffer_[end] == '\r' ? '\n' : '\r';
    position_ = end + 1;
    const bool endsHead = inHeaders && line.empty();
    // When the line end is the last buffered byte, its partner may still be on the way, so one
    // more receive looks for it. For the blank line that ends the head, that look waits 0 ms.
    if (position_ == buffer_.size()) {
      const Fill fill = More(endsHead ? 0 : waitMs_);
      // A close is accepted here because the line is already complete; later reads see the close
      // through closed_.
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
    // Leaves position_ at the CR or LF so that SkipLineEnd can take CR LF, LF or a lone CR.
    position_ = end;
    return true;
  }

  // Skips one line end (CR LF, LF or CR) if one stands next.
  bool SkipLineEnd() {
    // Tries CR and then LF. A bare LF is taken in the first round, and any other byte ends the
    // skip without being consumed.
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
      // Takes whatever is buffered, up to count. Doing the min in 64 bits keeps a huge count from
      // being cut short before the comparison.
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
      // Appends the unread buffer before each receive, so on a timeout body already holds every
      // byte that arrived.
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
  // Drops consumed bytes before receiving, so positions restart at 0. Any offset a caller found
  // before the call must be found again.
  Fill More(int waitMs) {
    // Once the stream has closed, no further receive is made and every call reports kClosed.
    if (closed_) return Fill::kClosed;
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
  // Holds received bytes; those from position_ on are not yet consumed.
  std::string buffer_;
  std::size_t position_ = 0;
  bool closed_ = false;
};

// status is 0 when the status line had no number below 1000. contentLength is empty when no
// Content-Length header parsed.
struct Head {
  int status = 0;
  bool chunked = false;
  std::optional<std::uint64_t> contentLength;
};

bool ReadHead(ResponseReader& reader, Head& head) {
  std::string line;
  do {
    // Blank lines before the status line are skipped.
    do {
      if (!reader.ReadHeadLine(line, false)) return false;
    } while (line.empty());
    if (!StartsWithIgnoringAsciiCase(line, "HTTP/")) return false;
    // The code lies between the first and second space. "HTTP/1.0 200 OK" gives first 8, second 12
    // and the text "200". With no second space, the substring runs to the end of the line.
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    const auto code = first == std::string::npos
                          ? std::nullopt
                          : Decimal(std::string_view(line).substr(first + 1, second - first - 1));
    // Each head starts from a fresh Head, so headers from a 100 head do not carry into the final
    // one.
    head = Head{};
    head.status = code && *code < 1000 ? static_cast<int>(*code) : 0;
    for (;;) {
      if (!reader.ReadHeadLine(line, true)) return false;
      if (line.empty()) break;
      const std::size_t colon = line.find(':');
      // Header lines without a colon are ignored.
      if (colon == std::string::npos) continue;
      const std::string_view name = Trim(std::string_view(line).substr(0, colon));
      const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
      if (EqualIgnoringAsciiCase(name, "Transfer-Encoding") &&
          ContainsIgnoringAsciiCase(value, "chunked")) {
        head.chunked = true;
      } else if (EqualIgnoringAsciiCase(name, "Content-Length") && !head.contentLength) {
        head.contentLength = Decimal(value);
      }
    }
  } while (head.status == 100);
  return true;
}

bool ReadChunkedBody(ResponseReader& reader, std::string& body) {
  std::string line;
  for (;;) {
    if (!reader.ReadChunkSizeLine(line)) return false;
    // The size ends at the first ';' or space, which drops chunk extensions: "1a;x=y" gives "1a",
    // size 26.
    const std::string_view digits = std::string_view(line).substr(0, line.find_first_of("; "));
    std::uint64_t size = 0;
    // A size line that is empty, longer than 15 digits or holds a non-hexadecimal byte ends the
    // body as complete. Fifteen digits keep the size below 2^60.
    if (digits.empty() || digits.size() > 15) return true;
    for (char c : digits) {
      const int value = HexValue(c);
      if (value < 0) return true;
      size = size * 16 + static_cast<std::uint64_t>(value);
    }
    // A zero size marks the last chunk; nothing after its line is read.
    if (size == 0) return true;
    // Consumes, in this order, the line end after the size, the chunk's bytes and the line end
    // after the data.
    if (!reader.SkipLineEnd() || !reader.ReadBytes(size, body) || !reader.SkipLineEnd()) {
      return false;
    }
  }
}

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
      // Writes the high nibble and then the low one, so byte 0xE9 gives "%E9".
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
  // A URL without "://" is read as http, with rest starting at the authority.
  if (const std::size_t at = rest.find("://"); at != std::string_view::npos) {
    parts.scheme = rest.substr(0, at);
    rest.remove_prefix(at + 3);
  } else {
    parts.scheme = "http";
  }
  const std::size_t at = rest.find('@');
  // The user part counts only when '@' comes before the first '/', or when there is no '/' at all,
  // since find then gives npos. An '@' in the path is left alone.
  if (at != std::string_view::npos && at < rest.find('/')) {
    const std::string_view userInfo = rest.substr(0, at);
    // Only the first colon splits the user from the password, so "u:a:b" gives user "u" and
    // password "a:b". Without a colon, the password is not set.
    const std::size_t colon = userInfo.find(':');
    parts.user = DecodeCredential(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) parts.password = DecodeCredential(userInfo.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  // The port is not checked here; HttpExchange checks it with ValidPort.
  parts.port = "80";
  // A bracketed host is stored without its brackets: "[::1]:8060" gives host "::1" and port
  // "8060".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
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
    if (i + 2 >= text.size()) break;  // a "%" last or last but one ends the text
    const char next = text[i + 1];
    const char after = text[i + 2];
    // Two hexadecimal digits give one byte: "%41" gives 'A'.
    if (HexValue(next) >= 0 && HexValue(after) >= 0) {
      decoded.push_back(static_cast<char>(HexValue(next) * 16 + HexValue(after)));
      i += 2;
    } else if (next == '\r' || next == '\n') {
      const bool pair = (next == '\r' && after == '\n') || (next == '\n' && after == '\r');
      i += pair ? 2 : 1;
    } else {
      decoded.push_back('%');
    }
  }
  return decoded;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  // Reserves four characters for each started group of three bytes: 4 bytes reserve 8.
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // count is 1 to 3 for the last group; the bytes missing from it are filled with zeros.
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of count bytes gives count + 1 characters and is padded to four with '=': one byte
      // gives two characters and "==".
      encoded.push_back(k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return encoded;
}

std::optional<std::string> ComposeRequest(std::string_view method, const UrlParts& url) {
  // Only method, target, host and port are checked. User and password reach the request only in
  // Base64, whose alphabet holds no line break.
  if (HoldsLineBreakOrNul(method) || HoldsLineBreakOrNul(url.target) ||
      HoldsLineBreakOrNul(url.host) || HoldsLineBreakOrNul(url.port)) {
    return std::nullopt;
  }
  std::string request;
  for (char c : method) request.push_back(UpperAscii(c));
  request.append(" ").append(url.target).append(" HTTP/1.0\r\n");
  request.append("Host: ");
  // SplitUrl has already taken the port off, so a colon left in host means an IPv6 address; the
  // brackets it removed are put back.
  const bool ipv6 = url.host.find(':') != std::string::npos;
  if (ipv6) request.append("[");
  request.append(url.host);
  if (ipv6) request.append("]");
  // This compares text, so the port is left out of the Host line only when it is exactly "80".
  if (url.port != "80") request.append(":").append(url.port);
  request.append("\r\n");
  // An empty user sends no Authorization line, even when a password was given.
  if (!url.user.empty()) {
    request.append("Authorization: Basic ")
        .append(Base64(url.user + ":" + url.password))
        .append("\r\n");
  }
  request.append("Keep-Alive: 300\r\nConnection: keep-alive\r\nUser-Agent: ")
      .append(kUserAgent)
      .append("\r\n\r\n");
  return request;
}

// lines stays empty when the head does not arrive whole. Otherwise it holds whatever body arrived,
// and the result tells whether that body was complete.
bool ReadResponse(platform::ByteSource& source, int waitMs, ResponseLines& lines) {
  lines.clear();
  ResponseReader reader(source, waitMs);
  Head head;
  if (!ReadHead(reader, head)) return false;
  std::string body;
  bool complete;
  // 204 and 304 answers carry no body, so nothing is read after the head.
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
  lines.clear();
  std::size_t start = 0;
  // An empty body gives no lines, and a final line end adds no empty line.
  while (start < body.size()) {
    const std::size_t end = body.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(body.substr(start));
      break;
    }
    lines.emplace_back(body.substr(start, end - start));
    start = end + 1;
    // CR LF counts as one break but LF CR as two, so "a\n\rb" gives "a", "" and "b".
    if (body[end] == '\r' && start < body.size() && body[start] == '\n') ++start;
  }
}

std::string EncodeURL(std::string_view text) {
  // Besides these characters, control bytes, space and every byte from 0x7F up are escaped: "a b"
  // gives "a%20b".
  static constexpr std::string_view kEscaped = "\"%<>[\\]^_`{|}~";
  return PercentEncode(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7F || kEscaped.find(c) != std::string_view::npos;
  });
}

std::string EncodeCredential(std::string_view text) {
  return PercentEncode(text, [](char c) {
    // Every byte except ASCII letters and digits is escaped: ":" gives "%3A".
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  });
}

bool HttpExchange(std::string_view method, std::string_view url, ResponseLines& lines,
                  int waitLimitMs) {
  // Cleared first, so every early return leaves lines empty.
  lines.clear();
  const UrlParts parts = SplitUrl(url);
  const std::optional<std::string> request = ComposeRequest(method, parts);
  // Both checks come before connecting. A request with a line break, or a port that is empty, 0,
  // non-numeric or above 65535, never reaches the peer.
  if (!request || !ValidPort(parts.port)) return false;
  const std::unique_ptr<platform::TcpConnection> connection =
      platform::Connect(parts.host, parts.port);
  // If the connection fails or the whole request cannot be sent, false is returned and nothing is
  // read.
  if (!connection || !connection->SendAll(*request)) return false;
  return ReadResponse(*connection, waitLimitMs, lines);
}

}  // namespace zapline
