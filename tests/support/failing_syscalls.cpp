#include "support/failing_syscalls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

// The originals, as the linker names them under --wrap.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" {
ssize_t __real_write(int fd, const void* bytes, size_t count);
int __real_fsync(int fd);
int __real_ftruncate(int fd, off_t length);
int __real_rename(const char* from, const char* to);
int __real_close(int fd);
ssize_t __real_recv(int fd, void* buffer, size_t capacity, int flags);
int __real_connect(int fd, const sockaddr* address, socklen_t length);
int __real_poll(pollfd* entries, nfds_t count, int waitMs);
int __real_nanosleep(const timespec* wait, timespec* left);
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

namespace zapline::testing {
namespace {

struct State {
  std::vector<SyscallFault> faults;
  unsigned failed = 0;
  bool pretendPauses = false;
  bool killDue = false;
  std::vector<timespec> pauses;
};

State& Mine() {
  thread_local State state;
  return state;
}

std::string PathOf(int fd) {
  std::string path(4096, '\0');
  const ssize_t length =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size());
  path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return path;
}

// The errno to fail this call with, when a fault of the thread names it;
// that fault then has one failure less to give. A fault that kills before
// the call kills here; one that kills after it, in KillIfDue.
std::optional<int> Fault(Syscall call, const std::string& path = {},
                         const std::string& otherPath = {}) {
  State& state = Mine();
  for (SyscallFault& fault : state.faults) {
    if (fault.call != call || fault.times == 0) continue;
    if (!fault.pathPart.empty() && path.find(fault.pathPart) == std::string::npos &&
        otherPath.find(fault.pathPart) == std::string::npos)
      continue;
    --fault.times;
    ++state.failed;
    if (fault.then == Then::kKillBefore) ::raise(SIGKILL);
    if (fault.then == Then::kKillAfter) {
      state.killDue = true;
      return std::nullopt;
    }
    return fault.error;
  }
  return std::nullopt;
}

// After a call that a fault lets through to kill the process right after.
template <typename Result>
Result KillIfDue(Result result) {
  if (Mine().killDue) ::raise(SIGKILL);
  return result;
}

// Whether any fault of the thread waits for `call`: the path of a
// descriptor is looked up only then.
bool Armed(Syscall call) {
  for (const SyscallFault& fault : Mine().faults)
    if (fault.call == call && fault.times > 0) return true;
  return false;
}

std::optional<int> FaultOnDescriptor(Syscall call, int fd) {
  return Armed(call) ? Fault(call, PathOf(fd)) : std::nullopt;
}

}  // namespace

void FailSyscall(SyscallFault fault) { Mine().faults.push_back(std::move(fault)); }

void ClearSyscallFaults() { Mine() = State{}; }

unsigned FailedSyscalls() { return Mine().failed; }

void PretendPauses(bool on) { Mine().pretendPauses = on; }

std::vector<timespec> PausesAskedFor() { return Mine().pauses; }

}  // namespace zapline::testing

using zapline::testing::FaultOnDescriptor;
using zapline::testing::Syscall;

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" {

ssize_t __wrap_write(int fd, const void* bytes, size_t count) {
  if (const auto error = FaultOnDescriptor(Syscall::kWrite, fd)) {
    errno = *error;
    return -1;
  }
  return zapline::testing::KillIfDue(__real_write(fd, bytes, count));
}

int __wrap_fsync(int fd) {
  if (const auto error = FaultOnDescriptor(Syscall::kFsync, fd)) {
    errno = *error;
    return -1;
  }
  return zapline::testing::KillIfDue(__real_fsync(fd));
}

int __wrap_ftruncate(int fd, off_t length) {
  if (const auto error = FaultOnDescriptor(Syscall::kFtruncate, fd)) {
    errno = *error;
    return -1;
  }
  return zapline::testing::KillIfDue(__real_ftruncate(fd, length));
}

int __wrap_rename(const char* from, const char* to) {
  if (zapline::testing::Armed(Syscall::kRename)) {
    if (const auto error = zapline::testing::Fault(Syscall::kRename, from, to)) {
      errno = *error;
      return -1;
    }
  }
  return zapline::testing::KillIfDue(__real_rename(from, to));
}

// Linux frees the descriptor even when close reports an error (a write
// that the file system lost), so the failing close closes it too. Only a
// descriptor open for writing has writes to lose.
int __wrap_close(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  const bool writing = flags >= 0 && (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_RDONLY;
  const auto error = writing ? FaultOnDescriptor(Syscall::kClose, fd) : std::nullopt;
  const int result = zapline::testing::KillIfDue(__real_close(fd));
  if (!error) return result;
  errno = *error;
  return -1;
}

// A signal before any byte came: nothing was taken from the socket.
ssize_t __wrap_recv(int fd, void* buffer, size_t capacity, int flags) {
  if (const auto error = FaultOnDescriptor(Syscall::kRecv, fd)) {
    errno = *error;
    return -1;
  }
  return __real_recv(fd, buffer, capacity, flags);
}

// An interrupted connect goes on in the background: the connection is made
// all the same, and the call reports the interruption.
int __wrap_connect(int fd, const sockaddr* address, socklen_t length) {
  const auto error = zapline::testing::Armed(Syscall::kConnect)
                         ? zapline::testing::Fault(Syscall::kConnect)
                         : std::nullopt;
  const int result = __real_connect(fd, address, length);
  if (!error || result != 0) return result;
  errno = *error;
  return -1;
}

int __wrap_poll(pollfd* entries, nfds_t count, int waitMs) {
  if (zapline::testing::Armed(Syscall::kPoll)) {
    if (const auto error = zapline::testing::Fault(Syscall::kPoll)) {
      errno = *error;
      return -1;
    }
  }
  return __real_poll(entries, count, waitMs);
}

// An interrupted pause has slept half of what it was asked.
int __wrap_nanosleep(const timespec* wait, timespec* left) {
  zapline::testing::State& state = zapline::testing::Mine();
  if (state.pretendPauses) state.pauses.push_back(*wait);
  if (const auto error = zapline::testing::Fault(Syscall::kNanosleep)) {
    if (left != nullptr) {
      const long long total = wait->tv_sec * 1000000000LL + wait->tv_nsec;
      const long long rest = total - total / 2;
      *left = timespec{static_cast<time_t>(rest / 1000000000LL),
                       static_cast<long>(rest % 1000000000LL)};
    }
    errno = *error;
    return -1;
  }
  if (state.pretendPauses) return 0;
  return __real_nanosleep(wait, left);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
