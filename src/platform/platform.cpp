// The parts of the seam that are the same on every system.
#include "platform/platform.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/system.h"

namespace zapline::platform {
namespace {
// Null means no replacement: Os() falls back to System(); only ScopedPlatform sets it.
Platform* current = nullptr;
}  // namespace

Platform& Os() { return current != nullptr ? *current : System(); }

// Keeping the previous pointer lets scopes nest: each destructor restores the one before, so they
// must end in reverse order.
ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(current) {
  current = &replacement;
}

ScopedPlatform::~ScopedPlatform() { current = previous_; }

// The separator is kept: "a/b/c.txt" with "/" gives "a/b/", and "c.txt" gives empty.
std::string_view FolderPart(std::string_view path, std::string_view separators) {
  const std::size_t last = path.find_last_of(separators);
  return last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
}

std::string_view PathSeparators() {
#ifdef _WIN32
  return "\\/:";
#else
  return "/";
#endif
}

Turn TakeLock(Platform& os, const LockFile& lock, unsigned waitMs) {
  Turn turn;
  const std::uint64_t start = os.MonotonicMs();
  // The elapsed time is checked after each try, so even a waitMs of 0 makes one try. With waitMs
  // 120 and sleeps of exactly 50 ms, tries at 0, 50, 100 and 150 ms end in kWaitedOut.
  for (bool first = true;; first = false) {
    const LockTry tried = os.TryLock(lock, turn.lock);
    turn.waitedMs = os.MonotonicMs() - start;
    if (tried == LockTry::kTaken) {
      turn.kind = first ? TurnKind::kAtOnce : TurnKind::kAfterWaiting;
      return turn;
    }
    if (tried == LockTry::kUnusable) {
      turn.kind = TurnKind::kUnusable;
      return turn;
    }
    if (turn.waitedMs >= waitMs) {
      turn.kind = TurnKind::kWaitedOut;
      return turn;
    }
    os.SleepMs(kLockRetryMs);
  }
}

const RegionalSettings& SystemPlatform::Regional() {
  // A function-local static: the settings are read on the first call only, and later calls return
  // that same object.
  static const RegionalSettings settings = ReadSystemRegionalSettings();
  return settings;
}

void AddressListDeleter::operator()(addrinfo* list) const {
  if (list != nullptr) freeaddrinfo(list);
}

// Either address family is accepted, and AI_NUMERICSERV requires a numeric port; any lookup
// failure yields an empty list.
AddressList ResolveTcp(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return nullptr;
  return AddressList(found);
}

// Only a numeric IPv4 address and port are taken, so no name lookup happens.
AddressList ResolveNumericUdp(const std::string& address, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.c_str(), port.c_str(), &hints, &found) != 0) return nullptr;
  return AddressList(found);
}

}  // namespace zapline::platform
