// The simulator's sockets on Linux and other POSIX systems: BSD sockets,
// each wait bounded by SO_RCVTIMEO and SO_SNDTIMEO, accept() included.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "sim/sockets.h"

namespace zapline::sim {
namespace {

using Native = int;

// Connections the system completes before we accept them: enough for a
// burst of clients that connect all at once, as tests do.
constexpr int kBacklog = 256;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed client must not kill the test
#else
// Without MSG_NOSIGNAL, Prepare sets SO_NOSIGPIPE on systems that have it.
constexpr int kSendFlags = 0;
#endif

Native FromHandle(std::intptr_t handle) { return static_cast<Native>(handle); }

// EINTR counts as a timeout too, so an interrupted wait reads as kNotYet and the caller simply
// tries again in the next slice.
bool TimedOut() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

void SetSlices(Native s) {
  // kSocketSliceMs is in milliseconds and timeval's second field is in microseconds, so 20 ms
  // becomes {0, 20000}.
  const timeval slice{0, kSocketSliceMs * 1000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
}

// Close-on-exec matters: the end-to-end tests start the program from this
// process, and a socket it inherited would keep connections open.
void Prepare(Native s) {
  // FD_CLOEXEC is ORed into the current flags so that other descriptor flags are kept. Where
  // SOCK_CLOEXEC already set it, this changes nothing.
  fcntl(s, F_SETFD, fcntl(s, F_GETFD) | FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

Native NewSocket(int family) {
#ifdef SOCK_CLOEXEC
  // With SOCK_CLOEXEC the flag is set at creation, leaving no moment in which a process started
  // from another thread could inherit the socket. Prepare still runs afterwards for SO_NOSIGPIPE.
  const Native s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#else
  const Native s = socket(family, SOCK_STREAM, IPPROTO_TCP);
#endif
  if (s >= 0) Prepare(s);
  return s;
}

// A numeric loopback address and port as a socket address: 127.x.y.z, or
// "::1" (IPv6).
struct Where {
  // The storage is large enough for either family. `length` is the size of the variant actually
  // filled, which bind and connect need.
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

std::optional<Where> Loopback(const std::string& text, std::uint16_t port) {
  Where where;
  // Only this exact spelling is treated as IPv6; any other form of it fails DottedQuad below.
  if (text == "::1") {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(where.storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    // The storage was zeroed, so setting the last byte alone gives ::1.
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
  // errno is read when this is called, so it must come straight after the failing call, before
  // anything else can change errno.
  return std::string(what) + " failed (error " + std::to_string(errno) + ")";
}

}  // namespace

// Callers need no WakeListener here, because a blocked Accept returns empty with `failed` false
// after one slice.
const bool kAcceptWaitsForAConnection = false;  // SO_RCVTIMEO bounds accept()

Socket::~Socket() { Close(); }

// The moved-from socket is left empty, so only one of the two ever closes the descriptor.
Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check a self-move would close the descriptor and then take kNone back from
  // itself.
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

void Socket::Close() {
  if (handle_ != kNone) close(FromHandle(handle_));
  // Resetting to kNone makes a second Close, or the destructor after a move, do nothing.
  handle_ = kNone;
}

Socket Socket::Listen(const std::string& address, std::uint16_t port, std::string& error) {
  const std::optional<Where> where = Loopback(address, port);
  if (!where) {
    error = "not a numeric loopback address";
    return {};
  }
  // From here the Socket owns the descriptor, so each failing return below closes it. A failed
  // socket() gives -1, which equals kNone, so the Socket is then empty.
  Socket listener(NewSocket(where->family()));
  const Native s = FromHandle(listener.handle_);
  if (s < 0) {
    error = Failed("socket");
    return {};
  }
  // Only so that connections left in TIME_WAIT by an earlier peer do not
  // block the address; two listeners still cannot share it.
  const int on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    error = Failed("setsockopt");
  } else if (bind(s, where->get(), where->length) != 0) {
    error = Failed("bind");
  } else if (listen(s, kBacklog) != 0) {
    error = Failed("listen");
  } else {
    SetSlices(s);  // on the listener this bounds accept() too
    return listener;
  }
  return {};
}

Socket Socket::Accept(bool& failed) const {
#ifdef __linux__
  // accept4 sets close-on-exec as the connection is created; other systems set it just afterwards
  // through Prepare.
  const Native s = accept4(FromHandle(handle_), nullptr, nullptr, SOCK_CLOEXEC);
#else
  const Native s = accept(FromHandle(handle_), nullptr, nullptr);
  if (s >= 0) Prepare(s);
#endif
  // A timeout is no failure: the caller gets an empty socket with `failed` false and waits again.
  failed = s < 0 && !TimedOut();
  if (s < 0) return {};
  const int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The connection gets its own slices rather than relying on settings carried over from the
  // listener.
  SetSlices(s);
  return Socket(s);
}

Io Socket::Receive(std::string& into) const {
  // One call takes at most 4096 bytes. A larger message arrives over several calls, each appended
  // to `into`.
  char buffer[4096];
  const ssize_t n = recv(FromHandle(handle_), buffer, sizeof buffer, 0);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    return Io::kDone;
  }
  // Zero bytes from recv means the peer closed its side in an orderly way.
  if (n == 0) return Io::kClosed;
  return TimedOut() ? Io::kNotYet : Io::kFailed;
}

Io Socket::Send(std::string_view bytes, std::size_t& sent) const {
  sent = 0;
  // A send may take only part of `bytes`; the caller resends the rest using `sent`.
  const ssize_t n = send(FromHandle(handle_), bytes.data(), bytes.size(), kSendFlags);
  if (n > 0) {
    sent = static_cast<std::size_t>(n);
    return Io::kDone;
  }
  return n < 0 && TimedOut() ? Io::kNotYet : Io::kFailed;
}

// SHUT_WR is a half-close: the peer reads end of stream while this side can still receive.
void Socket::ShutdownSending() const { shutdown(FromHandle(handle_), SHUT_WR); }

void WakeListener(const std::string& address, std::uint16_t port) {
  const std::optional<Where> where = Loopback(address, port);
  if (!where) return;
  const Native s = NewSocket(where->family());
  if (s < 0) return;
  // Whether it connects does not matter: a refused knock finds accept() gone.
  static_cast<void>(connect(s, where->get(), where->length));
  // The knock socket is closed whether or not it connected, and it never carries data.
  close(s);
}

// Process IDs differ between processes that run at the same time, which is all the parallel tests
// need.
unsigned ProcessNumber() { return static_cast<unsigned>(getpid()); }

SearchSocket::~SearchSocket() {
  // Join stores a descriptor even when socket() failed. That value is -1, which equals kNone, so
  // it is skipped here.
  if (heard_ != kNone) close(FromHandle(heard_));
  if (answering_ != kNone) close(FromHandle(answering_));
}

std::unique_ptr<SearchSocket> SearchSocket::Join(const std::string& address, std::string& error) {
  const std::optional<std::uint32_t> own = DottedQuad(address);
  // Only IPv4 loopback addresses are taken; "::1" and any address outside 127.x.y.z give an error.
  if (!own || (*own >> 24) != 127) {
    error = "not a numeric loopback IPv4 address";
    return nullptr;
  }
  // The SearchSocket owns both descriptors from the moment they are stored, so every nullptr
  // return below closes whatever was opened.
  auto joined = std::make_unique<SearchSocket>();
  const Native heard = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  joined->heard_ = heard;
  const Native answering = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  joined->answering_ = answering;
  if (heard < 0 || answering < 0) {
    error = Failed("socket");
    return nullptr;
  }
  // Several boxes of this machine hear every search, each a copy.
  const int on = 1;
  setsockopt(heard, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Only the receiving socket gets slices, because the responder's thread blocks in its Receive;
  // sends are given no timeout.
  SetSlices(heard);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(1900);
  group.sin_addr.s_addr = htonl(0xEFFFFFFAu);  // 239.255.255.250
  ip_mreq membership{};
  membership.imr_multiaddr = group.sin_addr;
  // Membership is on the loopback interface only, so this join does not hear searches from other
  // interfaces.
  membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // The port stays 0, so bind picks a free one. Answers leave from the box's own address rather
  // than from the group's.
  from.sin_addr.s_addr = htonl(*own);
  // Binding to the group address itself, rather than to any address, keeps datagrams sent to other
  // destinations on port 1900 out of this socket.
  if (bind(heard, reinterpret_cast<const sockaddr*>(&group), sizeof group) != 0) {
    error = Failed("bind to the group");
  } else if (setsockopt(heard, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) !=
             0) {
    error = Failed("setsockopt");
  } else if (bind(answering, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
    error = Failed("bind to the box's address");
  } else {
    return joined;
  }
  return nullptr;
}

bool SearchSocket::Receive(std::string& bytes, std::uint32_t& fromAddress,
                           std::uint16_t& fromPort) const {
  // recvfrom cuts a datagram longer than 2048 bytes to that length.
  char buffer[2048];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t count = recvfrom(FromHandle(heard_), buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
  // A timeout and an error both read as false, as does a sender that is not IPv4.
  if (count < 0 || from.sin_family != AF_INET) return false;
  bytes.assign(buffer, static_cast<std::size_t>(count));
  // The address is converted to host order, so Answer's `>> 24` check sees the first octet.
  fromAddress = ntohl(from.sin_addr.s_addr);
  fromPort = ntohs(from.sin_port);
  return true;
}

void SearchSocket::Answer(std::string_view bytes, std::uint32_t toAddress,
                          std::uint16_t toPort) const {
  // Any destination outside 127.x.y.z is dropped without a word. Each answer is one sendto, with
  // no retry.
  if ((toAddress >> 24) != 127) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(toPort);
  to.sin_addr.s_addr = htonl(toAddress);
  sendto(FromHandle(answering_), bytes.data(), bytes.size(), kSendFlags,
         reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace zapline::sim
