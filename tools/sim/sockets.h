// The simulator's sockets: what its peers ask of the system's TCP, and no
// more. CMake picks sockets_posix.cpp or sockets_win32.cpp; nothing else in
// tools/ includes a system header.
//
// The sockets block, each receive, send and accept for at most one slice,
// and nothing polls: under Wine 8, select() and WSAPoll() with a timeout can
// crash the wineserver when many connections come and go
// (complete_async_poll's assertion), and the tests make tens of thousands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zapline::sim {

// Every wait of a call below ends within this many milliseconds, so that a
// serving thread sees a stop request within one of them.
inline constexpr int kSocketSliceMs = 20;

// How one receive or send went.
enum class Io {
  kDone,    // bytes arrived, or some went out
  kClosed,  // the other side closed (receive only)
  kNotYet,  // nothing within the slice
  kFailed,  // the connection broke
};

// A dotted quad as a host-order number, or nothing; no name is ever resolved.
inline std::optional<std::uint32_t> DottedQuad(const std::string& text) {
  std::uint32_t value = 0;
  std::size_t at = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    std::size_t digits = 0;
    unsigned octet = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      octet = octet * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || octet > 255) return std::nullopt;
    value = (value << 8) | octet;
  }
  if (at != text.size()) return std::nullopt;
  return value;
}

// One TCP socket, closed when it goes. Other processes never inherit it: a
// copy held elsewhere (a program a test starts) would keep a connection
// open after the peer closed it.
class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  explicit operator bool() const { return handle_ != kNone; }

  // Listens on a numeric loopback address (127.x.y.z or "::1") and port, or
  // gives an empty socket and the reason in `error`. A second listener on
  // the same address and port fails rather than shares it.
  static Socket Listen(const std::string& address, std::uint16_t port, std::string& error);

  // A connection that came within a slice, sending each piece at once (no
  // Nagle delay); empty when none came, and then `failed` says whether the
  // wait broke rather than ran out.
  Socket Accept(bool& failed) const;

  // Appends what arrived within a slice.
  Io Receive(std::string& into) const;
  // Sends the first of `bytes` that go within a slice; `sent` says how many.
  Io Send(std::string_view bytes, std::size_t& sent) const;
  // Our side is done sending; the other may still send, and we still read.
  void ShutdownSending() const;

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  void Close();
  std::intptr_t handle_ = kNone;
};

// The socket a box hears searches on: the search group 239.255.255.250,
// port 1900, joined on the loopback interface only (127.0.0.1), beside any
// other box of this machine; it answers from its own loopback address, and
// only to senders on loopback.
class SearchSocket {
 public:
  SearchSocket() = default;
  ~SearchSocket();
  SearchSocket(const SearchSocket&) = delete;
  SearchSocket& operator=(const SearchSocket&) = delete;

  explicit operator bool() const { return heard_ != kNone && answering_ != kNone; }

  // Joins the group for a box at the numeric loopback IPv4 `address`, or
  // gives an empty socket and the reason in `error` (on Windows always).
  static std::unique_ptr<SearchSocket> Join(const std::string& address, std::string& error);

  // A search that arrived within a slice and its sender; false when none.
  bool Receive(std::string& bytes, std::uint32_t& fromAddress, std::uint16_t& fromPort) const;
  // Answers a sender on loopback; anything else is never sent to.
  void Answer(std::string_view bytes, std::uint32_t toAddress, std::uint16_t toPort) const;

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t heard_ = kNone;
  std::intptr_t answering_ = kNone;
};

// Whether a blocked Accept() ignores its slice, so that only a connection
// (WakeListener) ends it.
extern const bool kAcceptWaitsForAConnection;

// Makes a blocked Accept() on `address`:`port` return, by being a
// connection to it; whether it connects does not matter.
void WakeListener(const std::string& address, std::uint16_t port);

// This process's number, so that parallel test processes start their peers
// at different addresses.
unsigned ProcessNumber();

}  // namespace zapline::sim
