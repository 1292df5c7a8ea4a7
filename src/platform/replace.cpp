// Replacing a whole file, the same rule on every system over the seam's
// file primitives (see platform.h).
#include <atomic>
#include <mutex>
#include <set>

#include "platform/system.h"

namespace zapline::platform {
namespace {

std::string_view FolderOf(std::string_view path) { return FolderPart(path, PathSeparators()); }

// "~zl", kDigits hex digits and ".tmp": eleven bytes, as long as
// "zapline.ini", so that the temporary path fits wherever the settings path
// does (MAX_PATH).
constexpr std::string_view kPrefix = "~zl";
constexpr std::string_view kSuffix = ".tmp";
constexpr int kDigits = 4;
constexpr int kDigitBits = 4;  // hex
constexpr unsigned kNames = 1u << (kDigits * kDigitBits);
// Names tried per store before it rewrites the file in place: each one
// taken is a leftover of the last hour, a store running at this moment, or
// a neighbour's, who shall not stop the store by taking them all.
constexpr unsigned kAttempts = 256;
// A process's first name is its id times this, the odd constant of 16-bit
// multiplicative hashing (2^16 divided by the golden ratio): runs started
// one after another have ids close together, and their names lie far apart.
constexpr unsigned kProcessSpread = 40503;
// Each store of a process begins this many names after the one before:
// odd, so that its stores go through every name before one comes again.
constexpr unsigned kStoreStep = 97;

std::string TemporaryName(unsigned number) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kPrefix);
  for (int shift = (kDigits - 1) * kDigitBits; shift >= 0; shift -= kDigitBits)
    name += kHex[(number >> shift) % (1u << kDigitBits)];
  name += kSuffix;
  return name;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Removes the temporary files of the folder that no store can still be
// writing. A store holds its temporary file for one write, one flush and at
// most kBusyWaitMs of waiting for a reader: seconds at the very worst. One
// older than an hour belongs to a run that was killed, or to one stopped for
// that long; if such a run ever goes on, its move finds the file gone and
// that one store fails, with the settings file whole. Done once per folder
// in a process: the next run sweeps again.
void SweepStale(Platform& os, const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  for (const FolderEntry& entry : os.ListFolder(folder)) {
    if (entry.regular && entry.ageSeconds > kStaleAgeSeconds && IsTemporaryName(entry.name))
      os.RemoveFile(folder + entry.name);
  }
}

bool InPlace(Platform& os, const FileFacts& file, std::string_view contents) {
  // A file that is not there cannot be written where it stands.
  if (!file.exists) return false;
  const auto rewrite = [&] { return os.RewriteFile(file.path, contents); };
  return RetryWhileBusy(os, FileResult::kBusy, rewrite) == FileResult::kDone;
}

// Only a plain file is replaced, a read-only one is the user's word, and a
// foreign one may be any file of the system's: no waiting would change any.
bool LeftAlone(const FileFacts& file) {
  return file.exists && (!file.regular || file.readOnly || file.foreign);
}

// Whether the plain file at `path` holds exactly `bytes`.
bool Holds(Platform& os, const std::string& path, std::string_view bytes) {
  std::string contents;
  return os.ReadWholeFile(path, contents) == ReadStatus::kOk && contents == bytes;
}

}  // namespace

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kPrefix.size() + kDigits + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix))
    return false;
  for (const char c : name.substr(kPrefix.size(), kDigits))
    if (!IsHexDigit(c)) return false;
  return true;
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
  SweepStale(os, folder);
  if (unchanged()) return true;

  static std::atomic<unsigned> counter{0};
  const unsigned first = os.ProcessId() * kProcessSpread + counter++ * kStoreStep;
  std::string temporary;
  FileResult written = FileResult::kExists;
  for (unsigned attempt = 0; attempt < kAttempts && written == FileResult::kExists; ++attempt) {
    temporary = folder + TemporaryName((first + attempt) % kNames);
    written = os.WriteNewFile(temporary, contents, file);
  }
  switch (written) {
    case FileResult::kDone: break;
    // The folder takes no new file, or none of the names tried is free, but
    // the file itself may take the bytes.
    case FileResult::kDenied:
    case FileResult::kExists: return InPlace(os, file, contents);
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
