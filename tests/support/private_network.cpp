// Every process of the test binaries that link this file runs, when it can,
// in a network namespace of its own, whose loopback only its own peers and
// programs use. The peers' fixed ports (the box's 8060, SageX's 8080) and
// the device locks' names then never meet those of a test beside it, nor
// those of another checkout's tests on the same machine. Without the right
// to make one (not root) the tests share the machine's loopback, as they
// always could, and say so.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The namespace's loopback comes down: without it up nothing listens there.
bool LoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return up;
}

// Set in the environment once inside: the process's children (the
// programs, a test binary started again in a namespace made for it) keep
// the network they were given.
constexpr const char* kInside = "ZAPLINE_TESTS_PRIVATE_NETWORK";

const char* EnterPrivateNetwork() {
  if (const char* shared = std::getenv("ZAPLINE_TESTS_SHARED_NETWORK"); shared && *shared) {
    return "ZAPLINE_TESTS_SHARED_NETWORK is set";
  }
  if (::geteuid() != 0) return "not root";
  if (::unshare(CLONE_NEWNET) != 0) return std::strerror(errno);
  if (!LoopbackUp()) return "its loopback did not come up";
  ::setenv(kInside, "1", 1);
  return nullptr;
}

// Before main, while the process has a single thread, as unshare requires.
[[maybe_unused]] const bool kPrivate = [] {
  if (std::getenv(kInside) != nullptr) return true;
  const char* why = EnterPrivateNetwork();
  if (why == nullptr) return true;
  std::fprintf(stderr,
               "note: no network namespace of its own (%s): the tests use the machine's "
               "loopback, beside any other checkout's tests\n",
               why);
  return false;
}();

}  // namespace
