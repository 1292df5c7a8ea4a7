// Replacing a whole file, the same rule on every system over the seam's
// file primitives (see platform.h).
#include <atomic>
#include <mutex>
#include <set>

#include "platform/system.h"

namespace zapline::platform {
namespace {

std::string_view FolderOf(std::string_view path) { return FolderPart(path, PathSeparators()); }

std::string_view NameOf(std::string_view path) { return path.substr(FolderOf(path).size()); }

// "~zl" and four hex digits: eleven bytes, as long as "zapline.ini", so that
// the temporary path fits wherever the settings path does (MAX_PATH).
constexpr std::string_view kPrefix = "~zl";
constexpr std::string_view kSuffix = ".tmp";
constexpr unsigned kNames = 0x10000;
// Names tried per store before it gives up: each one taken is a leftover of
// the last hour or a store running at this moment.
constexpr unsigned kAttempts = 256;

std::string TemporaryName(unsigned number) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kPrefix);
  for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(number >> shift) & 0xF];
  name += kSuffix;
  return name;
}

bool AllOf(std::string_view text, bool (*test)(char)) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!test(c)) return false;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

bool EndsWithTmp(std::string_view name) {
  return name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

// Removes the temporary files of the folder that no store can still be
// writing. A store holds its temporary file for one write, one flush and at
// most kBusyWaitMs of waiting for a reader: seconds at the very worst. One
// older than an hour belongs to a run that was killed, or to one stopped for
// that long; if such a run ever goes on, its move finds the file gone and
// that one store fails, with the settings file whole. Done once per folder
// in a process: the next run sweeps again.
void SweepStale(Platform& os, const std::string& folder, std::string_view target) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  for (const FolderEntry& entry : os.ListFolder(folder)) {
    if (entry.regular && entry.ageSeconds > kStaleAgeSeconds && IsTemporaryName(entry.name, target))
      os.RemoveFile(folder + entry.name);
  }
}

bool InPlace(Platform& os, const FileFacts& file, std::string_view contents) {
  // A file that is not there cannot be written where it stands.
  if (!file.exists) return false;
  const auto rewrite = [&] { return os.RewriteFile(file.path, contents); };
  return RetryWhileBusy(os, FileResult::kBusy, rewrite) == FileResult::kDone;
}

// Only a plain file is replaced, and a read-only one is the user's word: no
// waiting would change either.
bool LeftAlone(const FileFacts& file) { return file.exists && (!file.regular || file.readOnly); }

// Whether the plain file at `path` holds exactly `bytes`.
bool Holds(Platform& os, const std::string& path, std::string_view bytes) {
  std::string contents;
  return os.ReadWholeFile(path, contents) == ReadStatus::kOk && contents == bytes;
}

}  // namespace

bool IsTemporaryName(std::string_view name, std::string_view target) {
  if (name.size() == kPrefix.size() + 4 + kSuffix.size() && name.starts_with(kPrefix) &&
      EndsWithTmp(name) && AllOf(name.substr(kPrefix.size(), 4), IsHexDigit))
    return true;
  // Earlier versions: "<target>.<process id>-<count>.tmp".
  if (target.empty() || !name.starts_with(target) || !EndsWithTmp(name)) return false;
  std::string_view middle =
      name.substr(target.size(), name.size() - target.size() - kSuffix.size());
  if (!middle.starts_with('.')) return false;
  middle.remove_prefix(1);
  const std::size_t dash = middle.find('-');
  return dash != std::string_view::npos && AllOf(middle.substr(0, dash), IsDigit) &&
         AllOf(middle.substr(dash + 1), IsDigit);
}

bool ReplaceWholeFile(Platform& os, const std::string& path, std::string_view contents) {
  const FileFacts file = os.InspectFile(path);
  if (LeftAlone(file)) return false;
  // A store of what the file holds already writes nothing: most stores of a
  // run are, and each rewrite costs a flush to the disk. The file's bytes
  // are the same either way.
  const auto unchanged = [&] { return file.exists && Holds(os, file.path, contents); };
  if (file.inPlaceOnly) return unchanged() || InPlace(os, file, contents);

  const std::string folder(FolderOf(file.path));
  SweepStale(os, folder, NameOf(file.path));
  if (unchanged()) return true;

  static std::atomic<unsigned> counter{0};
  const unsigned first = os.ProcessId() * 40503u + counter++ * 97u;
  std::string temporary;
  FileResult written = FileResult::kExists;
  for (unsigned attempt = 0; attempt < kAttempts && written == FileResult::kExists; ++attempt) {
    temporary = folder + TemporaryName((first + attempt) % kNames);
    written = os.WriteNewFile(temporary, contents, file);
  }
  switch (written) {
    case FileResult::kDone: break;
    // The folder takes no new file, but the file itself may take the bytes.
    case FileResult::kDenied: return InPlace(os, file, contents);
    default: return false;  // the old file is as it was
  }
  // An existing file is replaced, so that it keeps what the system keeps of
  // it; a new one is moved into place. Should another run have removed or
  // made the file meanwhile, the other call follows. A reader holds the file
  // for a moment, and the move is refused meanwhile.
  const auto place = [&] {
    if (file.exists) {
      const FileResult replaced = os.ReplaceExistingFile(temporary, file.path);
      return replaced == FileResult::kNotFound ? os.MoveNewFile(temporary, file.path) : replaced;
    }
    const FileResult moved = os.MoveNewFile(temporary, file.path);
    return moved == FileResult::kExists ? os.ReplaceExistingFile(temporary, file.path) : moved;
  };
  if (RetryWhileBusy(os, FileResult::kBusy, place) == FileResult::kDone) return true;
  os.RemoveFile(temporary);
  return false;
}

bool MayReplaceWholeFile(Platform& os, const std::string& path) {
  const FileFacts file = os.InspectFile(path);
  // An existing file that is not left alone is replaced, or rewritten
  // where it stands when its folder takes no new file.
  return file.exists ? !LeftAlone(file) : file.folderTakesNewFile;
}

}  // namespace zapline::platform
