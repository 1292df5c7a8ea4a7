// The seam on Linux and other POSIX systems.
#include <fcntl.h>
#include <langinfo.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>
#include <locale.h>
#include <ctime>

#include "platform/platform.h"
#include "platform/system.h"

namespace zapline::platform {
namespace {

// Failures that the callers tell apart; every errno is mapped here, once.
// kDenied is refused for good: no right to create, replace or write.
enum class Failure { kNone, kNotFound, kExists, kDenied, kTimedOut, kInterrupted, kOther };

Failure FromErrno(int error) {
  switch (error) {
    case 0: return Failure::kNone;
    case ENOENT:
    case ENOTDIR: return Failure::kNotFound;
    case EEXIST:
    case EADDRINUSE: return Failure::kExists;
    case EACCES:
    case EPERM:
    case EROFS: return Failure::kDenied;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT: return Failure::kTimedOut;
    case EINTR: return Failure::kInterrupted;
    default: return Failure::kOther;
  }
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  bool Close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (FromErrno(errno) == Failure::kInterrupted) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// New files are never writable by group or others, whatever the umask.
constexpr mode_t kNewFileMode = 0644;

// What another user put in the folder cannot point a run as root at any
// file: only a name of the running user's or root's is trusted that far.
bool Trusted(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// A plain file of several names that neither this user nor root owns: it
// may stand here by a hard link that another user made to a file of theirs,
// or of anyone's, so it is never written through this name.
bool ForeignHardLink(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink > 1 && !Trusted(info.st_uid);
}

// Whether an account beside this user and root may add or remove names in
// `folder` ("" for the working directory); true when it cannot be told.
bool OthersMayChange(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0) return true;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !Trusted(info.st_uid);
}

// Opens without waiting: a FIFO would block a plain open until someone
// opened its other end. Follows no link at the end of `path`: the caller
// resolves links first (Resolve). Refuses anything that is not a plain
// file, and, for writing, a foreign hard link (EACCES), each asked of the
// descriptor, so that nothing put under the name meanwhile slips through.
// Makes the descriptor blocking again for the writes that follow.
Descriptor OpenRegular(const std::string& path, int flags, mode_t mode = 0) {
  Descriptor fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd.valid()) return fd;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    errno = EINVAL;
    return Descriptor();
  }
  if ((flags & O_ACCMODE) != O_RDONLY && ForeignHardLink(info)) {
    errno = EACCES;
    return Descriptor();
  }
  return fd;
}

std::uint64_t MonotonicNowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void PauseMs(unsigned ms) {
  timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&wait, &wait) != 0 && FromErrno(errno) == Failure::kInterrupted) {
  }
}

FileResult ResultFrom(Failure failure) {
  switch (failure) {
    case Failure::kNone: return FileResult::kDone;
    case Failure::kExists: return FileResult::kExists;
    case Failure::kDenied: return FileResult::kDenied;
    case Failure::kNotFound: return FileResult::kNotFound;
    default: return FileResult::kFailed;
  }
}

FileResult LastResult() { return ResultFrom(FromErrno(errno)); }

// What a name comes to once its symbolic links are followed.
struct Resolved {
  std::string path;      // the last link's target, or the name itself
  bool refused = false;  // a link another user owns, or a loop of links
  bool exists = false;
  struct stat info {};  // of the final name's entry
};

// The system's own limits: links followed for one path (MAXSYMLINKS), and
// the bytes of a path (PATH_MAX).
constexpr int kMaxLinks = 40;
constexpr std::size_t kMaxPath = 4096;

// Looks at the entry `path` names without following a link there: `info`
// is its own; `target` is what it links to, when it is a link. Read from
// one opened entry where the system has O_PATH, so that the owner and the
// target belong to the same link whatever takes the name meanwhile.
bool LookAt(const std::string& path, struct stat& info, std::string& target) {
  target.assign(kMaxPath, '\0');
  ssize_t length = -1;
#ifdef O_PATH
  const Descriptor entry(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry.valid() || ::fstat(entry.get(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode)) length = ::readlinkat(entry.get(), "", target.data(), target.size());
#else
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode)) length = ::readlink(path.c_str(), target.data(), target.size());
#endif
  target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return true;
}

// Follows the symbolic links of `path`, link by link. Only a link that the
// running user or root owns is followed (Trusted). The final name is then
// opened with O_NOFOLLOW, and what is opened asked again (OpenRegular), so
// that no link or file put there meanwhile is taken for what was seen.
Resolved Resolve(const std::string& path) {
  Resolved resolved;
  resolved.path = path;
  std::string target;
  // kMaxLinks links are followed; the name after the last is looked at too.
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    if (!LookAt(resolved.path, resolved.info, target)) return resolved;
    if (!S_ISLNK(resolved.info.st_mode)) {
      resolved.exists = true;
      return resolved;
    }
    if (!Trusted(resolved.info.st_uid) || target.empty()) break;
    resolved.path = target.front() == '/'
                        ? target
                        : std::string(FolderPart(resolved.path, PathSeparators())) + target;
  }
  resolved.refused = true;
  resolved.exists = true;
  return resolved;
}

class PosixLog : public LogWriter {
 public:
  explicit PosixLog(int fd) : fd_(fd) {}
  bool Write(std::string_view bytes) override { return WriteAll(fd_.get(), bytes); }

 private:
  Descriptor fd_;  // closing it releases the lock
};

class PosixConnection : public TcpConnection {
 public:
  explicit PosixConnection(int fd) : fd_(fd) {}

  bool SendAll(std::string_view bytes) override {
    // A request of one segment leaves in one piece whatever Nagle says; a
    // longer one must not have its last piece held back for an ACK.
    if (bytes.size() > kOneSegment) {
      const int on = 1;
      ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (FromErrno(errno) == Failure::kInterrupted) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // A blocking receive under the socket's own time limit: one system call a
  // piece, where a wait and then a read would take two.
  ReceiveStatus Receive(char* buffer, std::size_t capacity, int waitMs,
                        std::size_t& received) override {
    const std::uint64_t deadline =
        MonotonicNowMs() + static_cast<std::uint64_t>(std::max(waitMs, 0));
    int remaining = waitMs;
    for (;;) {
      if (remaining > 0 && remaining != limitMs_) {
        const timeval limit{remaining / 1000, (remaining % 1000) * 1000};
        if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
          return ReceiveStatus::kFailed;
        limitMs_ = remaining;
      }
      // A wait of 0 takes only what has arrived already.
      const ssize_t count = ::recv(fd_.get(), buffer, capacity, remaining > 0 ? 0 : MSG_DONTWAIT);
      if (count > 0) {
        received = static_cast<std::size_t>(count);
        return ReceiveStatus::kData;
      }
      if (count == 0) return ReceiveStatus::kClosed;
      switch (FromErrno(errno)) {
        case Failure::kTimedOut: return ReceiveStatus::kTimedOut;
        case Failure::kInterrupted: {
          const std::uint64_t now = MonotonicNowMs();
          if (now >= deadline) return ReceiveStatus::kTimedOut;
          remaining = static_cast<int>(deadline - now);
          continue;
        }
        default: return ReceiveStatus::kFailed;
      }
    }
  }

 private:
  // A full Ethernet segment's payload, less room for options.
  static constexpr std::size_t kOneSegment = 1400;

  int limitMs_ = 0;  // the socket's receive limit; 0: none set yet
  Descriptor fd_;
};

class PosixDatagramSocket : public DatagramSocket {
 public:
  explicit PosixDatagramSocket(Descriptor fd) : fd_(std::move(fd)) {}

  bool SendTo(const std::string& address, const std::string& port,
              std::string_view bytes) override {
    const AddressList target = ResolveNumericUdp(address, port);
    if (!target) return false;
    if (::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, target->ai_addr,
                 target->ai_addrlen) >= 0)
      return true;
    lastError_ = errno;
    return false;
  }

  int LastError() const override { return lastError_; }

  ReceiveStatus Receive(std::size_t mostBytes, unsigned waitMs, Datagram& datagram) override {
    const std::uint64_t deadline = MonotonicNowMs() + waitMs;
    std::string buffer(mostBytes, '\0');
    for (;;) {
      const std::uint64_t now = MonotonicNowMs();
      const std::uint64_t left = deadline > now ? deadline - now : 0;
      pollfd entry{fd_.get(), POLLIN, 0};
      const int ready =
          ::poll(&entry, 1, static_cast<int>(std::min<std::uint64_t>(left, kMostPollMs)));
      if (ready < 0 && FromErrno(errno) == Failure::kInterrupted) continue;
      if (ready < 0) {
        lastError_ = errno;
        return ReceiveStatus::kFailed;
      }
      if (ready == 0) {
        if (left > kMostPollMs) continue;
        return ReceiveStatus::kTimedOut;
      }
      sockaddr_in from{};
      socklen_t length = sizeof from;
      // Longer datagrams arrive cut at the buffer, which the reader of
      // answers judges.
      const ssize_t count = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &length);
      if (count < 0) {
        const Failure failure = FromErrno(errno);
        if (failure == Failure::kInterrupted || failure == Failure::kTimedOut) continue;
        lastError_ = errno;
        return ReceiveStatus::kFailed;
      }
      char name[INET_ADDRSTRLEN] = {};
      // A sender that is no IPv4 address could not be asked anything.
      if (from.sin_family != AF_INET ||
          ::inet_ntop(AF_INET, &from.sin_addr, name, sizeof name) == nullptr)
        continue;
      datagram = {name, buffer.substr(0, static_cast<std::size_t>(count))};
      return ReceiveStatus::kData;
    }
  }

 private:
  // poll() takes an int of milliseconds.
  static constexpr std::uint64_t kMostPollMs = 1u << 30;

  Descriptor fd_;
  int lastError_ = 0;
};

// A lock on one byte of the lock file, owned by the open file itself (not
// the process, where the system has such locks), so that closing the
// descriptor, or the process ending however it ends, frees it.
class PosixLock : public HeldLock {
 public:
  explicit PosixLock(Descriptor fd) : fd_(std::move(fd)) {}

 private:
  Descriptor fd_;
};

#ifdef F_OFD_SETLK
constexpr int kSetLockCommand = F_OFD_SETLK;
#else
constexpr int kSetLockCommand = F_SETLK;
#endif

class PosixPlatform : public SystemPlatform {
 public:
  std::optional<std::string> RawCommandLine() override { return std::nullopt; }

  std::string ExecutablePath() override {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0) return {};
    path.resize(static_cast<std::size_t>(length));
    return path;
  }

  std::uint32_t ProcessId() override { return static_cast<std::uint32_t>(::getpid()); }

  std::uint64_t MonotonicMs() override { return MonotonicNowMs(); }

  bool FileExists(const std::string& path) override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  }

  std::int64_t DirectoryEntrySize(const std::string& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
  }

  std::unique_ptr<LogWriter> OpenLog(const std::string& path, bool startAfresh) override {
    const Resolved log = Resolve(path);
    if (log.refused) return nullptr;
    // A FIFO without a reader refuses at once (ENXIO); one with a reader is
    // refused as no plain file.
    Descriptor fd = OpenRegular(log.path, O_WRONLY | O_CREAT | O_APPEND, kNewFileMode);
    if (!fd.valid()) return nullptr;
    // A file of several names, in a folder where others may make names, may
    // stand there by a hard link they made to a file of root's or of this
    // user's: the lines would be appended to that file.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 ||
        (info.st_nlink != 1 &&
         OthersMayChange(std::string(FolderPart(log.path, PathSeparators())))))
      return nullptr;
    // No lock on the log itself: anyone who may read it could take one and
    // silence every run. The runs take theirs in the lock file, and each
    // line goes out in one appending write.
    if (startAfresh && ::ftruncate(fd.get(), 0) != 0) return nullptr;
    return std::make_unique<PosixLog>(fd.release());
  }

  LockTry TryLock(const LockFile& lock, std::unique_ptr<HeldLock>& held) override {
    // Non-blocking: a FIFO put there would block a plain open.
    Descriptor fd(
        ::open(lock.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd.valid()) return LockTry::kUnusable;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)
      return LockTry::kUnusable;
    struct stat like {};
    const bool hasLike = ::stat(lock.like.c_str(), &like) == 0;
    // Root's runs and those of the account that owns the settings meet at
    // one file: a file root made goes to that account.
    if (hasLike && ::geteuid() == 0 && info.st_uid == 0 &&
        (like.st_uid != 0 || like.st_gid != info.st_gid)) {
      if (::fchown(fd.get(), like.st_uid, like.st_gid) != 0 || ::fstat(fd.get(), &info) != 0)
        return LockTry::kUnusable;
    }
    const bool ownersFile = Trusted(info.st_uid) || (hasLike && info.st_uid == like.st_uid);
    if (!ownersFile || (info.st_mode & 077) != 0) return LockTry::kUnusable;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(lock.slot);
    range.l_len = 1;
    if (::fcntl(fd.get(), kSetLockCommand, &range) != 0) {
      const int error = errno;
      return error == EAGAIN || error == EACCES || error == EINTR ? LockTry::kHeld
                                                                  : LockTry::kUnusable;
    }
    held = std::make_unique<PosixLock>(std::move(fd));
    return LockTry::kTaken;
  }

  std::unique_ptr<TcpConnection> Connect(const std::string& host, const std::string& port,
                                         unsigned limitMs) override {
    const AddressList addresses = ResolveTcp(host, port);
    // One limit for all the addresses: a box that takes no connection,
    // its queue full or its packets dropped, holds a run no longer.
    const std::uint64_t deadline = MonotonicNowMs() + limitMs;
    std::unique_ptr<TcpConnection> connection;
    for (const addrinfo* address = addresses.get(); address != nullptr && !connection;
         address = address->ai_next) {
      Descriptor fd(::socket(address->ai_family,
                             address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                             address->ai_protocol));
      if (!fd.valid()) continue;
      if (::connect(fd.get(), address->ai_addr, address->ai_addrlen) != 0) {
        if (errno != EINPROGRESS && FromErrno(errno) != Failure::kInterrupted) continue;
        pollfd entry{fd.get(), POLLOUT, 0};
        int ready = 0;
        for (;;) {
          const std::uint64_t now = MonotonicNowMs();
          if (now >= deadline) break;
          ready = ::poll(&entry, 1, static_cast<int>(deadline - now));
          if (ready >= 0 || FromErrno(errno) != Failure::kInterrupted) break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (ready <= 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
            error != 0)
          continue;
      }
      // The receives wait under the socket's own time limit (PosixConnection).
      if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) continue;
      connection = std::make_unique<PosixConnection>(fd.release());
    }
    return connection;
  }

  std::unique_ptr<DatagramSocket> OpenDatagramSocket(const std::string& toward) override {
    Descriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!fd.valid()) return nullptr;
    const int hops = kSearchHops;
    ::setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops);
    if (!toward.empty()) {
      // The interface of the route to `toward`: a connected datagram socket
      // sends nothing, and its own address names that interface.
      const AddressList route = ResolveNumericUdp(toward, kRouteProbePort);
      if (!route) return nullptr;
      const Descriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
      sockaddr_in local{};
      socklen_t length = sizeof local;
      if (!probe.valid() || ::connect(probe.get(), route->ai_addr, route->ai_addrlen) != 0 ||
          ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
          ::setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr,
                       sizeof local.sin_addr) != 0) {
        return nullptr;
      }
    }
    return std::make_unique<PosixDatagramSocket>(std::move(fd));
  }

  LocalTime Now() override {
    // The precise clock: time() reads a coarse one that can still name the
    // second before.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    localtime_r(&now.tv_sec, &parts);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                     parts.tm_min,         parts.tm_sec,     parts.tm_wday};
  }

  void SleepMs(unsigned ms) override { PauseMs(ms); }

  bool WriteStdout(std::string_view bytes) override { return WriteAll(STDOUT_FILENO, bytes); }

  ReadStatus ReadWholeFile(const std::string& path, std::string& contents) override {
    contents.clear();
    const Resolved file = Resolve(path);
    if (file.refused) return ReadStatus::kFailed;
    // A FIFO, a device or a directory holds no settings: reading one could
    // wait for ever or never end.
    Descriptor fd = OpenRegular(file.path, O_RDONLY);
    if (!fd.valid()) {
      return FromErrno(errno) == Failure::kNotFound ? ReadStatus::kNotFound : ReadStatus::kFailed;
    }
    char buffer[16384];
    for (;;) {
      const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
      if (count == 0) return ReadStatus::kOk;
      if (count < 0) {
        if (FromErrno(errno) == Failure::kInterrupted) continue;
        contents.clear();
        return ReadStatus::kFailed;
      }
      contents.append(buffer, static_cast<std::size_t>(count));
    }
  }

  FileFacts InspectFile(const std::string& path) override {
    // The file replaced is the last link's target, and its temporary file
    // lies beside that target, on its file system.
    const Resolved file = Resolve(path);
    FileFacts facts;
    facts.path = file.path;
    facts.exists = file.exists;
    if (!file.exists) {
      const std::string folder(FolderPart(facts.path, PathSeparators()));
      facts.folderTakesNewFile = ::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(),
                                             W_OK | X_OK, AT_EACCESS) == 0;
      return facts;
    }
    // A refused link: nothing to replace.
    facts.foreign = file.refused || ForeignHardLink(file.info);
    if (file.refused) return facts;
    const struct stat& info = file.info;
    facts.regular = S_ISREG(info.st_mode);
    facts.mode = info.st_mode & 07777;
    facts.owner = info.st_uid;
    facts.group = info.st_gid;
    // No write permission for anyone is the user's "leave it", even for
    // root; otherwise whatever this process may not write.
    facts.readOnly = (info.st_mode & 0222) == 0 ||
                     (::faccessat(AT_FDCWD, facts.path.c_str(), W_OK, AT_EACCESS) != 0 &&
                      FromErrno(errno) == Failure::kDenied);
    // A new file would belong to us, or would split the hard links.
    const uid_t self = ::geteuid();
    facts.inPlaceOnly = info.st_nlink > 1 || (self != 0 && info.st_uid != self);
    return facts;
  }

  FileResult WriteNewFile(const std::string& path, std::string_view bytes,
                          const FileFacts& like) override {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         like.exists ? 0600 : kNewFileMode));
    if (!fd.valid()) return LastResult();
    FileResult result = FileResult::kDone;
    if (like.exists) {
      // Owner and group first: changing them may clear the mode's set-id bits.
      struct stat mine {};
      const bool known = ::fstat(fd.get(), &mine) == 0;
      if (known && (mine.st_uid != like.owner || mine.st_gid != like.group) &&
          ::fchown(fd.get(), like.owner, like.group) != 0) {
        result = FileResult::kDenied;  // only a rewrite in place keeps them
      } else if (!known || ::fchmod(fd.get(), static_cast<mode_t>(like.mode)) != 0) {
        result = FileResult::kFailed;
      }
    }
    if (result == FileResult::kDone && (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0))
      result = FileResult::kFailed;
    if (!fd.Close() && result == FileResult::kDone) result = FileResult::kFailed;
    if (result != FileResult::kDone) ::unlink(path.c_str());
    return result;
  }

  // The new file carries the old one's mode, owner and group already
  // (WriteNewFile), so a rename keeps them.
  FileResult ReplaceExistingFile(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? FileResult::kDone : LastResult();
  }

  // rename() would replace a file that came meanwhile, which is what the
  // rule does then in any case.
  FileResult MoveNewFile(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? FileResult::kDone : LastResult();
  }

  FileResult RewriteFile(const std::string& path, std::string_view bytes) override {
    Descriptor fd = OpenRegular(path, O_WRONLY);
    if (!fd.valid()) return LastResult();
    if (!WriteAll(fd.get(), bytes) ||
        ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd.get()) != 0)
      return FileResult::kFailed;
    return fd.Close() ? FileResult::kDone : FileResult::kFailed;
  }

  void RemoveFile(const std::string& path) override { ::unlink(path.c_str()); }

  std::vector<FolderEntry> ListFolder(const std::string& folder) override {
    std::vector<FolderEntry> entries;
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr) return entries;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
      struct stat info {};
      if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      entries.push_back(FolderEntry{entry->d_name, S_ISREG(info.st_mode),
                                    static_cast<std::int64_t>(now - info.st_mtime)});
    }
    ::closedir(listing);
    return entries;
  }

  AccessFacts InspectAccess(const std::string& path) override {
    AccessFacts facts;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return facts;
    facts.exists = true;
    facts.hasMode = true;
    facts.owner = info.st_uid;
    facts.mode = info.st_mode & 07777;
    facts.ownerIsThisUser = info.st_uid == ::geteuid();
    facts.mayReadAndRun = ::faccessat(AT_FDCWD, path.c_str(), R_OK | X_OK, AT_EACCESS) == 0;
    return facts;
  }

  KeyAccess OpenKeyFully(const std::string&, bool) override { return KeyAccess::kNoRegistry; }

  bool WriteStderr(std::string_view bytes) override { return WriteAll(STDERR_FILENO, bytes); }
};

}  // namespace

RegionalSettings RegionalSettingsOfLocale(const char* name) {
  RegionalSettings settings;
  settings.dateSeparator = "/";
  settings.timeSeparator = ":";
  // A locale object of its own, so that the process's global locale, and
  // with it every other formatting, stays "C".
  const locale_t locale = ::newlocale(LC_TIME_MASK, name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return settings;
  static const nl_item kDays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
  for (int i = 0; i < 7; ++i) {
    const char* day = ::nl_langinfo_l(kDays[i], locale);
    if (day != nullptr) settings.dayNames[i] = day;
  }
  ::freelocale(locale);
  return settings;
}

RegionalSettings ReadSystemRegionalSettings() { return RegionalSettingsOfLocale(""); }

namespace {

// Whether the environment entry `entry` ("NAME=value") is one by which the
// C library loads code or data from where it says: at the start of a
// program, and at each name look-up, which in a static program loads the
// system's name-service modules. The library ignores these in a
// set-user-ID program; a program that root runs must do so itself.
bool LoadsFromWhereItSays(std::string_view entry) {
  static constexpr std::string_view kNames[] = {
      "GCONV_PATH=",       "GETCONF_DIR=",  "HOSTALIASES=", "LOCALDOMAIN=",
      "LOCPATH=",          "MALLOC_TRACE=", "NIS_PATH=",    "NLSPATH=",
      "RESOLV_HOST_CONF=", "RES_OPTIONS=",  "TZDIR="};
  if (entry.starts_with("LD_")) return true;
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](std::string_view name) { return entry.starts_with(name); });
}

#ifdef __linux__
// Names the descriptor that a start again leaves open to the program
// started: proof that it was, which no variable alone could forge.
constexpr const char* kStartedAgain = "ZAPLINE_STARTED_AGAIN";
constexpr const char* kStartMark = "zapline-started-again";

// Whether this process is the program started again by itself; the mark
// goes either way.
bool StartedAgain() {
  const char* value = ::getenv(kStartedAgain);
  if (value == nullptr) return false;
  const long fd = std::strtol(value, nullptr, 10);
  ::unsetenv(kStartedAgain);
  if (fd <= 2 || fd > 1 << 20) return false;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[64] = {};
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  const std::string mark = std::string("/memfd:") + kStartMark;
  if (length <= 0 || !std::string_view(target, static_cast<std::size_t>(length)).starts_with(mark))
    return false;
  ::close(static_cast<int>(fd));
  return true;
}
#endif

// As root, with any of those set, starts the program again without them:
// the library read them before main, so removing them now would be too
// late. Where it cannot start again (no /proc), or where what runs it puts
// them back (valgrind), they go for what follows.
void StartAgainWithoutLoadingVariables() {
  if (::geteuid() != 0) return;
#ifdef __linux__
  const bool again = StartedAgain();
#endif
  std::vector<char*> kept;
  std::vector<std::string> dropped;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (LoadsFromWhereItSays(text)) {
      dropped.emplace_back(text.substr(0, text.find('=')));
    } else {
      kept.push_back(*entry);
    }
  }
  if (dropped.empty()) return;
#ifdef __linux__
  const int mark = again ? -1 : ::memfd_create(kStartMark, 0);
  if (mark >= 0) {
    std::string arguments;
    if (const Descriptor fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC)); fd.valid()) {
      char buffer[4096];
      for (ssize_t count = 0; (count = ::read(fd.get(), buffer, sizeof buffer)) > 0;) {
        arguments.append(buffer, static_cast<std::size_t>(count));
      }
    }
    std::vector<char*> argv;
    // Each argument ends in a NUL byte; an empty one is a NUL alone.
    if (!arguments.empty() && arguments.back() != '\0') arguments.push_back('\0');
    for (std::size_t at = 0; at < arguments.size(); at = arguments.find('\0', at) + 1) {
      argv.push_back(arguments.data() + at);
    }
    argv.push_back(nullptr);
    std::string marked = std::string(kStartedAgain) + "=" + std::to_string(mark);
    kept.push_back(marked.data());
    kept.push_back(nullptr);
    // The program's own path, as the settings and the log go by it: under
    // valgrind /proc/self/exe itself is valgrind's.
    const std::string self = System().ExecutablePath();
    if (argv.size() > 1 && !self.empty()) ::execve(self.c_str(), argv.data(), kept.data());
    ::close(mark);
  }
#endif
  for (const std::string& name : dropped) ::unsetenv(name.c_str());
}

}  // namespace

void Startup() {
  StartAgainWithoutLoadingVariables();
  // A closed console must not end the run; failed writes are results.
  ::signal(SIGPIPE, SIG_IGN);
#ifdef __linux__
  // The key presses are paced by sleeps; the default slack of 50 us would
  // add to each of them.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  // The process holds the SageX password: no core dump may carry it.
  ::prctl(PR_SET_DUMPABLE, 0UL, 0UL, 0UL, 0UL);
#endif
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  System().Regional();
}

Platform& System() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace zapline::platform
