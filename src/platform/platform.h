// Everything zapline asks of the operating system. Nothing above this folder
// includes a system header; posix.cpp and win32.cpp implement this file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zapline::platform {

// ---- Process -------------------------------------------------------------

// Start-up work of the process: sockets, timer slack, a closed console that
// must not end the run, no core dump (it would hold the password), and the
// one reading of the regional settings. Call once, before anything else
// here.
void Startup();

// ---- Value types -----------------------------------------------------------

struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;   // 0..23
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

// What a file primitive reports: only what the system said.
enum class FileResult {
  kDone,
  kExists,  // the new name is taken
  kBusy,    // another process holds the file for a moment (Windows)
  kDenied,  // refused for good: no right to create, replace or write
  kNotFound,
  kFailed,  // anything else: a full disk, an I/O error
};

// What a path names, symbolic links followed.
struct FileFacts {
  std::string path;  // the file itself, after every symbolic link
  bool exists = false;
  bool regular = false;             // a plain file: no directory, FIFO or device
  bool readOnly = false;            // read-only attribute, no write permission at all,
                                    // or none for this process
  bool inPlaceOnly = false;         // a replace would change who it belongs to or
                                    // split its hard links
  bool foreign = false;             // a symbolic link, or a file of several hard
                                    // links, that neither this user nor root owns
  bool folderTakesNewFile = false;  // missing, and its folder lets this process
                                    // make it; false when it exists
  // What a new file must carry to stand in its place: permission bits,
  // owner and group on POSIX; attributes on Windows (its security and
  // creation time are read from `path`).
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// Who may change or read a file or folder, links followed: what the setup
// check of the programs' folder goes by. Only what the system said.
struct AccessFacts {
  bool exists = false;  // false also when the system cannot look at it
  // POSIX: the owner and the permission bits; false on Windows, which
  // gives the access list's broad groups instead.
  bool hasMode = false;
  std::uint32_t owner = 0;
  std::uint32_t mode = 0;
  bool ownerIsThisUser = false;  // the owner is the user this process runs as
  // Windows: which of "Users", "Authenticated Users" and "Everyone" (the
  // well-known groups) the access list lets change it (write, add, delete,
  // change its permissions or owner), and which it lets read it.
  std::vector<std::string> broadWriters;
  std::vector<std::string> broadReaders;
  // This process may read and run it; of a folder, list and enter it.
  bool mayReadAndRun = false;
};

// What opening a registry key with full access (KEY_ALL_ACCESS) gave.
enum class KeyAccess {
  kNoRegistry,  // the system has none
  kFull,
  kDenied,  // the key is there, and full access is refused to this process
  kMissing,
  kFailed,
};

struct FolderEntry {
  std::string name;
  bool regular = false;
  std::int64_t ageSeconds = 0;  // since its last write; negative when in the future
};

// One datagram that came in: who sent it (a numeric IPv4 address) and its
// bytes, cut at what the receive took.
struct Datagram {
  std::string from;
  std::string bytes;
};

// A search by UDP (Search below): `message` sent `sends` times, `spacingMs`
// apart, to the numeric IPv4 `address` (a multicast group reaches the next
// router at most) on the numeric `port`, then answers gathered until
// `waitMs` after the last send. Never resolves a name.
struct DatagramSearch {
  std::string address;
  std::string port;
  std::string message;
  unsigned sends = 1;
  unsigned spacingMs = 0;
  unsigned waitMs = 0;
  std::size_t mostAnswers = 0;  // gathering ends with this many that count
  // Which answers are kept and count toward mostAnswers; null: all.
  std::function<bool(const Datagram&)> counts;
  std::size_t mostBytes = 0;  // of each answer
  // A numeric IPv4 address: the search goes out on the interface that the
  // route to it takes (a box's last address: its network). Empty: the
  // system's own choice.
  std::string toward;
};

// A file open for writing, on Windows by this process alone; others may
// read it.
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

// A UDP socket for a search: its datagrams to a multicast group reach the
// next router at most, and it takes in whatever comes back to it.
class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  // Sends `bytes` as one datagram to the numeric IPv4 `address` on the
  // numeric `port`; false when it could not be sent, or when either is not
  // numeric: never resolves a name.
  virtual bool SendTo(const std::string& address, const std::string& port,
                      std::string_view bytes) = 0;
  // Waits at most `waitMs` for one datagram (0: only one that has arrived
  // already) and gives it, its first `mostBytes` bytes, with its sender:
  // kData. kTimedOut when none came in time, kFailed when the socket
  // cannot take any in.
  virtual ReceiveStatus Receive(std::size_t mostBytes, unsigned waitMs, Datagram& datagram) = 0;
  // The system's number for the last send or receive that failed (errno,
  // or WSAGetLastError() on Windows); 0 when none did, or it is not known.
  virtual int LastError() const { return 0; }
};

// A lock of this machine's, held until the object goes. The system frees it
// when its process ends, however it ends, so no killed run leaves it held.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

// One lock of a lock file: the file at `path`, of which each `slot` (below
// 2^62 one per device, 2^62 the log's) is a lock of its own. `like` is the file whose
// owner and group a root process gives the lock file it makes (POSIX), so
// that the accounts that own the settings share it.
struct LockFile {
  std::string path;
  std::uint64_t slot = 0;
  std::string like;
};

// What one try for a lock gave.
enum class LockTry {
  kTaken,
  kHeld,      // another process holds it
  kUnusable,  // the file cannot be opened or made, or another account could hold it
};

// ---- The interface ---------------------------------------------------------

// Everything the program asks of the operating system. Callers reach it
// through Os() only, so that a test can put another in place. Policies
// built from these calls are free functions below, not members.
class Platform {
 public:
  virtual ~Platform() = default;

  // -- Process

  // The command line as one string where the system hands it over that way
  // (Windows); nullopt where the arguments arrive already split.
  virtual std::optional<std::string> RawCommandLine() = 0;

  // Full path of the running executable; empty when the system cannot say.
  virtual std::string ExecutablePath() = 0;

  virtual std::uint32_t ProcessId() = 0;

  // -- Time

  virtual LocalTime Now() = 0;

  // A clock in milliseconds that only goes forward.
  virtual std::uint64_t MonotonicMs() = 0;

  // The user's regional settings, read once per process.
  virtual const RegionalSettings& Regional() = 0;

  virtual void SleepMs(unsigned ms) = 0;

  // -- Console

  // Writes raw bytes to standard output, with no line-end translation.
  virtual bool WriteStdout(std::string_view bytes) = 0;

  // The same for standard error.
  virtual bool WriteStderr(std::string_view bytes) = 0;

  // -- Files by name

  // Whether a file or directory of that name exists.
  virtual bool FileExists(const std::string& path) = 0;

  // Size of the first directory entry that matches `path` and is neither
  // hidden, nor a system file, nor a volume label; 0 when there is none.
  // Looks the name up without opening the file.
  virtual std::int64_t DirectoryEntrySize(const std::string& path) = 0;

  // Opens `path` for writing: emptied when `startAfresh`, appended to
  // otherwise, created when missing. Null on Windows when another process
  // holds it (POSIX takes no lock on it, which anyone who may read it
  // could take too: callers take one of their own in a lock file), when
  // it is no plain file (a directory, FIFO or device), or when it cannot
  // be written. Never waits. The sharing check comes before any
  // truncation.
  virtual std::unique_ptr<LogWriter> OpenLog(const std::string& path, bool startAfresh) = 0;

  // Reads the whole file; others may read it meanwhile, nobody may write.
  // kFailed, at once, for anything that is no plain file (a directory, a
  // FIFO, a device). `contents` is empty unless kOk.
  virtual ReadStatus ReadWholeFile(const std::string& path, std::string& contents) = 0;

  // -- File primitives, for ReplaceWholeFile and MayReplaceWholeFile below
  // (named apart from the Windows API: its headers make macros of names
  // such as MoveFile)

  virtual FileFacts InspectFile(const std::string& path) = 0;

  // Creates `path`, which must not exist yet, holding `bytes`, flushed to the
  // disk, carrying what `like` says when it exists: its permission bits,
  // owner and group on POSIX; on Windows its attributes, creation time and
  // security (owner, group and access list, as far as this process may set
  // them), read from the file. kDenied when that cannot be given, which only
  // a rewrite in place keeps. On any failure after the creation the new
  // file is removed again.
  virtual FileResult WriteNewFile(const std::string& path, std::string_view bytes,
                                  const FileFacts& like) = 0;

  // Puts `from` in the place of the existing file `to` in one step: at every
  // moment one of the two stands under the name. `from` carries what
  // belongs to the file rather than to its bytes already (WriteNewFile).
  // kNotFound when `to` is gone.
  virtual FileResult ReplaceExistingFile(const std::string& from, const std::string& to) = 0;

  // Puts `from` where no file `to` stands yet, at once. kExists when one
  // stands there.
  virtual FileResult MoveNewFile(const std::string& from, const std::string& to) = 0;

  // Writes `bytes` over the existing file at `path` and cuts it to their
  // length, flushed to the disk; never creates it. Not atomic: a failure
  // part way leaves part of the bytes.
  virtual FileResult RewriteFile(const std::string& path, std::string_view bytes) = 0;

  virtual void RemoveFile(const std::string& path) = 0;

  // The entries of `folder` ("" for the working directory).
  virtual std::vector<FolderEntry> ListFolder(const std::string& folder) = 0;

  // Who may change or read `path` (AccessFacts). Changes nothing.
  virtual AccessFacts InspectAccess(const std::string& path) = 0;

  // -- Registry

  // Whether this process may open HKEY_LOCAL_MACHINE's subkey `key` with
  // full access: in the 64-bit view, or in the 32-bit one (WOW6432Node)
  // with `view32`. Opens it and closes it again; changes nothing.
  virtual KeyAccess OpenKeyFully(const std::string& key, bool view32) = 0;

  // -- Processes of this machine

  // Tries once, never waiting, for `lock`, and on kTaken puts it in
  // `held`. The file is made when missing, readable and writable by its
  // owner alone. On POSIX a file that is no plain file, has several names,
  // is open to group or others, or belongs to anyone but root, this user
  // and the owner of `lock.like` is unusable: an account beside the
  // installation's own could hold it.
  virtual LockTry TryLock(const LockFile& lock, std::unique_ptr<HeldLock>& held) = 0;

  // -- Network

  // Resolves `host` and connects to the first of its addresses that
  // accepts, on the numeric `port`, within `limitMs` for them all (callers
  // give kConnectLimitMs, or what is left of a run's time when less).
  // Null when no connection can be made in that time.
  virtual std::unique_ptr<TcpConnection> Connect(const std::string& host, const std::string& port,
                                                 unsigned limitMs) = 0;

  // A datagram socket whose multicast goes out on the interface that the
  // route to the numeric IPv4 address `toward` takes (a box's last address:
  // its network); empty `toward`: the system's own choice. Null when it
  // cannot be opened, or `toward` is no numeric IPv4 address.
  virtual std::unique_ptr<DatagramSocket> OpenDatagramSocket(const std::string& toward) = 0;
};

// How long a connection may take to be made: a box that is up accepts at
// once, and one that takes none (its queue full, its packets dropped)
// would otherwise hold a run for as long as the system tries.
inline constexpr unsigned kConnectLimitMs = 10000;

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
  std::uint32_t ProcessId() override { return target_.ProcessId(); }
  LocalTime Now() override { return target_.Now(); }
  std::uint64_t MonotonicMs() override { return target_.MonotonicMs(); }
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
  FileFacts InspectFile(const std::string& path) override { return target_.InspectFile(path); }
  FileResult WriteNewFile(const std::string& path, std::string_view bytes,
                          const FileFacts& like) override {
    return target_.WriteNewFile(path, bytes, like);
  }
  FileResult ReplaceExistingFile(const std::string& from, const std::string& to) override {
    return target_.ReplaceExistingFile(from, to);
  }
  FileResult MoveNewFile(const std::string& from, const std::string& to) override {
    return target_.MoveNewFile(from, to);
  }
  FileResult RewriteFile(const std::string& path, std::string_view bytes) override {
    return target_.RewriteFile(path, bytes);
  }
  void RemoveFile(const std::string& path) override { target_.RemoveFile(path); }
  std::vector<FolderEntry> ListFolder(const std::string& folder) override {
    return target_.ListFolder(folder);
  }
  AccessFacts InspectAccess(const std::string& path) override {
    return target_.InspectAccess(path);
  }
  KeyAccess OpenKeyFully(const std::string& key, bool view32) override {
    return target_.OpenKeyFully(key, view32);
  }
  LockTry TryLock(const LockFile& lock, std::unique_ptr<HeldLock>& held) override {
    return target_.TryLock(lock, held);
  }
  std::unique_ptr<TcpConnection> Connect(const std::string& host, const std::string& port,
                                         unsigned limitMs) override {
    return target_.Connect(host, port, limitMs);
  }

  bool WriteStderr(std::string_view bytes) override { return target_.WriteStderr(bytes); }
  std::unique_ptr<DatagramSocket> OpenDatagramSocket(const std::string& toward) override {
    return target_.OpenDatagramSocket(toward);
  }

 private:
  Platform& target_;
};

// ---- Built over the interface ------------------------------------------------

// Replaces the whole file at once through `os`: readers see the old content
// or the new, never a part; a failure leaves the old file as it was. A
// symbolic link is followed and its target replaced; permission bits,
// owner and group (POSIX) or hidden and system (Windows) stay. A read-only
// file, one that is no plain file, and a foreign one (another user may have
// made it stand here) are left alone at once (false). A store of what the
// file holds already writes nothing.
//
// The rule: write a temporary file beside the file and put it in the file's
// place (ReplaceExistingFile over an existing file, MoveNewFile where there
// is none), waiting up to kBusyWaitMs while another process holds the file;
// where the folder takes no new file, or every name tried for the temporary
// file is taken, rewrite the file where it stands, which is not atomic. Removes temporary files
// that killed runs left more than kStaleAgeSeconds ago.
bool ReplaceWholeFile(Platform& os, const std::string& path, std::string_view contents);

// Whether ReplaceWholeFile could store `path` through `os` now, by the
// facts it goes by (InspectFile): an existing plain file that it would not
// leave alone, or a missing one whose folder takes a new file. Changes
// nothing. The setup check asks this, so that it and a run cannot differ.
bool MayReplaceWholeFile(Platform& os, const std::string& path);

// Whether `name` is one of the names ReplaceWholeFile gives its temporary
// files.
bool IsTemporaryName(std::string_view name);

// A store removes temporary files older than this; one of exactly this age
// is kept.
inline constexpr std::int64_t kStaleAgeSeconds = 3600;

// How long a replace waits for another process to let go of the file, and
// how often it tries meanwhile.
inline constexpr std::uint64_t kBusyWaitMs = 2000;
inline constexpr unsigned kBusyRetryMs = 10;

// What became of a search, for telling one that could not be made from one
// that nobody answered.
struct SearchOutcome {
  bool opened = false;         // a socket for it opened
  unsigned sent = 0;           // its sends that went out
  bool receiveFailed = false;  // a receive failed: the socket took no more in
  int error = 0;               // the socket's LastError() of the first failure
};

// Sends `search` through a datagram socket of `os` and gathers the answers
// in the order they came, on the clock of `os`: each send is followed by
// `spacingMs` of gathering, the last by `waitMs`, and gathering ends early
// once `mostAnswers` that count came, with no further send; answers that do
// not count are dropped. A send that fails is not
// waited after until one has gone out. Empty when none came or nothing
// could be sent.
// `outcome`, when given, says what became of it.
std::vector<Datagram> Search(Platform& os, const DatagramSearch& search,
                             SearchOutcome* outcome = nullptr);

// How a run came to its turn (TakeLock).
enum class TurnKind {
  kAtOnce,
  kAfterWaiting,  // another held the lock for a while
  kWaitedOut,     // another held it the whole wait: the run goes on beside it
  kUnusable,      // no lock to be had (LockTry::kUnusable): the run goes on alone
};

struct Turn {
  std::unique_ptr<HeldLock> lock;  // null unless taken
  TurnKind kind = TurnKind::kUnusable;
  std::uint64_t waitedMs = 0;
};

// Takes `lock` through `os`, trying again every kLockRetryMs on the clock
// of `os` while another holds it, for up to `waitMs`.
Turn TakeLock(Platform& os, const LockFile& lock, unsigned waitMs);

inline constexpr unsigned kLockRetryMs = 50;

// Up to and including the last of `separators` in `path`; empty when there
// is none.
std::string_view FolderPart(std::string_view path, std::string_view separators);

// What separates the folders of a path on this system: "\", "/" and ":" on
// Windows, "/" elsewhere.
std::string_view PathSeparators();

}  // namespace zapline::platform
