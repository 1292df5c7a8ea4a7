// The simulator's sockets on Windows: Winsock 2, each receive and send
// bounded by SO_RCVTIMEO and SO_SNDTIMEO. Here a receive timeout does not
// end accept(); only a connection does (WakeListener).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>
#include <utility>

#include "sim/sockets.h"

namespace zapline::sim {
namespace {

using Native = SOCKET;

// Connections the system completes before we accept them: enough for a
// burst of clients that connect all at once, as tests do.
constexpr int kBacklog = 256;

Native FromHandle(std::intptr_t handle) { return static_cast<Native>(handle); }
std::intptr_t ToHandle(Native s) { return static_cast<std::intptr_t>(s); }

void StartSockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

bool TimedOut() {
  const int e = WSAGetLastError();
  return e == WSAETIMEDOUT || e == WSAEWOULDBLOCK || e == WSAEINTR;
}

void SetSlices(Native s) {
  const DWORD ms = kSocketSliceMs;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void NotInherited(Native s) {
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

Native NewSocket(int family) {
  const Native s = socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) NotInherited(s);
  return s;
}

// A numeric loopback address and port as a socket address: 127.x.y.z, or
// "::1" (IPv6).
struct Where {
  sockaddr_storage storage{};
  int length = 0;
  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

std::optional<Where> Loopback(const std::string& text, std::uint16_t port) {
  Where where;
  if (text == "::1") {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(where.storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr.s6_addr[15] = 1;
    where.length = sizeof v6;
    return where;
  }
  const std::optional<std::uint32_t> ip = DottedQuad(text);
  if (!ip || (*ip >> 24) != 127) return std::nullopt;
  auto& v4 = reinterpret_cast<sockaddr_in&>(where.storage);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(*ip);
  where.length = sizeof v4;
  return where;
}

std::string Failed(const char* what) {
  return std::string(what) + " failed (error " + std::to_string(WSAGetLastError()) + ")";
}

}  // namespace

const bool kAcceptWaitsForAConnection = true;

Socket::~Socket() { Close(); }

Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

void Socket::Close() {
  if (handle_ != kNone) closesocket(FromHandle(handle_));
  handle_ = kNone;
}

Socket Socket::Listen(const std::string& address, std::uint16_t port, std::string& error) {
  StartSockets();
  const std::optional<Where> where = Loopback(address, port);
  if (!where) {
    error = "not a numeric loopback address";
    return {};
  }
  const Native s = NewSocket(where->family());
  if (s == INVALID_SOCKET) {
    error = Failed("socket");
    return {};
  }
  Socket listener(ToHandle(s));
  // Exclusive use, so that a second listener on the same address and port
  // fails instead of sharing it (SO_REUSEADDR would let it in).
  const BOOL on = TRUE;
  if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on) != 0) {
    error = Failed("setsockopt");
  } else if (bind(s, where->get(), where->length) != 0) {
    error = Failed("bind");
  } else if (listen(s, kBacklog) != 0) {
    error = Failed("listen");
  } else {
    SetSlices(s);
    return listener;
  }
  return {};
}

Socket Socket::Accept(bool& failed) const {
  const Native s = accept(FromHandle(handle_), nullptr, nullptr);
  failed = s == INVALID_SOCKET && !TimedOut();
  if (s == INVALID_SOCKET) return {};
  NotInherited(s);
  const int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  SetSlices(s);
  return Socket(ToHandle(s));
}

Io Socket::Receive(std::string& into) const {
  char buffer[4096];
  const int n = recv(FromHandle(handle_), buffer, static_cast<int>(sizeof buffer), 0);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    return Io::kDone;
  }
  if (n == 0) return Io::kClosed;
  return TimedOut() ? Io::kNotYet : Io::kFailed;
}

Io Socket::Send(std::string_view bytes, std::size_t& sent) const {
  sent = 0;
  const int n = send(FromHandle(handle_), bytes.data(), static_cast<int>(bytes.size()), 0);
  if (n > 0) {
    sent = static_cast<std::size_t>(n);
    return Io::kDone;
  }
  return n < 0 && TimedOut() ? Io::kNotYet : Io::kFailed;
}

void Socket::ShutdownSending() const { shutdown(FromHandle(handle_), SD_SEND); }

void WakeListener(const std::string& address, std::uint16_t port) {
  const std::optional<Where> where = Loopback(address, port);
  if (!where) return;
  const Native s = NewSocket(where->family());
  if (s == INVALID_SOCKET) return;
  // Whether it connects does not matter: a refused knock finds accept() gone.
  static_cast<void>(connect(s, where->get(), where->length));
  closesocket(s);
}

unsigned ProcessNumber() { return static_cast<unsigned>(GetCurrentProcessId()); }

// The simulator's boxes answer searches on Linux only: the end-to-end test
// of the search runs in a network namespace of its own.
SearchSocket::~SearchSocket() = default;

std::unique_ptr<SearchSocket> SearchSocket::Join(const std::string&, std::string& error) {
  error = "searches are answered on Linux only";
  return nullptr;
}

bool SearchSocket::Receive(std::string&, std::uint32_t&, std::uint16_t&) const { return false; }

void SearchSocket::Answer(std::string_view, std::uint32_t, std::uint16_t) const {}

}  // namespace zapline::sim
