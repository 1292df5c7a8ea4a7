// A file system in memory for unit tests, after leveldb's memenv: every file
// call of the seam over a map of paths, everything else forwarded to the
// platform beneath. Folders are separated by "/" and exist once made; each
// instance has a folder of its own that holds the executable, and so the
// settings file and the log. Nothing here touches the disk or waits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zapline::testing {

// Keeps a file system for tests as a map from full path to File, with folders in a set of paths
// that each end in "/". Every overridden file call takes one mutex and works on these two
// containers. Each instance gets a folder of its own, "/memN/", from a counter shared by all
// instances. A log is an ordinary File marked held while its Log writer lives. The writer appends
// under the owner's mutex and clears the mark when destroyed, so the platform must outlive every
// log it hands out. Ages are clockSeconds minus each file's writtenAt.
class MemoryPlatform : public platform::PlatformWrapper {
 public:
  struct File {
    std::string bytes;
    bool regular = true;    // false: a FIFO or a device stands there
    bool readOnly = false;  // the read-only attribute, or no write permission
    std::uint32_t mode = 0644;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::int64_t writtenAt = 0;  // in seconds on `clockSeconds`
    // While set, a second OpenLog of this path returns null.
    bool held = false;           // open as a log
  };

  // The first instance gets "/mem0/", the next "/mem1/". The folder is entered in folders_ so that
  // HasParent accepts files written into it.
  explicit MemoryPlatform(platform::Platform& target = platform::System())
      : PlatformWrapper(target), folder_("/mem" + std::to_string(NextNumber()) + "/") {
    folders_.insert(folder_);
  }

  // ---- The test's side

  // The folder of the executable, with its "/".
  const std::string& Folder() const { return folder_; }
  // Plain concatenation, with the name unchecked: "zapline.ini" gives "/mem0/zapline.ini".
  std::string PathOf(std::string_view name) const { return folder_ + std::string(name); }

  // Now, for the ages of files.
  std::int64_t clockSeconds = 1000000;

  // An existing file keeps its other fields (regular, readOnly, held, mode), and a new one gets
  // the defaults. The parent folder is not checked. With the clock at 1000000 and an age of 60,
  // writtenAt is 999940, and ListFolder reports an age of 60.
  void Put(const std::string& path, std::string_view bytes, std::int64_t ageSeconds = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    File& file = files_[path];
    file.bytes = std::string(bytes);
    file.writtenAt = clockSeconds - ageSeconds;
  }
  void MakeFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only this folder is entered, not its parents.
    folders_.insert(path.back() == '/' ? path : path + "/");
  }
  // The file at `path`, for a test to read or change; null when none.
  File* Find(const std::string& path) {
    // The lock ends on return, so the caller uses the pointer unlocked. The pointer stays valid
    // until its entry is erased, and Move erases it.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = files_.find(path);
    return found == files_.end() ? nullptr : &found->second;
  }
  // The file's bytes, or "(none)".
  std::string Get(const std::string& path) {
    const File* file = Find(path);
    return file != nullptr ? file->bytes : "(none)";
  }
  // The names of the files and folders in `folder`, sorted.
  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    // Goes through ListFolder, which takes the lock itself, so folders are listed too.
    for (const platform::FolderEntry& entry : ListFolder(folder)) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> Names() { return Names(folder_); }

  // ---- The seam

  std::string ExecutablePath() override { return folder_ + "zapline"; }
  std::uint32_t ProcessId() override { return 4242; }

  bool FileExists(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A made folder counts as existing, but it is never a key of files_.
    return files_.count(path) != 0 || IsFolder(path);
  }

  std::int64_t DirectoryEntrySize(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = files_.find(path);
    // Folders and missing paths both give 0.
    return found == files_.end() ? 0 : static_cast<std::int64_t>(found->second.bytes.size());
  }

  std::unique_ptr<platform::LogWriter> OpenLog(const std::string& path, bool startAfresh) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A log needs its parent folder made. Otherwise an empty file is created, stamped now, and its
    // bytes are kept for appending unless startAfresh.
    if (IsFolder(path) || !HasParent(path)) return nullptr;
    auto found = files_.find(path);
    if (found == files_.end()) {
      found = files_.emplace(path, File{}).first;
      found->second.writtenAt = clockSeconds;
    }
    File& file = found->second;
    if (!file.regular || file.readOnly || file.held) return nullptr;
    if (startAfresh) file.bytes.clear();
    file.held = true;
    return std::make_unique<Log>(*this, path);
  }

  platform::ReadStatus ReadWholeFile(const std::string& path, std::string& contents) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared first, so every failing path leaves contents empty.
    contents.clear();
    if (IsFolder(path)) return platform::ReadStatus::kFailed;
    const auto found = files_.find(path);
    if (found == files_.end()) return platform::ReadStatus::kNotFound;
    if (!found->second.regular) return platform::ReadStatus::kFailed;
    contents = found->second.bytes;
    return platform::ReadStatus::kOk;
  }

  platform::FileFacts InspectFile(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    platform::FileFacts facts;
    facts.path = path;
    // A folder gets exists and nothing else. Regular and the other facts keep their defaults.
    if (IsFolder(path)) {
      facts.exists = true;
      return facts;
    }
    const auto found = files_.find(path);
    if (found == files_.end()) {
      // A missing file may be created only where its parent folder was made, as WriteNewFile
      // requires.
      facts.folderTakesNewFile = HasParent(path);
      return facts;
    }
    const File& file = found->second;
    facts.exists = true;
    facts.regular = file.regular;
    facts.readOnly = file.readOnly;
    facts.mode = file.mode;
    facts.owner = file.owner;
    facts.group = file.group;
    return facts;
  }

  platform::FileResult WriteNewFile(const std::string& path, std::string_view bytes,
                                    const platform::FileFacts& like) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!HasParent(path)) return platform::FileResult::kNotFound;
    if (files_.count(path) != 0 || IsFolder(path)) return platform::FileResult::kExists;
    File file;
    file.bytes = std::string(bytes);
    file.writtenAt = clockSeconds;
    // Mode, owner and group are copied only from a file that exists. Otherwise the new file keeps
    // 0644, owner 0 and group 0.
    if (like.exists) {
      file.mode = like.mode;
      file.owner = like.owner;
      file.group = like.group;
    }
    files_.emplace(path, std::move(file));
    return platform::FileResult::kDone;
  }

  platform::FileResult ReplaceExistingFile(const std::string& from,
                                           const std::string& to) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsFolder(to)) return platform::FileResult::kFailed;
    // The target must exist here. MoveNewFile below asks the opposite, and both leave the source
    // checks to Move.
    if (files_.count(to) == 0) return platform::FileResult::kNotFound;
    return Move(from, to);
  }

  platform::FileResult MoveNewFile(const std::string& from, const std::string& to) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsFolder(to)) return platform::FileResult::kFailed;
    if (files_.count(to) != 0) return platform::FileResult::kExists;
    return Move(from, to);
  }

  platform::FileResult RewriteFile(const std::string& path, std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = files_.find(path);
    if (found == files_.end()) return platform::FileResult::kNotFound;
    // The held mark is not checked, so a file open as a log can still be rewritten.
    if (!found->second.regular || found->second.readOnly) return platform::FileResult::kDenied;
    found->second.bytes = std::string(bytes);
    found->second.writtenAt = clockSeconds;
    return platform::FileResult::kDone;
  }

  void RemoveFile(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only files are erased, and a missing path is no change. A Log still open on the path then
    // fails every write.
    files_.erase(path);
  }

  std::vector<platform::FolderEntry> ListFolder(const std::string& folder) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<platform::FolderEntry> entries;
    for (const auto& [path, file] : files_) {
      // Only direct children match, and `folder` must end in "/". Files come in path order, then
      // folders, unsorted.
      if (ParentOf(path) == folder)
        entries.push_back(
            {path.substr(folder.size()), file.regular, clockSeconds - file.writtenAt});
    }
    for (const std::string& path : folders_) {
      // "/mem0/sub/" becomes "/mem0/sub", whose parent "/mem0/" yields the entry "sub", not
      // regular and of age 0.
      const std::string name = path.substr(0, path.size() - 1);
      if (path != folder && ParentOf(name) == folder)
        entries.push_back({name.substr(folder.size()), false, 0});
    }
    return entries;
  }

 private:
  class Log : public platform::LogWriter {
   public:
    Log(MemoryPlatform& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
    // Takes the owner's mutex, so the owner must still exist. Clearing held lets the path be
    // opened again.
    ~Log() override {
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      const auto found = owner_.files_.find(path_);
      if (found != owner_.files_.end()) found->second.held = false;
    }
    bool Write(std::string_view bytes) override {
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      const auto found = owner_.files_.find(path_);
      // Once the file has been removed or moved away, writes report failure.
      if (found == owner_.files_.end()) return false;
      found->second.bytes.append(bytes);
      found->second.writtenAt = owner_.clockSeconds;
      return true;
    }

   private:
    MemoryPlatform& owner_;
    std::string path_;
  };

  // Callers already hold mutex_, so Move takes no lock. The whole File moves, writtenAt and held
  // included, and it overwrites any file at `to`.
  platform::FileResult Move(const std::string& from, const std::string& to) {
    const auto found = files_.find(from);
    if (found == files_.end() || !HasParent(to)) return platform::FileResult::kNotFound;
    File moved = std::move(found->second);
    files_.erase(found);
    files_[to] = std::move(moved);
    return platform::FileResult::kDone;
  }

  // A separate static mutex, so instances made on different threads get distinct numbers.
  static unsigned NextNumber() {
    static std::mutex mutex;
    static unsigned next = 0;
    std::lock_guard<std::mutex> lock(mutex);
    return next++;
  }
  // The parent keeps its "/": "/mem0/a.log" gives "/mem0/". A name without "/" gives "".
  static std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }
  // Takes a path without its trailing "/": "/mem0" is a folder, "/mem0/" is not.
  bool IsFolder(const std::string& path) const { return folders_.count(path + "/") != 0; }
  bool HasParent(const std::string& path) const {
    const std::string parent = ParentOf(path);
    // A bare name with no "/" counts as having a parent.
    return parent.empty() || folders_.count(parent) != 0;
  }

  // Guards files_ and folders_, for every overridden call and each Log.
  std::mutex mutex_;
  const std::string folder_;
  std::map<std::string, File> files_;
  std::set<std::string> folders_;
};

}  // namespace zapline::testing
