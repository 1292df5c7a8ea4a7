// The seam on Windows. Only the ANSI entry points are called, by their A
// names, so that no UNICODE setting changes what this file means.
// The build defines WIN32_LEAN_AND_MEAN and NOMINMAX.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"

namespace zapline::platform {
namespace {

// Failures that the callers tell apart; every Win32 and Winsock error code is
// mapped here, once. kBusy is another process holding a file for a moment:
// an overlapping run reading or replacing the settings. kDenied may be for
// good (a read-only file, no right to it) or for a moment (a replace refused
// while a reader holds the file, a file being deleted); each caller asks
// further where that matters. kNotReady is a non-blocking socket with
// nothing to give or no room to take.
enum class Failure {
  kNone,
  kNotFound,
  kExists,
  kBusy,
  kDenied,
  kNotReady,
  kInterrupted,
  kTruncated,  // a datagram longer than the buffer, given cut
  kOther
};

Failure FromError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return Failure::kNone;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Failure::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return Failure::kExists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return Failure::kBusy;
    case ERROR_ACCESS_DENIED:
    case ERROR_UNABLE_TO_REMOVE_REPLACED: return Failure::kDenied;  // the old file stays
    case WSAEWOULDBLOCK: return Failure::kNotReady;
    case WSAEINTR: return Failure::kInterrupted;
    case WSAEMSGSIZE: return Failure::kTruncated;
    default: return Failure::kOther;
  }
}

Failure LastFailure() { return FromError(GetLastError()); }
Failure LastSocketFailure() { return FromError(static_cast<DWORD>(WSAGetLastError())); }

// Owns one system object of a kind that `Traits` describes: its type, the
// value that holds none, and how it is closed.
template <typename Traits>
class Owned {
 public:
  using Value = typename Traits::Value;
  explicit Owned(Value value = Traits::kNone) : value_(value) {}
  ~Owned() { Close(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Value get() const { return value_; }
  bool valid() const { return Traits::Valid(value_); }
  void reset(Value value) {
    Close();
    value_ = value;
  }
  Value release() {
    const Value value = value_;
    value_ = Traits::kNone;
    return value;
  }
  // Whether the system closed it, or there was nothing to close.
  bool Close() {
    const Value value = release();
    return !Traits::Valid(value) || Traits::Close(value);
  }

 private:
  Value value_;
};

struct FileTraits {
  using Value = HANDLE;
  static inline const HANDLE kNone = INVALID_HANDLE_VALUE;
  // Some calls give null for none, others INVALID_HANDLE_VALUE.
  static bool Valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static bool Close(HANDLE handle) { return CloseHandle(handle) != 0; }
};
using Handle = Owned<FileTraits>;

struct FindTraits {
  using Value = HANDLE;
  static inline const HANDLE kNone = INVALID_HANDLE_VALUE;
  static bool Valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE; }
  static bool Close(HANDLE handle) { return FindClose(handle) != 0; }
};
using FindHandle = Owned<FindTraits>;

struct SocketTraits {
  using Value = SOCKET;
  static constexpr SOCKET kNone = INVALID_SOCKET;
  static bool Valid(SOCKET socket) { return socket != INVALID_SOCKET; }
  static bool Close(SOCKET socket) { return closesocket(socket) == 0; }
};
using Socket = Owned<SocketTraits>;

struct EventTraits {
  using Value = WSAEVENT;
  static inline const WSAEVENT kNone = WSA_INVALID_EVENT;
  static bool Valid(WSAEVENT event) { return event != WSA_INVALID_EVENT; }
  static bool Close(WSAEVENT event) { return WSACloseEvent(event) != FALSE; }
};
using Event = Owned<EventTraits>;

// Win32 reserves attribute bit 0x8 for volume labels; the headers name no constant.
constexpr DWORD kVolumeLabel = 0x8;

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A disk file, not a pipe, console or other device (Wine opens a Unix FIFO
// or /dev/zero as one of those).
bool IsDiskFile(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

bool WriteAll(HANDLE handle, std::string_view bytes) {
  // Consoles refuse very large single writes on some versions of Windows.
  constexpr std::size_t kChunk = 32768;
  while (!bytes.empty()) {
    const DWORD size = static_cast<DWORD>(bytes.size() < kChunk ? bytes.size() : kChunk);
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), size, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// The locale value, or "" where the system gives none.
std::string LocaleValue(LCTYPE type) {
  const int size = GetLocaleInfoA(LOCALE_USER_DEFAULT, type, nullptr, 0);
  if (size <= 0) return {};
  std::string value(static_cast<std::size_t>(size), '\0');
  const int length = GetLocaleInfoA(LOCALE_USER_DEFAULT, type, value.data(), size);
  if (length <= 0) return {};
  value.resize(std::strlen(value.c_str()));
  return value;
}

bool StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

class Win32Log : public LogWriter {
 public:
  explicit Win32Log(HANDLE handle) : handle_(handle) {}
  // Straight to the file: a line is there for readers as soon as it is written.
  bool Write(std::string_view bytes) override { return WriteAll(handle_.get(), bytes); }

 private:
  Handle handle_;  // closing it lets the next run open the log
};

// A lock on one byte of the lock file, freed when its handle closes, as it
// does when the process ends however it ends.
class Win32Lock : public HeldLock {
 public:
  explicit Win32Lock(HANDLE file) : file_(file) {}

 private:
  Handle file_;
};

// The socket is non-blocking and signals an event; each receive waits on
// that event. select() would do on Windows, but under wine 8 select() over
// tens of thousands of short connections aborts the wineserver (an assertion
// in its poll code), and every program of the prefix with it.
class Win32Connection : public TcpConnection {
 public:
  // Null when the socket cannot be made to signal an event.
  static std::unique_ptr<TcpConnection> Wrap(SOCKET socket) {
    auto connection = std::unique_ptr<Win32Connection>(new Win32Connection(socket));
    if (!connection->ready_.valid() ||
        WSAEventSelect(connection->socket_.get(), connection->ready_.get(),
                       FD_READ | FD_WRITE | FD_CLOSE) != 0)
      return nullptr;
    return connection;
  }

  bool SendAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      const int size = bytes.size() < INT_MAX ? static_cast<int>(bytes.size()) : INT_MAX;
      const int sent = send(socket_.get(), bytes.data(), size, 0);
      if (sent != SOCKET_ERROR) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      switch (LastSocketFailure()) {
        case Failure::kInterrupted: continue;
        case Failure::kNotReady:  // the send buffer is full: FD_WRITE tells when it has room
          if (Wait(WSA_INFINITE) != Waited::kSignalled) return false;
          continue;
        default: return false;
      }
    }
    return true;
  }

  ReceiveStatus Receive(char* buffer, std::size_t capacity, int waitMs,
                        std::size_t& received) override {
    const ULONGLONG start = GetTickCount64();
    const int size = capacity < INT_MAX ? static_cast<int>(capacity) : INT_MAX;
    for (;;) {
      // Trying first and waiting after: data that arrived since the last
      // wait is taken at once, and a failed recv re-arms FD_READ.
      const int count = recv(socket_.get(), buffer, size, 0);
      if (count > 0) {
        received = static_cast<std::size_t>(count);
        return ReceiveStatus::kData;
      }
      if (count == 0) return ReceiveStatus::kClosed;
      switch (LastSocketFailure()) {
        case Failure::kInterrupted: continue;
        case Failure::kNotReady: break;
        default: return ReceiveStatus::kFailed;
      }
      DWORD remaining = WSA_INFINITE;
      if (waitMs >= 0) {
        const ULONGLONG spent = GetTickCount64() - start;
        if (spent >= static_cast<ULONGLONG>(waitMs)) return ReceiveStatus::kTimedOut;
        remaining = static_cast<DWORD>(static_cast<ULONGLONG>(waitMs) - spent);
      }
      switch (Wait(remaining)) {
        case Waited::kSignalled: continue;
        case Waited::kTimedOut: return ReceiveStatus::kTimedOut;
        case Waited::kFailed: return ReceiveStatus::kFailed;
      }
    }
  }

 private:
  enum class Waited { kSignalled, kTimedOut, kFailed };

  explicit Win32Connection(SOCKET socket) : ready_(WSACreateEvent()), socket_(socket) {}

  // Waits for any network event and resets the event object for the next wait.
  Waited Wait(DWORD ms) {
    const WSAEVENT event = ready_.get();
    const DWORD result = WSAWaitForMultipleEvents(1, &event, FALSE, ms, FALSE);
    if (result == WSA_WAIT_TIMEOUT) return Waited::kTimedOut;
    if (result != WSA_WAIT_EVENT_0) return Waited::kFailed;
    WSANETWORKEVENTS events{};
    return WSAEnumNetworkEvents(socket_.get(), ready_.get(), &events) == 0 ? Waited::kSignalled
                                                                           : Waited::kFailed;
  }

  Event ready_;
  Socket socket_;  // closed before the event it signals
};

// Connects the socket, made non-blocking by an event for the connection,
// by `deadline` (GetTickCount64); an event, not select(), as for the
// connections themselves. The socket stays non-blocking, signalling
// nothing, for Win32Connection::Wrap.
bool ConnectBefore(SOCKET socket, const addrinfo& address, ULONGLONG deadline) {
  const Event connected(WSACreateEvent());
  if (!connected.valid() || WSAEventSelect(socket, connected.get(), FD_CONNECT) != 0) return false;
  const auto made = [&] {
    if (connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return true;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    const ULONGLONG now = GetTickCount64();
    const WSAEVENT event = connected.get();
    if (now >= deadline ||
        WSAWaitForMultipleEvents(1, &event, FALSE, static_cast<DWORD>(deadline - now), FALSE) !=
            WSA_WAIT_EVENT_0)
      return false;
    WSANETWORKEVENTS events{};
    return WSAEnumNetworkEvents(socket, event, &events) == 0 &&
           (events.lNetworkEvents & FD_CONNECT) != 0 && events.iErrorCode[FD_CONNECT_BIT] == 0;
  }();
  return WSAEventSelect(socket, nullptr, 0) == 0 && made;
}

class Win32DatagramSocket : public DatagramSocket {
 public:
  explicit Win32DatagramSocket(SOCKET socket) : socket_(socket) {}

  bool SendTo(const std::string& address, const std::string& port,
              std::string_view bytes) override {
    const AddressList target = ResolveNumericUdp(address, port);
    if (!target) return false;
    if (sendto(socket_.get(), bytes.data(), static_cast<int>(bytes.size()), 0, target->ai_addr,
               static_cast<int>(target->ai_addrlen)) != SOCKET_ERROR)
      return true;
    lastError_ = WSAGetLastError();
    return false;
  }

  int LastError() const override { return lastError_; }

  ReceiveStatus Receive(std::size_t mostBytes, unsigned waitMs, Datagram& datagram) override {
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    std::string buffer(mostBytes < INT_MAX ? mostBytes : INT_MAX, '\0');
    for (;;) {
      const ULONGLONG now = GetTickCount64();
      const ULONGLONG left = deadline > now ? deadline - now : 0;
      // One socket for a few seconds: select() does, as it does not over
      // many short connections (see Win32Connection).
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(socket_.get(), &readable);
      timeval limit{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
      const int ready = select(0, &readable, nullptr, nullptr, &limit);
      if (ready == SOCKET_ERROR && LastSocketFailure() == Failure::kInterrupted) continue;
      if (ready == SOCKET_ERROR) {
        lastError_ = WSAGetLastError();
        return ReceiveStatus::kFailed;
      }
      if (ready == 0) return ReceiveStatus::kTimedOut;
      sockaddr_in from{};
      int length = sizeof from;
      const int count = recvfrom(socket_.get(), buffer.data(), static_cast<int>(buffer.size()), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
      // A datagram longer than the buffer arrives cut, which the reader of
      // answers judges; anything else ends the receive.
      if (count == SOCKET_ERROR && LastSocketFailure() != Failure::kTruncated) {
        lastError_ = WSAGetLastError();
        return ReceiveStatus::kFailed;
      }
      char name[NI_MAXHOST] = {};
      // A sender the system cannot name could not be asked anything.
      if (getnameinfo(reinterpret_cast<const sockaddr*>(&from), length, name, sizeof name, nullptr,
                      0, NI_NUMERICHOST) != 0)
        continue;
      datagram = {name, buffer.substr(0, count == SOCKET_ERROR ? buffer.size()
                                                               : static_cast<std::size_t>(count))};
      return ReceiveStatus::kData;
    }
  }

 private:
  Socket socket_;
  int lastError_ = 0;
};

// The final path of what `path` opens, links followed, without the "\\?\"
// that the system puts in front; empty when it cannot be told.
std::string FinalPath(const std::string& path) {
  const Handle file(CreateFileA(path.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return {};
  std::string final(MAX_PATH, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length =
        GetFinalPathNameByHandleA(file.get(), final.data(), static_cast<DWORD>(final.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < final.size()) {
      final.resize(length);
      if (final.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + final.substr(8);
      if (final.rfind("\\\\?\\", 0) == 0) return final.substr(4);
      return final;
    }
    final.assign(length + 1, '\0');
  }
  return {};
}

bool SameText(const std::string& a, const std::string& b) {
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                        b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

// The file that a replace of `path` must replace: the target when `path` is
// a symbolic link (which Wine does not mark as one), `path` itself otherwise,
// as given, so that it stays as short as it came.
std::string LinkTarget(const std::string& path) {
  const std::string final = FinalPath(path);
  if (final.empty()) return path;
  const std::string folder(FolderPart(path, PathSeparators()));
  std::string finalFolder = FinalPath(folder.empty() ? "." : folder);
  if (!finalFolder.empty() && finalFolder.back() != '\\') finalFolder += '\\';
  return SameText(final, finalFolder + path.substr(folder.size())) ? path : final;
}

FileResult ResultFrom(Failure failure) {
  switch (failure) {
    case Failure::kNone: return FileResult::kDone;
    case Failure::kExists: return FileResult::kExists;
    case Failure::kBusy: return FileResult::kBusy;
    case Failure::kDenied: return FileResult::kDenied;
    case Failure::kNotFound: return FileResult::kNotFound;
    default: return FileResult::kFailed;
  }
}

// What a new file keeps of the one it replaces. Archive is always set: the
// content changed, and backups go by that bit.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Opens `to` for deleting, as putting another file in its place does, and
// closes it again: kBusy while another process holds it open without
// sharing its deletion, as a run reading the settings does.
Failure OpenForDeleting(const std::string& to) {
  const Handle probe(CreateFileA(to.c_str(), DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return probe.valid() ? Failure::kNone : LastFailure();
}

// Windows refuses to put a file in the place of `to` with "access denied"
// both while a reader holds `to` and for good. Asks the file which.
FileResult BusyOrDenied(const std::string& to) {
  const DWORD attributes = GetFileAttributesA(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return FileResult::kDenied;
  switch (OpenForDeleting(to)) {
    case Failure::kNone:  // whoever held it let go meanwhile
    case Failure::kBusy: return FileResult::kBusy;
    default: return FileResult::kDenied;
  }
}

// What a new file takes of the one it stands in for: its owner, group and
// access list.
constexpr SECURITY_INFORMATION kKeptSecurity =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Gives the file at `to` the security of the file at `from`, as far as this
// process may set it: another owner than itself, or a group it is not in,
// needs a privilege it may lack, and then the owner, then the group, stay
// its own. False when not even the access list could be given.
bool TakeSecurity(const std::string& from, const std::string& to) {
  DWORD size = 0;
  GetFileSecurityA(from.c_str(), kKeptSecurity, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<char> descriptor(size);
  if (!GetFileSecurityA(from.c_str(), kKeptSecurity, descriptor.data(), size, &size)) return false;
  for (const SECURITY_INFORMATION what :
       {kKeptSecurity, kKeptSecurity & ~OWNER_SECURITY_INFORMATION,
        SECURITY_INFORMATION{DACL_SECURITY_INFORMATION}}) {
    if (SetFileSecurityA(to.c_str(), what, descriptor.data())) return true;
  }
  return false;
}

// Gives the file open as `file` the creation time of the file at `from`:
// to its users the file was only written again.
void TakeCreationTime(HANDLE file, const std::string& from) {
  const Handle old(CreateFileA(from.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  FILETIME created{};
  if (old.valid() && GetFileTime(old.get(), &created, nullptr, nullptr))
    SetFileTime(file, &created, nullptr, nullptr);
}

// Whether this process may write the existing file at `path`: its access
// list may refuse what the read-only attribute allows. Opening for writing
// changes nothing in the file; another process that holds it for a moment
// says nothing about the rights.
bool MayOpenForWriting(const std::string& path) {
  const Handle file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.valid() || LastFailure() != Failure::kDenied;
}

// Whether the folder of `path` lets this process make a file in it.
bool FolderTakesNewFile(const std::string& path) {
  const std::string folder(FolderPart(path, PathSeparators()));
  const Handle directory(CreateFileA(folder.empty() ? "." : folder.c_str(), FILE_ADD_FILE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return directory.valid();
}

// What the access list `dacl` allows `sid` itself, ACE by ACE as the
// system's own check goes: an earlier deny takes a right away for good.
// Only the ACEs naming that very group count; a null list allows all.
ACCESS_MASK AllowedTo(PACL dacl, PSID sid) {
  if (dacl == nullptr) return FILE_ALL_ACCESS;
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  ACCESS_MASK allowed = 0;
  ACCESS_MASK denied = 0;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* ace = nullptr;
    if (!GetAce(dacl, index, &ace)) break;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // An inherit-only entry is for the folder's children, not the folder.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE)
      continue;
    // Allowed and denied entries share their layout up to the SID.
    auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (!EqualSid(reinterpret_cast<PSID>(&entry->SidStart), sid)) continue;
    ACCESS_MASK mask = entry->Mask;
    MapGenericMask(&mask, &mapping);
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      allowed |= mask & ~denied;
    } else {
      denied |= mask & ~allowed;
    }
  }
  return allowed;
}

// What lets a group change a file or folder: its bytes, new files or
// folders in it, deleting it or its entries, its permissions, its owner.
constexpr ACCESS_MASK kChanging =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

// Opens `path` for reading and running, or a folder for listing and
// entering, and closes it again.
bool MayReadAndRun(const std::string& path, bool folder) {
  const Handle opened(CreateFileA(
      path.c_str(), folder ? FILE_LIST_DIRECTORY | FILE_TRAVERSE : GENERIC_READ | FILE_EXECUTE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr));
  return opened.valid();
}

class Win32Platform : public SystemPlatform {
 public:
  std::optional<std::string> RawCommandLine() override {
    const char* line = GetCommandLineA();
    return std::string(line != nullptr ? line : "");
  }

  std::string ExecutablePath() override {
    // The path may be longer than MAX_PATH; the call cuts it silently then.
    for (DWORD size = MAX_PATH; size <= 32768 * 4; size *= 2) {
      std::string path(size, '\0');
      const DWORD length = GetModuleFileNameA(nullptr, path.data(), size);
      if (length == 0) return {};
      if (length < size) {
        path.resize(length);
        return path;
      }
    }
    return {};
  }

  std::uint32_t ProcessId() override { return GetCurrentProcessId(); }

  std::uint64_t MonotonicMs() override { return GetTickCount64(); }

  bool FileExists(const std::string& path) override {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::int64_t DirectoryEntrySize(const std::string& path) override {
    WIN32_FIND_DATAA entry{};
    const FindHandle search(FindFirstFileA(path.c_str(), &entry));
    if (!search.valid()) return 0;
    constexpr DWORD kSkipped = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | kVolumeLabel;
    do {
      if ((entry.dwFileAttributes & kSkipped) == 0) {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) |
                                         entry.nFileSizeLow);
      }
    } while (FindNextFileA(search.get(), &entry));
    return 0;
  }

  std::unique_ptr<LogWriter> OpenLog(const std::string& path, bool startAfresh) override {
    // CreateFile checks the sharing before CREATE_ALWAYS truncates, so a log
    // that another run holds keeps its content.
    Handle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            startAfresh ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    if (!file.valid() || !IsDiskFile(file.get())) return nullptr;
    // Nobody else may write, so placing the position once keeps every write at the end.
    LARGE_INTEGER origin{};
    if (!SetFilePointerEx(file.get(), origin, nullptr, FILE_END)) return nullptr;
    return std::make_unique<Win32Log>(file.release());
  }

  // The file takes the access list of its folder, which the setup keeps
  // to SYSTEM and the administrators: no other account may open it.
  LockTry TryLock(const LockFile& lock, std::unique_ptr<HeldLock>& held) override {
    Handle file(CreateFileA(lock.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || !IsDiskFile(file.get())) return LockTry::kUnusable;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(lock.slot & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(lock.slot >> 32);
    if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at)) {
      return GetLastError() == ERROR_LOCK_VIOLATION ? LockTry::kHeld : LockTry::kUnusable;
    }
    held = std::make_unique<Win32Lock>(file.release());
    return LockTry::kTaken;
  }

  std::unique_ptr<TcpConnection> Connect(const std::string& host, const std::string& port,
                                         unsigned limitMs) override {
    if (!StartWinsock()) return nullptr;
    const AddressList addresses = ResolveTcp(host, port);
    // One limit for all the addresses: a box that takes no connection,
    // its queue full or its packets dropped, holds a run no longer.
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    for (const addrinfo* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
      Socket socket(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
      if (!socket.valid() || !ConnectBefore(socket.get(), *address, deadline)) continue;
      const BOOL on = TRUE;
      setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
      return Win32Connection::Wrap(socket.release());
    }
    return nullptr;
  }

  std::unique_ptr<DatagramSocket> OpenDatagramSocket(const std::string& toward) override {
    if (!StartWinsock()) return nullptr;
    Socket socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!socket.valid()) return nullptr;
    const DWORD hops = kSearchHops;
    setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&hops),
               sizeof hops);
    if (!toward.empty()) {
      // The interface of the route to `toward`: a connected datagram socket
      // sends nothing, and its own address names that interface.
      const AddressList route = ResolveNumericUdp(toward, kRouteProbePort);
      if (!route) return nullptr;
      const Socket probe(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
      sockaddr_in local{};
      int length = sizeof local;
      if (!probe.valid() ||
          connect(probe.get(), route->ai_addr, static_cast<int>(route->ai_addrlen)) != 0 ||
          getsockname(probe.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
          setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_IF,
                     reinterpret_cast<const char*>(&local.sin_addr), sizeof local.sin_addr) != 0) {
        return nullptr;
      }
    }
    return std::make_unique<Win32DatagramSocket>(socket.release());
  }

  LocalTime Now() override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalTime{now.wYear,   now.wMonth,  now.wDay,      now.wHour,
                     now.wMinute, now.wSecond, now.wDayOfWeek};
  }

  void SleepMs(unsigned ms) override { Sleep(ms); }

  bool WriteStdout(std::string_view bytes) override {
    // Asked for on every write, so that a redirection made after start-up holds.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE || output == nullptr) return false;
    return WriteAll(output, bytes);
  }

  ReadStatus ReadWholeFile(const std::string& path, std::string& contents) override {
    contents.clear();
    Handle file;
    const Failure failure = RetryWhileBusy(*this, Failure::kBusy, [&] {
      file.reset(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file.valid()) return Failure::kNone;
      const Failure opening = LastFailure();
      // A file being replaced or deleted refuses for a moment; a directory
      // refuses for good, and waiting would not change that.
      if (opening != Failure::kDenied) return opening;
      return IsDirectory(path) ? Failure::kOther : Failure::kBusy;
    });
    if (failure == Failure::kNotFound) return ReadStatus::kNotFound;
    // A pipe or device holds no settings: reading one could wait for ever
    // or never end.
    if (failure != Failure::kNone || !IsDiskFile(file.get())) return ReadStatus::kFailed;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
      contents.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[16384];
    for (;;) {
      DWORD count = 0;
      if (!ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr)) {
        contents.clear();
        return ReadStatus::kFailed;
      }
      if (count == 0) return ReadStatus::kOk;
      contents.append(buffer, count);
    }
  }

  FileFacts InspectFile(const std::string& path) override {
    FileFacts facts;
    facts.path = LinkTarget(path);
    const DWORD attributes = GetFileAttributesA(facts.path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // Wine gives no attributes for a Unix FIFO or device: there is
      // something, and it is no disk file.
      facts.exists = LastFailure() != Failure::kNotFound;
      if (!facts.exists) facts.folderTakesNewFile = FolderTakesNewFile(facts.path);
      return facts;
    }
    facts.exists = true;
    facts.regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    facts.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ||
                     (facts.regular && !MayOpenForWriting(facts.path));
    facts.mode = attributes;
    const Handle file(CreateFileA(facts.path.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    // A replace would split its hard links. None is foreign: the folder is
    // kept to SYSTEM and Administrators (the guide's setup), so no other
    // account can link a file of its choice into it.
    if (file.valid() && GetFileInformationByHandle(file.get(), &information))
      facts.inPlaceOnly = information.nNumberOfLinks > 1;
    return facts;
  }

  FileResult WriteNewFile(const std::string& path, std::string_view bytes,
                          const FileFacts& like) override {
    const DWORD attributes = like.exists ? (like.mode & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE
                                         : FILE_ATTRIBUTE_NORMAL;
    Handle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
    if (!file.valid()) {
      const Failure failure = LastFailure();
      // A name still held by a file being deleted is taken, not forbidden.
      if (failure == Failure::kDenied &&
          GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return FileResult::kExists;
      return ResultFrom(failure);
    }
    bool written = WriteAll(file.get(), bytes);
    if (written && like.exists) TakeCreationTime(file.get(), like.path);
    written = written && FlushFileBuffers(file.get()) != 0;
    if (!file.Close() || !written) {
      DeleteFileA(path.c_str());
      return FileResult::kFailed;
    }
    // Its security last, once the bytes are in: the old file's access list
    // may refuse this process writing. Where even the list cannot be
    // given, only a rewrite in place keeps it.
    if (like.exists && !TakeSecurity(like.path, path)) {
      DeleteFileA(path.c_str());
      return FileResult::kDenied;
    }
    return FileResult::kDone;
  }

  // One rename over the old file, so that at every moment the old file or
  // the new stands under the name; ReplaceFileA takes the old one away
  // first, and for a moment there is none. The new file carries the old
  // one's security, attributes and creation time already (WriteNewFile),
  // and a file keeps its own security when it moves within its volume.
  // Named streams stay behind with the old file.
  FileResult ReplaceExistingFile(const std::string& from, const std::string& to) override {
    switch (OpenForDeleting(to)) {
      case Failure::kBusy: return FileResult::kBusy;  // a reader holds it: the rename is refused
      case Failure::kNotFound: return FileResult::kNotFound;
      default: break;
    }
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return FileResult::kDone;
    const Failure failure = LastFailure();
    return failure == Failure::kDenied ? BusyOrDenied(to) : ResultFrom(failure);
  }

  FileResult MoveNewFile(const std::string& from, const std::string& to) override {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return FileResult::kDone;
    const Failure failure = LastFailure();
    return failure == Failure::kDenied ? BusyOrDenied(to) : ResultFrom(failure);
  }

  FileResult RewriteFile(const std::string& path, std::string_view bytes) override {
    // OPEN_EXISTING rather than TRUNCATE_EXISTING: the latter refuses a
    // hidden or system file.
    Handle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return ResultFrom(LastFailure());
    if (!IsDiskFile(file.get())) return FileResult::kDenied;
    if (!WriteAll(file.get(), bytes) || !SetEndOfFile(file.get()) || !FlushFileBuffers(file.get()))
      return FileResult::kFailed;
    return file.Close() ? FileResult::kDone : FileResult::kFailed;
  }

  void RemoveFile(const std::string& path) override { DeleteFileA(path.c_str()); }

  std::vector<FolderEntry> ListFolder(const std::string& folder) override {
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAA entry{};
    const FindHandle search(FindFirstFileA((folder + "*").c_str(), &entry));
    if (!search.valid()) return entries;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
      return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                       time.dwLowDateTime);
    };
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      constexpr DWORD kNotPlain =
          FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
      entries.push_back(FolderEntry{name, (entry.dwFileAttributes & kNotPlain) == 0,
                                    (ticks(now) - ticks(entry.ftLastWriteTime)) / 10000000});
    } while (FindNextFileA(search.get(), &entry));
    return entries;
  }

  AccessFacts InspectAccess(const std::string& path) override {
    AccessFacts facts;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return facts;
    facts.exists = true;
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.mayReadAndRun = MayReadAndRun(path, folder);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
      return facts;
    ReadBroadGroups(descriptor, facts);
    LocalFree(descriptor);
    return facts;
  }

  KeyAccess OpenKeyFully(const std::string& key, bool view32) override {
    HKEY opened = nullptr;
    const LONG result =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0,
                      KEY_ALL_ACCESS | (view32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY), &opened);
    switch (result) {
      case ERROR_SUCCESS: RegCloseKey(opened); return KeyAccess::kFull;
      case ERROR_ACCESS_DENIED: return KeyAccess::kDenied;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND: return KeyAccess::kMissing;
      default: return KeyAccess::kFailed;
    }
  }

  bool WriteStderr(std::string_view bytes) override {
    const HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
    if (output == INVALID_HANDLE_VALUE || output == nullptr) return false;
    return WriteAll(output, bytes);
  }
};

}  // namespace

void ReadBroadGroups(const void* descriptor, AccessFacts& facts) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // No access list at all, like a null one, allows everybody everything.
  if (!GetSecurityDescriptorDacl(const_cast<void*>(descriptor), &present, &dacl, &defaulted))
    return;
  if (!present) dacl = nullptr;
  // Named by their well-known SIDs, the same in every language.
  const struct {
    WELL_KNOWN_SID_TYPE type;
    const char* name;
  } groups[] = {{WinBuiltinUsersSid, "Users"},
                {WinAuthenticatedUserSid, "Authenticated Users"},
                {WinWorldSid, "Everyone"}};
  for (const auto& group : groups) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!CreateWellKnownSid(group.type, nullptr, sid, &size)) continue;
    const ACCESS_MASK allowed = AllowedTo(dacl, sid);
    if ((allowed & kChanging) != 0) facts.broadWriters.emplace_back(group.name);
    if ((allowed & FILE_READ_DATA) != 0) facts.broadReaders.emplace_back(group.name);
  }
}

RegionalSettings ReadSystemRegionalSettings() {
  RegionalSettings settings;
  // Windows counts the week from Monday (LOCALE_SABBREVDAYNAME1), we from Sunday.
  settings.dayNames[0] = LocaleValue(LOCALE_SABBREVDAYNAME7);
  for (int i = 1; i < 7; ++i)
    settings.dayNames[i] = LocaleValue(static_cast<LCTYPE>(LOCALE_SABBREVDAYNAME1 + (i - 1)));
  settings.dateSeparator = LocaleValue(LOCALE_SDATE);
  settings.timeSeparator = LocaleValue(LOCALE_STIME);
  return settings;
}

void Startup() {
  StartWinsock();
  System().Regional();
}

Platform& System() {
  static Win32Platform platform;
  return platform;
}

}  // namespace zapline::platform
