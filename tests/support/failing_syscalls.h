// Fails chosen system calls of the calling thread, below the seam, where a
// faulty platform cannot reach: a disk that refuses a write or a flush, a
// rename the file system turns down, a close that reports a lost write, a
// signal that interrupts a receive, a connect or a pause. The calls are
// wrapped at link time (the linker's --wrap), so only the program's own
// calls pass here, and every call that no fault names goes through as it is.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace zapline::testing {

enum class Syscall {
  kWrite,
  kFsync,
  kFtruncate,
  kRename,
  kClose,
  kRecv,
  kConnect,
  kPoll,
  kNanosleep
};

// What a matching call does: fail, or end the process by SIGKILL (a run
// killed at that step) before the call is made or right after it.
enum class Then { kFail, kKillBefore, kKillAfter };

struct SyscallFault {
  Syscall call;
  int error;  // the errno the call fails with
  // Only a call on a file whose path contains this (a rename: either name;
  // a close: of a descriptor open for writing); empty: every call.
  std::string pathPart;
  unsigned times = 1;  // how many matching calls fail, one after another
  Then then = Then::kFail;
};

// Arms a fault for the calling thread; faults of other threads stay theirs.
void FailSyscall(SyscallFault fault);
// Ends every fault, count and pretended pause of the calling thread.
void ClearSyscallFaults();
// How many matching calls failed so far, of all the faults armed.
unsigned FailedSyscalls();

// While on, a pause of the calling thread returns at once, as if it had
// slept; each pause asked for is kept.
void PretendPauses(bool on);
std::vector<timespec> PausesAskedFor();

// Ends the faults of the calling thread at the end of a scope.
class SyscallFaults {
 public:
  SyscallFaults() { ClearSyscallFaults(); }
  ~SyscallFaults() { ClearSyscallFaults(); }
  SyscallFaults(const SyscallFaults&) = delete;
  SyscallFaults& operator=(const SyscallFaults&) = delete;
};

}  // namespace zapline::testing
