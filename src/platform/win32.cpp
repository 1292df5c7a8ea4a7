// The seam on Windows. Only the ANSI entry points are called, by their A
// names, so that no UNICODE setting changes what this file means.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/system.h"

namespace zapline::platform {
namespace {

// Failures that the callers tell apart; every Win32 and Winsock error code is
// mapped here, once. kBusy is another process holding a file for a moment:
// an overlapping run reading or replacing the settings. kNotReady is a
// non-blocking socket with nothing to give or no room to take.
enum class Failure { kNone, kNotFound, kExists, kBusy, kNotReady, kInterrupted, kOther };

Failure FromError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return Failure::kNone;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Failure::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return Failure::kExists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED: return Failure::kBusy;
    case WSAEWOULDBLOCK: return Failure::kNotReady;
    case WSAEINTR: return Failure::kInterrupted;
    default: return Failure::kOther;
  }
}

Failure LastFailure() { return FromError(GetLastError()); }
Failure LastSocketFailure() { return FromError(static_cast<DWORD>(WSAGetLastError())); }

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle == INVALID_HANDLE_VALUE || handle == nullptr || CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (valid()) FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

class Socket {
 public:
  explicit Socket(SOCKET socket = INVALID_SOCKET) : socket_(socket) {}
  ~Socket() {
    if (valid()) closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }
  bool valid() const { return socket_ != INVALID_SOCKET; }
  SOCKET release() {
    const SOCKET socket = socket_;
    socket_ = INVALID_SOCKET;
    return socket;
  }

 private:
  SOCKET socket_;
};

struct AddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// Win32 reserves attribute bit 0x8 for volume labels; the headers name no constant.
constexpr DWORD kVolumeLabel = 0x8;

// How long a file operation waits for an overlapping run to let go of the
// file, and how often it tries meanwhile.
constexpr ULONGLONG kBusyWaitMs = 2000;
constexpr DWORD kBusyRetryMs = 10;

// Runs `attempt` until it no longer fails with kBusy or the wait is over;
// gives its last result.
template <typename Attempt>
Failure RetryWhileBusy(Attempt attempt) {
  const ULONGLONG deadline = GetTickCount64() + kBusyWaitMs;
  for (;;) {
    const Failure failure = attempt();
    if (failure != Failure::kBusy || GetTickCount64() >= deadline) return failure;
    Sleep(kBusyRetryMs);
  }
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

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

class Event {
 public:
  Event() : event_(WSACreateEvent()) {}
  ~Event() {
    if (valid()) WSACloseEvent(event_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  WSAEVENT get() const { return event_; }
  bool valid() const { return event_ != WSA_INVALID_EVENT; }

 private:
  WSAEVENT event_;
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

  explicit Win32Connection(SOCKET socket) : socket_(socket) {}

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

class Win32Platform : public Platform {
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

  const RegionalSettings& Regional() override { return SystemRegionalSettings(); }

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
    if (!file.valid()) return nullptr;
    // Nobody else may write, so placing the position once keeps every write at the end.
    LARGE_INTEGER origin{};
    if (!SetFilePointerEx(file.get(), origin, nullptr, FILE_END)) return nullptr;
    return std::make_unique<Win32Log>(file.release());
  }

  std::unique_ptr<TcpConnection> Connect(const std::string& host,
                                         const std::string& port) override {
    if (!StartWinsock()) return nullptr;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return nullptr;
    const AddressList addresses(found);
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
      Socket socket(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
      if (!socket.valid()) continue;
      if (connect(socket.get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0)
        continue;
      const BOOL on = TRUE;
      setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
      return Win32Connection::Wrap(socket.release());
    }
    return nullptr;
  }

  LocalTime Now() override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth,  now.wDay,      now.wHour,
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
    const Failure failure = RetryWhileBusy([&] {
      file.reset(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file.valid()) return Failure::kNone;
      const Failure opening = LastFailure();
      // A directory refuses for good; waiting would not change that.
      return opening == Failure::kBusy && IsDirectory(path) ? Failure::kOther : opening;
    });
    if (failure == Failure::kNotFound) return ReadStatus::kNotFound;
    if (failure != Failure::kNone) return ReadStatus::kFailed;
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

  bool ReplaceWholeFile(const std::string& path, std::string_view contents) override {
    // The new content is complete and on disk before it takes the old
    // file's place, so a reader or a crash never meets half a file.
    static std::atomic<unsigned> counter{0};
    const std::string prefix = path + "." + std::to_string(GetCurrentProcessId()) + "-";
    std::string temporary;
    Handle file;
    // A temporary file left by a crashed run of the same process id is skipped.
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
      temporary = prefix + std::to_string(counter++) + ".tmp";
      file.reset(CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file.valid() && LastFailure() != Failure::kExists) return false;
    }
    if (!file.valid()) return false;
    const bool written = WriteAll(file.get(), contents) && FlushFileBuffers(file.get()) != 0;
    const bool closed = file.Close();
    // A run reading the file holds it for a moment and the replace is refused meanwhile.
    const bool moved =
        written && closed && RetryWhileBusy([&] {
          return MoveFileExA(temporary.c_str(), path.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                     ? Failure::kNone
                     : LastFailure();
        }) == Failure::kNone;
    if (!moved) DeleteFileA(temporary.c_str());
    return moved;
  }
};

}  // namespace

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
