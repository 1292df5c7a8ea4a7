// Everything zapline asks of the operating system. Nothing above this folder
// includes a system header; posix.cpp and win32.cpp implement this file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zapline::platform {

// ---- Process -------------------------------------------------------------

// Start-up work of the process: sockets, console mode, and the one reading
// of the regional settings. Call once, before anything else here.
void Startup();

// The command line as one string where the system hands it over that way
// (Windows); nullopt where the arguments arrive already split.
std::optional<std::string> RawCommandLine();

// Full path of the running executable; empty when the system cannot say.
std::string ExecutablePath();

// ---- Clock and regional settings -----------------------------------------

struct LocalTime {
  int year = 0;
  int month = 0;      // 1..12
  int day = 0;        // 1..31
  int hour = 0;       // 0..23
  int minute = 0;
  int second = 0;
  int dayOfWeek = 0;  // 0 is Sunday
};

struct RegionalSettings {
  std::array<std::string, 7> dayNames;  // [0] is Sunday; empty where none given
  std::string dateSeparator;            // empty where none given
  std::string timeSeparator;
};

// The user's settings as read by Startup(); reads them now if it did not run.
const RegionalSettings& Regional();

// ---- Files ---------------------------------------------------------------

// Whether a file or directory of that name exists.
bool FileExists(const std::string& path);

// Size of the first directory entry that matches `path` and is neither
// hidden, nor a system file, nor a volume label; 0 when there is none.
// Looks the name up without opening the file.
std::int64_t DirectoryEntrySize(const std::string& path);

// A file open for writing by this process alone; others may read it.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual bool Write(std::string_view bytes) = 0;
};

// Opens `path` for writing: emptied when `startAfresh`, appended to
// otherwise, created when missing. Null when another process holds it, when
// it is a directory, or when it cannot be written. The sharing check comes
// before any truncation.
std::unique_ptr<LogWriter> OpenLog(const std::string& path, bool startAfresh);

enum class ReadStatus { kOk, kNotFound, kFailed };

// ---- TCP -----------------------------------------------------------------

enum class ReceiveStatus { kData, kClosed, kTimedOut, kFailed };

// A stream of bytes whose every receive waits a bounded time.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Receives at most `capacity` bytes, waiting at most `waitMs` for the
  // first of them; `received` is set when the status is kData.
  virtual ReceiveStatus Receive(char* buffer, std::size_t capacity, int waitMs,
                                std::size_t& received) = 0;
};

class TcpConnection : public ByteSource {
 public:
  virtual bool SendAll(std::string_view bytes) = 0;
};

// Resolves `host` and connects to the first of its addresses that accepts,
// on the numeric `port`. Null when no connection can be made.
std::unique_ptr<TcpConnection> Connect(const std::string& host,
                                       const std::string& port);

// ---- What tests substitute ------------------------------------------------

// The operations whose effects tests observe or control: the clock,
// sleeping, the console and the whole-file reads and writes of the settings.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual LocalTime Now() = 0;
  virtual void SleepMs(unsigned ms) = 0;
  // Writes raw bytes to standard output, with no line-end translation.
  virtual bool WriteStdout(std::string_view bytes) = 0;
  // Reads the whole file; others may read it meanwhile, nobody may write.
  virtual ReadStatus ReadWholeFile(const std::string& path,
                                   std::string& contents) = 0;
  // Replaces the whole file at once: readers see the old content or the
  // new, never a part; a failure leaves the old file as it was.
  virtual bool ReplaceWholeFile(const std::string& path,
                                std::string_view contents) = 0;
};

// The system's own implementation.
Platform& System();

// The implementation in use: System() unless a test put another in place.
Platform& Os();

// Puts `replacement` in place of the current implementation for its lifetime.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& replacement);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

// Forwards every call to System(), so that a test overrides just what it needs.
class PlatformWrapper : public Platform {
 public:
  LocalTime Now() override { return System().Now(); }
  void SleepMs(unsigned ms) override { System().SleepMs(ms); }
  bool WriteStdout(std::string_view bytes) override {
    return System().WriteStdout(bytes);
  }
  ReadStatus ReadWholeFile(const std::string& path,
                           std::string& contents) override {
    return System().ReadWholeFile(path, contents);
  }
  bool ReplaceWholeFile(const std::string& path,
                        std::string_view contents) override {
    return System().ReplaceWholeFile(path, contents);
  }
};

}  // namespace zapline::platform
