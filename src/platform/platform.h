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

// Start-up work of the process: sockets, console mode, timer slack, and the
// one reading of the regional settings. Call once, before anything else here.
void Startup();

// ---- Value types -----------------------------------------------------------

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

enum class ReadStatus { kOk, kNotFound, kFailed };

enum class ReceiveStatus { kData, kClosed, kTimedOut, kFailed };

// A file open for writing by this process alone; others may read it.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual bool Write(std::string_view bytes) = 0;
};

// A stream of bytes whose every receive waits a bounded time.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Receives at most `capacity` bytes, waiting at most `waitMs` for the
  // first of them (0: only what has arrived already); `received` is set
  // when the status is kData.
  virtual ReceiveStatus Receive(char* buffer, std::size_t capacity, int waitMs,
                                std::size_t& received) = 0;
};

class TcpConnection : public ByteSource {
 public:
  virtual bool SendAll(std::string_view bytes) = 0;
};

// ---- The interface ---------------------------------------------------------

// Everything the program asks of the operating system. Callers reach it
// through Os() only, so that a test can put another in place.
class Platform {
 public:
  virtual ~Platform() = default;

  // The command line as one string where the system hands it over that way
  // (Windows); nullopt where the arguments arrive already split.
  virtual std::optional<std::string> RawCommandLine() = 0;

  // Full path of the running executable; empty when the system cannot say.
  virtual std::string ExecutablePath() = 0;

  virtual LocalTime Now() = 0;

  // The user's regional settings, read once per process.
  virtual const RegionalSettings& Regional() = 0;

  virtual void SleepMs(unsigned ms) = 0;

  // Writes raw bytes to standard output, with no line-end translation.
  virtual bool WriteStdout(std::string_view bytes) = 0;

  // Whether a file or directory of that name exists.
  virtual bool FileExists(const std::string& path) = 0;

  // Size of the first directory entry that matches `path` and is neither
  // hidden, nor a system file, nor a volume label; 0 when there is none.
  // Looks the name up without opening the file.
  virtual std::int64_t DirectoryEntrySize(const std::string& path) = 0;

  // Opens `path` for writing: emptied when `startAfresh`, appended to
  // otherwise, created when missing. Null when another process holds it,
  // when it is no plain file (a directory, FIFO or device), or when it
  // cannot be written. Never waits. The sharing check comes before any
  // truncation.
  virtual std::unique_ptr<LogWriter> OpenLog(const std::string& path,
                                             bool startAfresh) = 0;

  // Reads the whole file; others may read it meanwhile, nobody may write.
  // kFailed, at once, for anything that is no plain file (a directory, a
  // FIFO, a device).
  virtual ReadStatus ReadWholeFile(const std::string& path,
                                   std::string& contents) = 0;

  // Replaces the whole file at once: readers see the old content or the
  // new, never a part; a failure leaves the old file as it was. A symbolic
  // link is followed and its target replaced; permission bits, owner and
  // group (POSIX) or hidden and system (Windows) stay. A read-only file, or
  // one that is no plain file, is left alone at once (false). Where the
  // folder takes no new file, the file is rewritten where it stands, which
  // is not atomic. See system.h for the rule.
  virtual bool ReplaceWholeFile(const std::string& path,
                                std::string_view contents) = 0;

  // Resolves `host` and connects to the first of its addresses that
  // accepts, on the numeric `port`. Null when no connection can be made.
  virtual std::unique_ptr<TcpConnection> Connect(const std::string& host,
                                                 const std::string& port) = 0;

  // ---- For the setup check ----

  // Writes raw bytes to standard error, with no line-end translation.
  virtual bool WriteStderr(std::string_view bytes) = 0;

  // Whether this process could store `path` now: an existing plain file
  // that it may open for writing (not read-only, not refused to this user),
  // or a missing one whose folder takes a new file. Changes nothing.
  virtual bool MayWriteFile(const std::string& path) = 0;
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

// Forwards every call to its target, System() unless told otherwise, so
// that a test overrides just what it needs.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target = System()) : target_(target) {}

  std::optional<std::string> RawCommandLine() override { return target_.RawCommandLine(); }
  std::string ExecutablePath() override { return target_.ExecutablePath(); }
  LocalTime Now() override { return target_.Now(); }
  const RegionalSettings& Regional() override { return target_.Regional(); }
  void SleepMs(unsigned ms) override { target_.SleepMs(ms); }
  bool WriteStdout(std::string_view bytes) override { return target_.WriteStdout(bytes); }
  bool FileExists(const std::string& path) override { return target_.FileExists(path); }
  std::int64_t DirectoryEntrySize(const std::string& path) override {
    return target_.DirectoryEntrySize(path);
  }
  std::unique_ptr<LogWriter> OpenLog(const std::string& path, bool startAfresh) override {
    return target_.OpenLog(path, startAfresh);
  }
  ReadStatus ReadWholeFile(const std::string& path, std::string& contents) override {
    return target_.ReadWholeFile(path, contents);
  }
  bool ReplaceWholeFile(const std::string& path, std::string_view contents) override {
    return target_.ReplaceWholeFile(path, contents);
  }
  std::unique_ptr<TcpConnection> Connect(const std::string& host,
                                         const std::string& port) override {
    return target_.Connect(host, port);
  }

  bool WriteStderr(std::string_view bytes) override { return target_.WriteStderr(bytes); }
  bool MayWriteFile(const std::string& path) override { return target_.MayWriteFile(path); }

 private:
  Platform& target_;
};

}  // namespace zapline::platform
