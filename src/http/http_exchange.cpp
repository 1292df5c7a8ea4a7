/*
 * Builds one HTTP/1.0 request from a URL, sends it over a fresh connection, and hands the reply to
 * ReadResponse through a wrapper that caps the time for the whole answer. Every check on the
 * method, target, host and port runs before any connection is asked for. The overload without a
 * status code forwards to the one with it.
 */
#include "http/http_exchange.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "base/text.h"

namespace zapline {
namespace {

constexpr std::string_view kUserAgent = "Mozilla/4.0 (compatible; Synapse)";

bool ValidPort(std::string_view port) {
  const auto value = ReadDecimal(port);
  // The length check rejects six or more digits, such as "000001", whatever value they read as;
  // "00001" passes.
  return port.size() <= 5 && value && *value >= 1 && *value <= 65535;
}

bool HoldsLineBreakOrNul(std::string_view text) {
  // The explicit length of 3 keeps the NUL in the set; a plain literal would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Bounds the whole answer, not each receive alone: a peer that trickles a
// byte now and then would otherwise hold the run for as long as it likes.
class DeadlineSource : public platform::ByteSource {
 public:
  DeadlineSource(platform::ByteSource& inner, int limitMs)
      : inner_(inner),
        deadline_(platform::Os().MonotonicMs() + static_cast<std::uint64_t>(limitMs)) {}

  platform::ReceiveStatus Receive(char* buffer, std::size_t capacity, int waitMs,
                                  std::size_t& received) override {
    const std::uint64_t now = platform::Os().MonotonicMs();
    if (now >= deadline_) return platform::ReceiveStatus::kTimedOut;
    const std::uint64_t left = deadline_ - now;
    // Each receive waits the smaller of its own limit and what is left of the whole. With a 30500
    // ms limit and 30000 ms gone, it waits 500. The cast cannot overflow because `left` is below
    // `waitMs` there.
    const int bounded = left < static_cast<std::uint64_t>(waitMs) ? static_cast<int>(left) : waitMs;
    return inner_.Receive(buffer, capacity, bounded, received);
  }

 private:
  platform::ByteSource& inner_;
  const std::uint64_t deadline_;
};

}  // namespace

bool FitsRequestTarget(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte == 0x7F) return false;
  }
  return true;
}

std::optional<std::string> ComposeRequest(std::string_view method, const UrlParts& url) {
  if (HoldsLineBreakOrNul(method) || !FitsRequestTarget(url.target) ||
      HoldsLineBreakOrNul(url.host) || HoldsLineBreakOrNul(url.port)) {
    return std::nullopt;
  }
  std::string request;
  for (char c : method) request.push_back(UpperAscii(c));
  request.append(" ").append(url.target).append(" HTTP/1.0\r\n");
  request.append("Host: ");
  // A colon can only come from an IPv6 literal, which the Host line must bracket. For example, ::1
  // on port 8060 gives [::1]:8060.
  const bool ipv6 = url.host.find(':') != std::string::npos;
  if (ipv6) request.append("[");
  request.append(url.host);
  if (ipv6) request.append("]");
  // Port 80 is the HTTP default, so it is left out of the Host line.
  if (url.port != "80") request.append(":").append(url.port);
  request.append("\r\n");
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

bool HttpExchange(std::string_view method, std::string_view url, ResponseLines& lines,
                  int waitLimitMs) {
  int statusCode = 0;
  return HttpExchange(method, url, lines, statusCode, waitLimitMs);
}

bool HttpExchange(std::string_view method, std::string_view url, ResponseLines& lines,
                  int& statusCode, int waitLimitMs) {
  lines.clear();
  statusCode = 0;
  const UrlParts parts = SplitUrl(url);
  const std::optional<std::string> request = ComposeRequest(method, parts);
  if (!request || !ValidPort(parts.port)) return false;
  const std::unique_ptr<platform::TcpConnection> connection =
      platform::Os().Connect(parts.host, parts.port, platform::kConnectLimitMs);
  if (!connection || !connection->SendAll(*request)) return false;
  // The deadline starts here, after the send, so connecting and sending do not count against the
  // answer.
  DeadlineSource answer(*connection, waitLimitMs);
  // The limit goes in twice: as each receive's wait, and, through `answer`, as the bound on all
  // receives together.
  return ReadResponse(answer, waitLimitMs, lines, statusCode);
}

}  // namespace zapline
