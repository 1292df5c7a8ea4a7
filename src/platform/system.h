// What the two system implementations share, and what their own tests reach.
// Included only inside this folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zapline::platform {

// The user's regional settings as the system gives them now; each system
// file defines it.
RegionalSettings ReadSystemRegionalSettings();

// ReadSystemRegionalSettings(), taken once per process.
const RegionalSettings& SystemRegionalSettings();

#ifndef _WIN32
// The regional settings of a named locale ("" for the one the environment
// selects): its abbreviated day names, and "/" and ":", since the system's
// locale data has no separate date or time separator.
RegionalSettings RegionalSettingsOfLocale(const char* name);
#endif

// ---- Replacing a whole file ----------------------------------------------
//
// ReplaceWholeFile is one portable rule (replace.cpp) over these steps, each
// a system call or a few. The rule decides which names to try, when to wait,
// when to rewrite in place and when to leave the file alone; the steps only
// report what the system said. Tests put steps in place that fail the way a
// system would where a real file system cannot be made to (a full disk, a
// read-only file under Wine, a denied replace).

enum class StepResult {
  kDone,
  kExists,    // the new name is taken
  kBusy,      // another process holds the file for a moment (Windows)
  kDenied,    // refused for good: no right to create, replace or write
  kNotFound,
  kFailed,    // anything else: a full disk, an I/O error
};

// What a settings path names, symbolic links followed.
struct FileFacts {
  std::string path;       // the file itself, after every symbolic link
  bool exists = false;
  bool regular = false;   // a plain file: no directory, FIFO or device
  bool readOnly = false;  // read-only attribute, no write permission at all,
                          // or none for this process
  bool inPlaceOnly = false;  // a replace would change who it belongs to or
                             // split its hard links
  // What a new file must carry to stand in its place: permission bits,
  // owner and group on POSIX; attributes on Windows.
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

struct FolderEntry {
  std::string name;
  bool regular = false;
  std::int64_t ageSeconds = 0;  // since its last write; negative when in the future
};

class FileSteps {
 public:
  virtual ~FileSteps() = default;

  virtual FileFacts Inspect(const std::string& path) = 0;
  // Creates `path`, which must not exist yet, holding `bytes`, flushed to the
  // disk, carrying what `like` says when it exists. On any failure after
  // the creation the new file is removed again.
  virtual StepResult WriteNew(const std::string& path, std::string_view bytes,
                              const FileFacts& like) = 0;
  // Puts `from` in the place of `to`, at once.
  virtual StepResult MoveOver(const std::string& from, const std::string& to) = 0;
  // Writes `bytes` over the existing file at `path` and cuts it to their
  // length, flushed to the disk; never creates it.
  virtual StepResult RewriteInPlace(const std::string& path, std::string_view bytes) = 0;
  virtual void Remove(const std::string& path) = 0;
  // Whether the plain file at `path` holds exactly `bytes`.
  virtual bool Holds(const std::string& path, std::string_view bytes);
  // The entries of `folder` ("" for the working directory).
  virtual std::vector<FolderEntry> ListFolder(const std::string& folder) = 0;
  virtual std::uint32_t ProcessId() = 0;
  // A clock that only goes forward, and a pause on it, for waiting while busy.
  virtual std::uint64_t MonotonicMs() = 0;
  virtual void Pause(unsigned ms) = 0;
};

// The system's own steps.
FileSteps& SystemFileSteps();

// Forwards every step to its target, so that a test overrides just one.
class FileStepsWrapper : public FileSteps {
 public:
  explicit FileStepsWrapper(FileSteps& target = SystemFileSteps()) : target_(target) {}
  FileFacts Inspect(const std::string& path) override { return target_.Inspect(path); }
  StepResult WriteNew(const std::string& path, std::string_view bytes,
                      const FileFacts& like) override {
    return target_.WriteNew(path, bytes, like);
  }
  StepResult MoveOver(const std::string& from, const std::string& to) override {
    return target_.MoveOver(from, to);
  }
  StepResult RewriteInPlace(const std::string& path, std::string_view bytes) override {
    return target_.RewriteInPlace(path, bytes);
  }
  void Remove(const std::string& path) override { target_.Remove(path); }
  bool Holds(const std::string& path, std::string_view bytes) override {
    return target_.Holds(path, bytes);
  }
  std::vector<FolderEntry> ListFolder(const std::string& folder) override {
    return target_.ListFolder(folder);
  }
  std::uint32_t ProcessId() override { return target_.ProcessId(); }
  std::uint64_t MonotonicMs() override { return target_.MonotonicMs(); }
  void Pause(unsigned ms) override { target_.Pause(ms); }

 private:
  FileSteps& target_;
};

// The rule: write a temporary file beside the file and move it into place
// (waiting a bounded time while another process holds the file); rewrite in
// place when the folder refuses a new file; leave a read-only file, or one
// that is no plain file, alone at once. Removes temporary files that killed
// runs left more than kStaleAgeSeconds ago.
bool ReplaceWholeFile(FileSteps& steps, const std::string& path, std::string_view contents);

// Whether `name` is one of the names ReplaceWholeFile gives its temporary
// files beside a file named `target` (the present form, and the one that
// earlier versions used).
bool IsTemporaryName(std::string_view name, std::string_view target);

// How old a temporary file must be before a store removes it.
inline constexpr std::int64_t kStaleAgeSeconds = 3600;

// How long a replace waits for another process to let go of the file, and
// how often it tries meanwhile.
inline constexpr std::uint64_t kBusyWaitMs = 2000;
inline constexpr unsigned kBusyRetryMs = 10;

}  // namespace zapline::platform
