#include "sim/fake_peer.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zapline::sim {
namespace {

// Every wait is cut into slices this long, so that the destructor's stop
// request is seen within one of them.
constexpr int kSliceMs = 20;
// A head this long without its blank line is not coming; give up on it.
constexpr std::size_t kHeadLimit = 64 * 1024;
// After the answer, how long to wait for the client's close before ours.
constexpr std::chrono::milliseconds kLingerLimit{2000};
// Connections the system completes before we accept them: enough for a
// burst of clients that connect all at once, as tests do.
constexpr int kBacklog = 256;
// Addresses 127.0.0.2 ... 127.0.0.254 and how many of them a port-only
// peer tries before it gives up.
constexpr unsigned kHosts = 253;
constexpr unsigned kTries = 64;

// The sockets block, each receive and send for at most one slice (their
// timeouts), and nothing polls: under Wine 8, select() and WSAPoll() with a
// timeout can crash the wineserver when many connections come and go
// (complete_async_poll's assertion), and the tests make tens of thousands.
#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;

void StartSockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}
void CloseSocket(Socket s) { closesocket(s); }
void ShutdownSending(Socket s) { shutdown(s, SD_SEND); }
int LastError() { return WSAGetLastError(); }
bool TimedOut() {
  const int e = WSAGetLastError();
  return e == WSAETIMEDOUT || e == WSAEWOULDBLOCK || e == WSAEINTR;
}
unsigned ProcessNumber() { return static_cast<unsigned>(GetCurrentProcessId()); }

void SetSlices(Socket s) {
  const DWORD ms = kSliceMs;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
// Other processes the test starts must not inherit the peer's sockets: a
// copy held elsewhere would keep a connection open after the peer closed it.
Socket NewSocket(int family) {
  const Socket s = socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s != kNoSocket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  return s;
}
Socket AcceptRaw(Socket listener) {
  const Socket s = accept(listener, nullptr, nullptr);
  if (s != kNoSocket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  return s;
}
// Exclusive use, so that a second listener on the same address and port
// fails instead of sharing it (SO_REUSEADDR would let it in).
bool AllowRebind(Socket s) {
  const BOOL on = TRUE;
  return setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                    sizeof on) == 0;
}
// Here a receive timeout does not end accept(); only a connection does.
constexpr bool kAcceptNeedsKnock = true;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed client must not kill the test
#else
constexpr int kSendFlags = 0;
#endif

void StartSockets() {}
void CloseSocket(Socket s) { close(s); }
void ShutdownSending(Socket s) { shutdown(s, SHUT_WR); }
int LastError() { return errno; }
bool TimedOut() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
unsigned ProcessNumber() { return static_cast<unsigned>(getpid()); }

// On the listener this bounds accept() too.
void SetSlices(Socket s) {
  const timeval slice{0, kSliceMs * 1000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
}
// Close-on-exec matters: the end-to-end tests start the program from this
// process, and a socket it inherited would keep connections open.
void Prepare(Socket s) {
  fcntl(s, F_SETFD, fcntl(s, F_GETFD) | FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}
Socket NewSocket(int family) {
#ifdef SOCK_CLOEXEC
  const Socket s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#else
  const Socket s = socket(family, SOCK_STREAM, IPPROTO_TCP);
#endif
  if (s != kNoSocket) Prepare(s);
  return s;
}
Socket AcceptRaw(Socket listener) {
#ifdef __linux__
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  const Socket s = accept(listener, nullptr, nullptr);
  if (s != kNoSocket) Prepare(s);
  return s;
#endif
}
// Only so that connections left in TIME_WAIT by an earlier peer do not block
// the address; two listeners still cannot share it.
bool AllowRebind(Socket s) {
  const int on = 1;
  return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}
constexpr bool kAcceptNeedsKnock = false;  // SO_RCVTIMEO bounds accept()
#endif

// Each scripted piece goes out when its time comes, not when Nagle allows.
Socket AcceptOne(Socket listener) {
  const Socket s = AcceptRaw(listener);
  if (s != kNoSocket) {
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    SetSlices(s);
  }
  return s;
}

std::intptr_t ToHandle(Socket s) { return static_cast<std::intptr_t>(s); }
Socket FromHandle(std::intptr_t h) { return static_cast<Socket>(h); }

std::string ErrorText(const char* what) {
  return std::string(what) + " failed (error " + std::to_string(LastError()) + ")";
}

// Dotted quad to a host-order number; no name is ever resolved.
std::optional<std::uint32_t> ParseAddress(const std::string& text) {
  std::uint32_t value = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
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

enum class Io { kData, kClosed, kNotYet, kFailed };

// Waits at most a slice for bytes.
Io ReceiveSome(Socket s, std::string& into) {
  char buffer[4096];
  const auto n = recv(s, buffer, static_cast<int>(sizeof buffer), 0);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    return Io::kData;
  }
  if (n == 0) return Io::kClosed;
  return TimedOut() ? Io::kNotYet : Io::kFailed;
}

// A numeric loopback address and port as a socket address: 127.x.y.z, or
// "::1" (IPv6). No name is ever resolved.
struct LoopbackAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

std::optional<LoopbackAddress> Loopback(const std::string& text, std::uint16_t port) {
  LoopbackAddress address;
  if (text == "::1") {
    auto& where = reinterpret_cast<sockaddr_in6&>(address.storage);
    where.sin6_family = AF_INET6;
    where.sin6_port = htons(port);
    where.sin6_addr.s6_addr[15] = 1;
    address.length = sizeof where;
    return address;
  }
  const std::optional<std::uint32_t> ip = ParseAddress(text);
  if (!ip || (*ip >> 24) != 127) return std::nullopt;
  auto& where = reinterpret_cast<sockaddr_in&>(address.storage);
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(*ip);
  address.length = sizeof where;
  return address;
}

// Makes a blocked accept() return, by being a connection to it.
void Knock(const std::string& address, std::uint16_t port) {
  const std::optional<LoopbackAddress> where = Loopback(address, port);
  if (!where) return;
  const Socket s = NewSocket(where->family());
  if (s == kNoSocket) return;
  // Whether it connects does not matter: a refused knock finds accept() gone.
  static_cast<void>(connect(s, where->get(), where->length));
  CloseSocket(s);
}

// Closes the connection whichever way its handling ends.
struct SocketCloser {
  Socket socket;
  ~SocketCloser() { CloseSocket(socket); }
};

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// ---- Reply ----------------------------------------------------------------

Reply Reply::Ok(const std::string& body, int status) {
  Reply reply;
  reply.pieces.push_back({"HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                              body,
                          std::chrono::milliseconds{0}});
  return reply;
}

Reply Reply::Raw(const std::string& bytes) {
  Reply reply;
  reply.pieces.push_back({bytes, std::chrono::milliseconds{0}});
  return reply;
}

Reply Reply::Stall(const std::string& bytes, std::chrono::milliseconds hold) {
  Reply reply = Raw(bytes);
  reply.holdOpen = hold;
  return reply;
}

Reply Reply::Endless(const std::string& head, const std::string& repeated, std::size_t limit) {
  Reply reply = Raw(head);
  reply.stream = repeated;
  reply.streamLimit = limit;
  return reply;
}

// ---- FakePeer -------------------------------------------------------------

FakePeer::FakePeer(std::uint16_t port, PeerLimits limits)
    : port_(port), limits_(limits), default_(Reply::Ok("")) {
  // Parallel test processes start at different addresses, and each peer of
  // one process at the next, so that they rarely meet a taken address.
  static std::atomic<unsigned> made{0};
  const unsigned start = ProcessNumber() * 31u + made.fetch_add(1);
  std::string error;
  for (unsigned i = 0; i < kTries; ++i) {
    const std::string address = "127.0.0." + std::to_string(2 + (start + i) % kHosts);
    if (TryListen(address, error)) {
      thread_ = std::thread(&FakePeer::Serve, this);
      return;
    }
  }
  throw std::runtime_error("fake peer: no free loopback address for port " + std::to_string(port) +
                           ": " + error);
}

FakePeer::FakePeer(const std::string& address, std::uint16_t port, PeerLimits limits)
    : port_(port), limits_(limits), default_(Reply::Ok("")) {
  Listen(address);
  thread_ = std::thread(&FakePeer::Serve, this);
}

FakePeer::~FakePeer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  // Every wait of these threads ends within a slice once stopping_ is set,
  // but for accept() where only a connection ends it.
  if (kAcceptNeedsKnock) Knock(address_, port_);
  if (thread_.joinable()) thread_.join();
  if (listener_ != -1) CloseSocket(FromHandle(listener_));
  // No worker is added once the accepting thread has ended.
  for (std::thread& worker : workers_) worker.join();
}

void FakePeer::On(const std::string& prefix, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[prefix] = std::move(reply);
}

void FakePeer::SetDefault(Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_ = std::move(reply);
}

std::vector<ReceivedRequest> FakePeer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> FakePeer::RequestLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (const ReceivedRequest& request : requests_) lines.push_back(request.requestLine);
  return lines;
}

std::size_t FakePeer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool FakePeer::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (requests_.size() >= count) return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
}

void FakePeer::OnEachRequest(std::function<void(const ReceivedRequest&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

void FakePeer::RespondWith(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

void FakePeer::Listen(const std::string& address) {
  std::string error;
  if (!TryListen(address, error)) {
    throw std::runtime_error("fake peer: cannot listen on " + address + ":" +
                             std::to_string(port_) + ": " + error);
  }
}

bool FakePeer::TryListen(const std::string& address, std::string& error) {
  StartSockets();
  const std::optional<LoopbackAddress> where = Loopback(address, port_);
  if (!where) {
    error = "not a numeric loopback address";
    return false;
  }
  const Socket s = NewSocket(where->family());
  if (s == kNoSocket) {
    error = ErrorText("socket");
    return false;
  }
  if (!AllowRebind(s)) {
    error = ErrorText("setsockopt");
  } else if (bind(s, where->get(), where->length) != 0) {
    error = ErrorText("bind");
  } else if (listen(s, kBacklog) != 0) {
    error = ErrorText("listen");
  } else {
    SetSlices(s);
    listener_ = ToHandle(s);
    address_ = address;
    return true;
  }
  CloseSocket(s);
  return false;
}

bool FakePeer::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void FakePeer::Serve() {
  const Socket listener = FromHandle(listener_);
  const auto full = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return limits_.servedAtOnce > 0 && pending_.size() >= PeerLimits::kWaitingLimit;
  };
  while (!Stopping()) {
    if (full()) {
      std::this_thread::sleep_for(std::chrono::milliseconds{kSliceMs});
      continue;
    }
    const Socket client = AcceptOne(listener);
    if (client == kNoSocket) {
      if (!TimedOut()) std::this_thread::sleep_for(std::chrono::milliseconds{kSliceMs});
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      CloseSocket(client);  // the destructor's knock, or one too late
      break;
    }
    ++connections_;
    pending_.push_back({ToHandle(client), Clock::now()});
    if (pending_.size() > idle_ &&
        (limits_.servedAtOnce == 0 || workers_.size() < limits_.servedAtOnce)) {
      ++idle_;  // counted from its start, so the next accept does not start another
      workers_.emplace_back(&FakePeer::Work, this);
    }
    work_.notify_one();
  }
}

void FakePeer::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, and nothing left to close
    const Waiting next = pending_.front();
    pending_.erase(pending_.begin());
    --idle_;
    lock.unlock();
    Handle(next.client, next.accepted);  // ends within a slice once stopping
    lock.lock();
    ++idle_;
  }
}

void FakePeer::Handle(std::intptr_t handle, Clock::time_point accepted) {
  const Socket s = FromHandle(handle);
  const SocketCloser closer{s};
  const auto stopping = [this] { return Stopping(); };
  // Waits up to `span` in slices; false when the peer is stopping.
  const auto pause = [&](std::chrono::milliseconds span) {
    const Clock::time_point until = Clock::now() + span;
    while (Clock::now() < until) {
      if (stopping()) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds{kSliceMs}));
    }
    return !stopping();
  };
  const auto sendAll = [&](std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      if (stopping()) return false;
      const std::size_t chunk = std::min<std::size_t>(bytes.size() - sent, 1 << 16);
      const auto n = send(s, bytes.data() + sent, static_cast<int>(chunk), kSendFlags);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n == 0 || !TimedOut()) {
        return false;
      }
    }
    return true;
  };
  // Reads and drops what the client sends until `span` passed or it closed;
  // false when the connection failed or the peer is stopping. Reading keeps
  // unread input from turning our close into a reset.
  const auto drainFor = [&](std::chrono::milliseconds span) {
    const Clock::time_point until = Clock::now() + span;
    std::string ignored;
    while (Clock::now() < until) {
      if (stopping()) return false;
      ignored.clear();
      const Io io = ReceiveSome(s, ignored);
      if (io == Io::kClosed) return true;
      if (io == Io::kFailed) return false;
    }
    return true;
  };

  bool atOnce = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    atOnce = default_.closeAtOnce;
  }
  if (atOnce) return;

  std::string bytes;
  bool complete = false;
  Clock::time_point arrival;
  const bool limited = limits_.idleLimit.count() > 0;
  // At least one receive, so that a request that arrived while its
  // connection waited for a worker is still answered.
  for (bool first = true; !complete && bytes.size() < kHeadLimit && !stopping(); first = false) {
    if (!first && limited && Clock::now() - accepted >= limits_.idleLimit) break;
    const Io io = ReceiveSome(s, bytes);
    if (io == Io::kData) {
      arrival = Clock::now();
      complete = bytes.find("\r\n\r\n") != std::string::npos;
    } else if (io != Io::kNotYet) {
      break;
    }
  }
  if (!complete) return;

  ReceivedRequest request{bytes, bytes.substr(0, bytes.find("\r\n")), arrival};
  std::function<void(const ReceivedRequest&)> observer;
  Responder responder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (limits_.record) requests_.push_back(request);
    observer = observer_;
    responder = responder_;
  }
  if (observer) observer(request);
  // Chosen after the observer, so that it can script the answer to this
  // very request.
  std::optional<Reply> answer;
  if (responder) answer = responder(request);
  const Reply reply = answer ? std::move(*answer) : ReplyFor(request.requestLine);
  if (reply.closeAtOnce) return;

  bool whole = true;
  for (const Reply::Piece& piece : reply.pieces) {
    whole = pause(piece.delayBefore) && sendAll(piece.bytes);
    if (!whole) break;
  }
  // Bounded by the limit, and by the client: once it closes, a send fails.
  for (std::size_t streamed = 0; whole && !reply.stream.empty() && streamed < reply.streamLimit;
       streamed += reply.stream.size()) {
    whole = sendAll(reply.stream);
  }
  if (whole && reply.holdOpen.count() > 0) whole = drainFor(reply.holdOpen);
  if (whole) {
    // Our end first, then a bounded wait for the client's, so that the
    // client reads everything before the connection goes.
    ShutdownSending(s);
    drainFor(kLingerLimit);
  }
}

Reply FakePeer::ReplyFor(const std::string& requestLine) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Reply* best = nullptr;
  std::size_t bestLength = 0;
  for (const auto& [prefix, reply] : replies_) {
    if (requestLine.compare(0, prefix.size(), prefix) == 0 &&
        (best == nullptr || prefix.size() > bestLength)) {
      best = &reply;
      bestLength = prefix.size();
    }
  }
  return best != nullptr ? *best : default_;
}

}  // namespace zapline::sim
