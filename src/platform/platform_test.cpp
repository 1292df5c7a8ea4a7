// The seam's contract, against the system itself: the same tests on every
// system (run under wine for Windows in CI). What only one system has is in
// posix_test.cpp and win32_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/platform_test_support.h"
#include "platform/system.h"
#include "support/memory_platform.h"
#include "support/test_constants.h"

namespace zapline::platform {
namespace {

namespace fs = std::filesystem;
using test::Get;
using test::Put;

// Checks the platform interface against the real system and checks the routines built on it. The
// real System() is tested for logs, whole-file reads, file steps, locks, console, clock, TCP and
// datagrams. ReplaceWholeFile, MayReplaceWholeFile, TakeLock and Search are driven through
// System(), through testing::MemoryPlatform, or through PlatformWrapper subclasses that script
// chosen answers and count calls. Each fixture test gets its own test::Folder, whose PathOf builds
// paths and whose Names lets a test check that nothing was left behind. ScriptedSteps and the lock
// test's Scripted class keep a clock that moves only when SleepMs is called, so retry loops run
// without real waiting.
class PlatformTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return folder_.PathOf(name); }
  std::vector<std::string> Names() const { return folder_.Names(); }
  // gtest builds a new fixture object for every test, so each test gets its own folder.
  test::Folder folder_;
};

// ---- The log ---------------------------------------------------------------

TEST_F(PlatformTest, OpenLogEmptiesOrAppends) {
  // Four rows, one for each mix of an existing file and startAfresh. Only an existing file opened
  // with startAfresh false keeps its "old\r\n" line ahead of the new one.
  const struct {
    bool exists;
    bool startAfresh;
    const char* expected;
  } cases[] = {
      {.exists = true, .startAfresh = false, .expected = "old\r\nnew\r\n"},
      {.exists = true, .startAfresh = true, .expected = "new\r\n"},
      {.exists = false, .startAfresh = false, .expected = "new\r\n"},
      {.exists = false, .startAfresh = true, .expected = "new\r\n"},
  };
  // Gives each row its own file, log0 to log3, so no row sees a file an earlier row made.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "exists " << c.exists << ", startAfresh " << c.startAfresh);
    const std::string path = PathOf("log" + std::to_string(n++));
    // Seeds the old line only for the rows where a file already exists.
    if (c.exists) Put(path, "old\r\n");
    auto log = System().OpenLog(path, c.startAfresh);
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->Write("new\r\n"));
    // Destroying the writer first means the file is read only after the writer is gone.
    log.reset();
    // The expected texts keep CR LF as written, so the log is expected to store bytes unchanged.
    EXPECT_EQ(Get(path), c.expected);
  }
}

// A directory at the log's path must make both open modes fail. Opening afresh must also leave the
// directory in place, as the last check shows.
TEST_F(PlatformTest, OpenLogOnADirectoryFails) {
  const std::string path = PathOf("zapline.log");
  fs::create_directory(path);
  EXPECT_EQ(System().OpenLog(path, false), nullptr);
  EXPECT_EQ(System().OpenLog(path, true), nullptr);
  EXPECT_TRUE(fs::is_directory(path));
}

// ---- Files by name -----------------------------------------------------------

TEST_F(PlatformTest, FilesBySizeAndExistence) {
  // "eleven byte" has 11 characters, which is the size the next line expects.
  Put(PathOf("file"), "eleven byte");
  fs::create_directory(PathOf("folder"));
  EXPECT_EQ(System().DirectoryEntrySize(PathOf("file")), 11);
  // A missing entry is expected to report size 0, not an error value.
  EXPECT_EQ(System().DirectoryEntrySize(PathOf("missing")), 0);
  EXPECT_TRUE(System().FileExists(PathOf("file")));
  EXPECT_TRUE(System().FileExists(PathOf("folder")));  // directories count
  EXPECT_FALSE(System().FileExists(PathOf("missing")));
  // A path below a missing folder is expected to answer false, like any other missing path.
  EXPECT_FALSE(System().FileExists(PathOf("missing/file")));
}

TEST_F(PlatformTest, ReadWholeFileOutcomes) {
  // Ten bytes: a, CR, LF, b, LF, c, CR, NUL, d, 0xFF. The length argument keeps the embedded NUL.
  // A reader that translated line endings or stopped at the NUL would give back different bytes.
  const std::string bytes("a\r\nb\nc\r\0d\xff", 10);
  Put(PathOf("settings"), bytes);
  Put(PathOf("empty"), "");
  fs::create_directory(PathOf("folder"));
  // A missing file, a missing folder, and a path that goes below a file all count as kNotFound.
  // Only a directory at the path counts as kFailed.
  const struct {
    const char* label;
    std::string path;
    ReadStatus status;
    std::string contents;
  } cases[] = {
      {"every byte as it is", PathOf("settings"), ReadStatus::kOk, bytes},
      {"an empty file", PathOf("empty"), ReadStatus::kOk, ""},
      {"no such file", PathOf("missing"), ReadStatus::kNotFound, ""},
      {"no such folder", PathOf("missing/settings"), ReadStatus::kNotFound, ""},
      {"below a file", PathOf("settings/below-a-file"), ReadStatus::kNotFound, ""},
      {"a directory", PathOf("folder"), ReadStatus::kFailed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Seeded with "stale". The expected contents then show that a successful read replaces it
    // rather than appending, and that every failure leaves it empty.
    std::string contents = "stale";
    EXPECT_EQ(System().ReadWholeFile(c.path, contents), c.status);
    EXPECT_EQ(contents, c.contents);
  }
}

// ---- Replacing the settings file ---------------------------------------------

TEST_F(PlatformTest, TheFileStepsSayWhatTheSystemSaid) {
  const std::string path = PathOf("zapline.ini");
  Platform& steps = System();
  // On a missing file the facts say it does not exist and still echo the path as given.
  const FileFacts none = steps.InspectFile(path);
  EXPECT_FALSE(none.exists);
  EXPECT_EQ(none.path, path);
  // WriteNewFile is passed the facts of a missing file and creates it.
  EXPECT_EQ(steps.WriteNewFile(path, "one", none), FileResult::kDone);
  // A second create at the same name must report kExists and must not overwrite, so "one" stays.
  EXPECT_EQ(steps.WriteNewFile(path, "two", none), FileResult::kExists);
  EXPECT_EQ(Get(path), "one");
  // The longer write followed by a shorter one checks that the rewrite leaves no tail of the
  // longer contents.
  EXPECT_EQ(steps.RewriteFile(path, "a longer one"), FileResult::kDone);
  EXPECT_EQ(steps.RewriteFile(path, "short"), FileResult::kDone);  // cut to its length
  EXPECT_EQ(Get(path), "short");
  // Rewriting is expected to work only on a file that exists. It must not create one, as the next
  // check shows.
  EXPECT_EQ(steps.RewriteFile(PathOf("missing"), "x"), FileResult::kNotFound);
  EXPECT_FALSE(fs::exists(PathOf("missing")));
  // Creating a file in a folder that does not exist is expected to report kNotFound.
  EXPECT_EQ(steps.WriteNewFile((fs::path(PathOf("missing")) / "x").string(), "x", none),
            FileResult::kNotFound);
  const FileFacts facts = steps.InspectFile(path);
  EXPECT_TRUE(facts.exists);
  EXPECT_TRUE(facts.regular);
  EXPECT_FALSE(facts.readOnly);
  EXPECT_EQ(facts.path, path);  // no link: the path stays as it was given
}

// Three stores in a row: one creating the file, one replacing it, and one emptying it. After them
// the folder must hold only zapline.ini, so no temporary file is left.
TEST_F(PlatformTest, ReplaceWholeFileReplacesAndLeavesNoTemporary) {
  const std::string path = PathOf("zapline.ini");
  ASSERT_TRUE(ReplaceWholeFile(System(), path, "[Roku1]\r\n"));  // created when missing
  EXPECT_EQ(Get(path), "[Roku1]\r\n");
  ASSERT_TRUE(ReplaceWholeFile(System(), path, "[Roku1]\r\nAppID=1\r\n"));
  EXPECT_EQ(Get(path), "[Roku1]\r\nAppID=1\r\n");
  ASSERT_TRUE(ReplaceWholeFile(System(), path, ""));
  EXPECT_EQ(Get(path), "");
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
}

// A directory, or a missing folder, at the settings path must make the store fail. The directory
// and its contents must stay as they were, and no temporary file may be left.
TEST_F(PlatformTest, ReplaceWholeFileThatCannotReplaceLeavesTheOldFile) {
  // A directory in the file's place is no file to replace.
  const std::string path = PathOf("zapline.ini");
  fs::create_directory(path);
  Put(PathOf("zapline.ini/inside"), "x");
  EXPECT_FALSE(ReplaceWholeFile(System(), path, "new\r\n"));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(Get(PathOf("zapline.ini/inside")), "x");
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
  // With no folder to hold the file, the store fails and creates nothing.
  EXPECT_FALSE(ReplaceWholeFile(System(), PathOf("missing/zapline.ini"), "new\r\n"));
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
}

// The system's steps, with any of them made to answer as a system would
// where this one cannot be made to (a full disk, a folder that refuses new
// files, a read-only file under Wine), on a clock that moves only by the
// pauses.
class ScriptedSteps : public PlatformWrapper {
 public:
  // Names found taken: each of the first `leftovers` temporary names is
  // made to exist (a killed run's leftover) before the system is asked.
  int leftovers = 0;
  // Answers given in place of the system's, in order; after the last one the
  // system answers. `keep...` repeats the last answer for ever.
  std::vector<FileResult> writeNew, moveOver, rewrite;
  // Only the move list has a keep flag. writeNew and rewrite pass to the system once their lists
  // run out.
  bool keepMoveOver = false;
  // Makes every InspectFile report the file as read-only, while the file on disk stays writable.
  bool readOnly = false;
  // Makes every InspectFile report the entry as not a regular file.
  bool notPlain = false;

  // writeNewCalls also counts the calls that found a leftover name. pauses counts SleepMs calls,
  // one for each retry pause.
  int writeNewCalls = 0, moveOverCalls = 0, rewriteCalls = 0, pauses = 0;
  // Every path handed to WriteNewFile, in call order. Tests use it to name the leftovers and to
  // check where each temporary file would go.
  std::vector<std::string> temporaries;

  // Asks the wrapped system first and then overrides only the flags a row asked for.
  FileFacts InspectFile(const std::string& path) override {
    FileFacts facts = PlatformWrapper::InspectFile(path);
    if (readOnly) facts.readOnly = true;
    if (notPlain) facts.regular = false;
    return facts;
  }
  // The post-increment makes the first `leftovers` calls plant a file at the name before it is
  // used. The count passed to Next is then 1-based. Example: with leftovers 1, call 1 plants a
  // file and forwards, so the system finds the name taken; call 2 plants nothing.
  FileResult WriteNewFile(const std::string& path, std::string_view bytes,
                          const FileFacts& like) override {
    temporaries.push_back(path);
    if (writeNewCalls++ < leftovers) test::Put(path, "left by a killed run");
    if (auto scripted = Next(writeNew, writeNewCalls, false)) return *scripted;
    return PlatformWrapper::WriteNewFile(path, bytes, like);
  }
  // Whether the new file replaces one or is moved where none is, the same
  // answers.
  FileResult ReplaceExistingFile(const std::string& from, const std::string& to) override {
    // Both placing calls share one list and one counter. A row such as {kBusy, kBusy} therefore
    // covers whichever call the store makes, and a store that turns from a replace to a move
    // carries on the same sequence.
    if (auto scripted = Next(moveOver, ++moveOverCalls, keepMoveOver)) return *scripted;
    return PlatformWrapper::ReplaceExistingFile(from, to);
  }
  FileResult MoveNewFile(const std::string& from, const std::string& to) override {
    if (auto scripted = Next(moveOver, ++moveOverCalls, keepMoveOver)) return *scripted;
    return PlatformWrapper::MoveNewFile(from, to);
  }
  // Scripted rewrite answers are taken in order. After the last one, the real rewrite runs.
  FileResult RewriteFile(const std::string& path, std::string_view bytes) override {
    if (auto scripted = Next(rewrite, ++rewriteCalls, false)) return *scripted;
    return PlatformWrapper::RewriteFile(path, bytes);
  }
  // The clock moves only through SleepMs, so a wait bounded by time ends after a fixed number of
  // pauses.
  std::uint64_t MonotonicMs() override { return clock_; }
  void SleepMs(unsigned ms) override {
    ++pauses;
    clock_ += ms;
  }

 private:
  // call is 1-based. Example: with answers {kBusy, kBusy}, calls 1 and 2 give kBusy. Call 3 gives
  // nullopt, so the system answers, unless keep repeats kBusy. An empty list always gives nullopt,
  // so keep does nothing without answers.
  static std::optional<FileResult> Next(const std::vector<FileResult>& answers, int call,
                                        bool keep) {
    if (answers.empty()) return std::nullopt;
    if (call <= static_cast<int>(answers.size())) return answers[call - 1];
    return keep ? std::optional(answers.back()) : std::nullopt;
  }
  std::uint64_t clock_ = 1000;
};

TEST_F(PlatformTest, ReplaceRuleWhenStepsFail) {
  using R = FileResult;
  // The number of busy retries before the store gives up: the first try plus one try after each
  // pause. For a wait of 1000 ms in pauses of 50 ms, that would be 21 tries and 20 pauses.
  const int kBusyTries = static_cast<int>(kBusyWaitMs / kBusyRetryMs) + 1;
  // The counts default to 0, so each row names only the calls it expects. Per the rows: each
  // leftover costs one more WriteNewFile and is kept. 256 taken names lead to one rewrite in place
  // with no move. A refused new file leads to a rewrite only where a file exists. A failed write
  // or move keeps "old". Read-only or non-regular facts stop the store before any write.
  const struct {
    const char* label;
    bool exists;
    std::function<void(ScriptedSteps&)> script;
    bool replaced;
    const char* after;  // the file's content afterwards; null: no file
    int writeNews = 0, moveOvers = 0, rewrites = 0, pauses = 0;
    int leftoversKept = 0;
  } cases[] = {
      {.label = "plain replace",
       .exists = true,
       .script = [](ScriptedSteps&) {},
       .replaced = true,
       .after = "new",
       .writeNews = 1,
       .moveOvers = 1},
      {.label = "a leftover holds the first name",
       .exists = true,
       .script = [](ScriptedSteps& s) { s.leftovers = 1; },
       .replaced = true,
       .after = "new",
       .writeNews = 2,
       .moveOvers = 1,
       .leftoversKept = 1},
      {.label = "leftovers hold many names",
       .exists = true,
       .script = [](ScriptedSteps& s) { s.leftovers = 40; },
       .replaced = true,
       .after = "new",
       .writeNews = 41,
       .moveOvers = 1,
       .leftoversKept = 40},
      // A store tries 256 names before it rewrites in place.
      {.label = "every name tried is taken but the last",
       .exists = true,
       .script = [](ScriptedSteps& s) { s.leftovers = 255; },
       .replaced = true,
       .after = "new",
       .writeNews = 256,
       .moveOvers = 1,
       .leftoversKept = 255},
      {.label = "every name tried is taken",
       .exists = true,
       .script = [](ScriptedSteps& s) { s.leftovers = 256; },
       .replaced = true,
       .after = "new",
       .writeNews = 256,
       .rewrites = 1,
       .leftoversKept = 256},
      {.label = "the disk fills while writing",
       .exists = true,
       .script = [](ScriptedSteps& s) { s.writeNew = {R::kFailed}; },
       .replaced = false,
       .after = "old",
       .writeNews = 1},
      {.label = "the folder refuses a new file",
       .exists = true,
       .script = [](ScriptedSteps& s) { s.writeNew = {R::kDenied}; },
       .replaced = true,
       .after = "new",
       .writeNews = 1,
       .rewrites = 1},
      {.label = "the folder refuses, and no file yet",
       .exists = false,
       .script = [](ScriptedSteps& s) { s.writeNew = {R::kDenied}; },
       .replaced = false,
       .after = nullptr,
       .writeNews = 1},
      {.label = "rewriting in place waits for a reader",
       .exists = true,
       .script =
           [](ScriptedSteps& s) {
             // Writing a temporary file is refused, so the store turns to rewriting in place. The
             // first rewrite answers busy. After one pause, the second goes to the system and
             // succeeds.
             s.writeNew = {R::kDenied};
             s.rewrite = {R::kBusy};
           },
       .replaced = true,
       .after = "new",
       .writeNews = 1,
       .rewrites = 2,
       .pauses = 1},
      {.label = "rewriting in place fills the disk",
       .exists = true,
       .script =
           [](ScriptedSteps& s) {
             // A rewrite that fails is not retried: one rewrite call, no pause, and the old
             // content stays.
             s.writeNew = {R::kDenied};
             s.rewrite = {R::kFailed};
           },
       .replaced = false,
       .after = "old",
       .writeNews = 1,
       .rewrites = 1},
      {.label = "a read-only file",
       .exists = true,
       .script = [](ScriptedSteps& s) { s.readOnly = true; },
       .replaced = false,
       .after = "old"},
      {.label = "no plain file",
       .exists = true,
       .script = [](ScriptedSteps& s) { s.notPlain = true; },
       .replaced = false,
       .after = "old"},
      {.label = "the replace is refused for good",
       .exists = true,
       .script = [](ScriptedSteps& s) { s.moveOver = {R::kDenied}; },
       .replaced = false,
       .after = "old",
       .writeNews = 1,
       .moveOvers = 1},
      {.label = "the replace fails",
       .exists = true,
       .script = [](ScriptedSteps& s) { s.moveOver = {R::kFailed}; },
       .replaced = false,
       .after = "old",
       .writeNews = 1,
       .moveOvers = 1},
      {.label = "a reader holds the file for a moment",
       .exists = true,
       .script =
           [](ScriptedSteps& s) {
             // Two busy answers and then the real move: three placing calls with a pause before
             // each retry.
             s.moveOver = {R::kBusy, R::kBusy};
           },
       .replaced = true,
       .after = "new",
       .writeNews = 1,
       .moveOvers = 3,
       .pauses = 2},
      {.label = "a reader holds the file throughout",
       .exists = true,
       .script =
           [](ScriptedSteps& s) {
             // Busy for ever. The calls stop at kBusyTries with one pause fewer, and the store
             // gives up with "old" in place.
             s.moveOver = {R::kBusy};
             s.keepMoveOver = true;
           },
       .replaced = false,
       .after = "old",
       .writeNews = 1,
       .moveOvers = kBusyTries,
       .pauses = kBusyTries - 1},
  };
  // Each row gets a fresh folder and fresh ScriptedSteps, so every counter starts at zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::Folder folder;
    const std::string path = folder.PathOf("zapline.ini");
    if (c.exists) Put(path, "old");
    ScriptedSteps steps;
    c.script(steps);
    // The row's script was applied to steps just before, so the store sees only that row's
    // answers.
    EXPECT_EQ(ReplaceWholeFile(steps, path, "new"), c.replaced);
    // A null `after` means the store must not have left any file at the path.
    if (c.after != nullptr) {
      EXPECT_EQ(Get(path), c.after);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(steps.writeNewCalls, c.writeNews);
    EXPECT_EQ(steps.moveOverCalls, c.moveOvers);
    EXPECT_EQ(steps.rewriteCalls, c.rewrites);
    EXPECT_EQ(steps.pauses, c.pauses);
    // Nothing is left but the file and the leftovers that were there.
    std::vector<std::string> expected;
    // Leftovers are planted on the first calls, so the first leftoversKept temporary names are
    // theirs. They were written moments ago, younger than the stale age, so the store must not
    // remove them.
    for (int n = 0; n < c.leftoversKept; ++n)
      expected.push_back(fs::path(steps.temporaries[n]).filename().string());
    if (c.after != nullptr) expected.push_back("zapline.ini");
    // Names() is compared with a sorted list, so the expected names are sorted too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.Names(), expected);
  }
}

// A store whose bytes equal the file's makes no WriteNewFile and no move. A file marked read-only
// still fails, even when nothing would change. A missing file with an empty store still writes
// one, since there is nothing to compare.
TEST_F(PlatformTest, AStoreOfWhatTheFileHoldsAlreadyWritesNothing) {
  const struct {
    const char* label;
    const char* before;  // null: no file
    std::string store;
    bool readOnly;
    bool replaced;
    int writeNews;
  } cases[] = {
      {.label = "the same bytes",
       .before = "[Roku1]\r\nAppID=1\r\n",
       .store = "[Roku1]\r\nAppID=1\r\n",
       .readOnly = false,
       .replaced = true,
       .writeNews = 0},
      {.label = "one byte differs",
       .before = "[Roku1]\r\nAppID=1\r\n",
       .store = "[Roku1]\r\nAppID=2\r\n",
       .readOnly = false,
       .replaced = true,
       .writeNews = 1},
      {.label = "a longer file",
       .before = "[Roku1]\r\n",
       .store = "[Roku1]\r\n\r\n",
       .readOnly = false,
       .replaced = true,
       .writeNews = 1},
      {.label = "no file yet, nothing to store",
       .before = nullptr,
       .store = "",
       .readOnly = false,
       .replaced = true,
       .writeNews = 1},
      {.label = "the same bytes, read-only",
       .before = "[Roku1]\r\n",
       .store = "[Roku1]\r\n",
       .readOnly = true,
       .replaced = false,
       .writeNews = 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::Folder folder;
    const std::string path = folder.PathOf("zapline.ini");
    if (c.before != nullptr) Put(path, c.before);
    ScriptedSteps steps;
    // Only the read-only flag is scripted here. Every write and move goes to the system.
    steps.readOnly = c.readOnly;
    EXPECT_EQ(ReplaceWholeFile(steps, path, c.store), c.replaced);
    EXPECT_EQ(steps.writeNewCalls, c.writeNews);
    // Each write of a temporary file is expected to be followed by exactly one replace or move.
    EXPECT_EQ(steps.moveOverCalls, c.writeNews);
    // A read-only file keeps its old bytes. In every other row the file ends up holding what was
    // stored.
    EXPECT_EQ(Get(path), c.readOnly ? c.before : c.store);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"zapline.ini"});
  }
}

// Three taken names plus the one that succeeds make four names tried.
TEST_F(PlatformTest, TheTemporaryFileIsBesideTheFileAndNoLongerInName) {
  const std::string path = PathOf("zapline.ini");
  ScriptedSteps steps;
  steps.leftovers = 3;
  ASSERT_TRUE(ReplaceWholeFile(steps, path, "new"));
  ASSERT_EQ(steps.temporaries.size(), 4u);
  for (const std::string& temporary : steps.temporaries) {
    EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(path).parent_path()) << temporary;
    // Where the settings path fits the system's limit, so does this one.
    EXPECT_LE(temporary.size(), path.size()) << temporary;
    EXPECT_TRUE(IsTemporaryName(fs::path(temporary).filename().string()));
  }
  // Each name tried once.
  std::vector<std::string> sorted = steps.temporaries;
  std::sort(sorted.begin(), sorted.end());
  // std::unique returns end() only when the sorted list has no adjacent duplicates, so no name was
  // tried twice.
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

// The store is expected to remove, in passing, leftover temporary files beside the settings file
// once they are older than an hour.
TEST_F(PlatformTest, AStoreRemovesTemporaryFilesOlderThanAnHour) {
  using namespace std::chrono_literals;
  // Ages are set relative to the file-time clock, so they do not depend on the system clock's
  // epoch.
  const auto now = fs::file_time_type::clock::now();
  // By the rows, a leftover is removed only when it is a regular file, older than an hour, and
  // named "~zl" plus four lowercase hex digits plus ".tmp". Five digits, a non-hex letter, or
  // another extension keep it.
  const struct {
    const char* name;
    std::chrono::minutes age;
    // Only the directory row sets this; the others default to a plain file.
    bool directory = false;
    bool kept;
  } cases[] = {
      {.name = "~zl0000.tmp", .age = 61min, .kept = false},
      {.name = "~zlbeef.tmp", .age = 720h, .kept = false},
      {.name = "~zl0001.tmp", .age = 59min, .kept = true},  // a store may still be at it
      {.name = "~zl0002.tmp", .age = 0min, .kept = true},
      // A directory is no leftover.
      {.name = "~zl0003.tmp", .age = 2h, .directory = true, .kept = true},
      {.name = "~zl00001.tmp", .age = 2h, .kept = true},  // not a name the store gives
      {.name = "~zlbeeg.tmp", .age = 2h, .kept = true},
      {.name = "~zl0000.txt", .age = 2h, .kept = true},
      {.name = "notes.tmp", .age = 2h, .kept = true},
      {.name = "zapline.ini.tmp", .age = 2h, .kept = true},
      {.name = "zapline.ini.4242-0.tmp", .age = 2h, .kept = true},
  };
  std::vector<std::string> expected{"zapline.ini"};
  Put(PathOf("zapline.ini"), "old");
  for (const auto& c : cases) {
    const std::string path = PathOf(c.name);
    if (c.directory) {
      fs::create_directory(path);
    } else {
      Put(path, "left by a killed run");
    }
    if (c.directory) {
      // The C runtime of MinGW cannot set a directory's times; the row still
      // shows that a directory of that name is kept.
      std::error_code ignored;
      // The error_code overload leaves a failed time change unreported instead of throwing.
      fs::last_write_time(path, now - c.age, ignored);
    } else {
      fs::last_write_time(path, now - c.age);
    }
    // Only the rows marked kept stay in the expected listing beside zapline.ini.
    if (c.kept) expected.push_back(c.name);
  }
  std::sort(expected.begin(), expected.end());
  // The cleanup is expected from this one store of the settings file, with no separate call.
  ASSERT_TRUE(ReplaceWholeFile(System(), PathOf("zapline.ini"), "new"));
  EXPECT_EQ(Get(PathOf("zapline.ini")), "new");
  EXPECT_EQ(Names(), expected);
}

// The stale age at its boundary from both sides, on ages that the disk's
// clock cannot make exact.
TEST(ReplaceRuleTest, TheStaleAgeAtItsBoundary) {
  const struct {
    const char* name;
    std::int64_t age;
    bool kept;
  } cases[] = {
      {.name = "~zl0a01.tmp", .age = kStaleAgeSeconds - 1, .kept = true},
      {.name = "~zl0a02.tmp", .age = kStaleAgeSeconds, .kept = true},
      {.name = "~zl0a03.tmp", .age = kStaleAgeSeconds + 1, .kept = false},
      {.name = "~zl0a04.tmp", .age = -2 * kStaleAgeSeconds, .kept = true},  // in the future
  };
  // Each Put here takes the entry's age in seconds, which a real disk clock cannot set exactly.
  testing::MemoryPlatform memory;
  memory.Put(memory.PathOf("zapline.ini"), "old");
  std::vector<std::string> expected{"zapline.ini"};
  for (const auto& c : cases) {
    memory.Put(memory.PathOf(c.name), "left by a killed run", c.age);
    if (c.kept) expected.push_back(c.name);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(ReplaceWholeFile(memory, memory.PathOf("zapline.ini"), "new"));
  EXPECT_EQ(memory.Get(memory.PathOf("zapline.ini")), "new");
  EXPECT_EQ(memory.Names(), expected);
}

// A neighbour who made every temporary name a store could try cannot stop
// the store: it rewrites the file where it stands, as where the folder
// takes no new file. With no file there, nothing can take the bytes.
// The stores of one process begin at names that go through every name
// before one comes again, so that leftovers of killed runs and a
// neighbour's names hold up no more than one store each.
TEST(ReplaceRuleTest, TheStoresOfAProcessBeginAtEveryNameInTurn) {
  class FirstNames : public PlatformWrapper {
   public:
    using PlatformWrapper::PlatformWrapper;
    // A set, so a name handed out twice counts once and the size shows any repeat.
    std::set<std::string> names;
    FileResult WriteNewFile(const std::string& path, std::string_view bytes,
                            const FileFacts& like) override {
      names.insert(path);
      return PlatformWrapper::WriteNewFile(path, bytes, like);
    }
  };
  testing::MemoryPlatform memory;
  FirstNames os(memory);
  const std::string path = memory.PathOf("zapline.ini");
  // 1 << 16 is 65536, the number of four-digit hex names from ~zl0000 to ~zlffff.
  constexpr unsigned kNames = 1u << 16;
  for (unsigned store = 0; store < kNames; ++store) {
    // Each store writes its own number, so no store holds bytes equal to the file's. Such a store
    // would write nothing, and its name would not be recorded.
    ASSERT_TRUE(ReplaceWholeFile(os, path, std::to_string(store)));
  }
  // The count is expected to equal the number of stores, so no first name came twice.
  EXPECT_EQ(os.names.size(), kNames);
}

TEST(ReplaceRuleTest, NoFreeTemporaryNameRewritesInPlace) {
  // Runs once with a settings file in place and once without one. Only the first can be rewritten
  // where it stands.
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "a file" : "no file yet");
    testing::MemoryPlatform memory;
    const std::string path = memory.PathOf("zapline.ini");
    if (exists) memory.Put(path, "old");
    std::vector<std::string> names;
    // Takes every name a store could give, up to 0xffff, before the store runs.
    for (unsigned number = 0; number <= 0xffff; ++number) {
      char name[16];
      // %04x gives four lowercase hex digits. "~zl", four digits, ".tmp" and the NUL make 12
      // bytes, within the 16-byte buffer.
      std::snprintf(name, sizeof name, "~zl%04x.tmp", number);
      memory.Put(memory.PathOf(name), "a neighbour's");
      names.emplace_back(name);
    }
    // Confirms that the two ends of the range are names IsTemporaryName accepts, so every one of
    // them blocks the store.
    EXPECT_TRUE(IsTemporaryName(names.front()) && IsTemporaryName(names.back()));
    if (exists) names.emplace_back("zapline.ini");
    std::sort(names.begin(), names.end());
    // With every name taken, an existing file is rewritten in place and the store succeeds. With
    // no file, it fails.
    EXPECT_EQ(ReplaceWholeFile(memory, path, "new"), exists);
    EXPECT_EQ(memory.Get(path), exists ? "new" : "(none)");
    EXPECT_EQ(memory.Names(), names);
    // The neighbour's files are recent, so none is removed as stale and none is written to.
    EXPECT_EQ(memory.Get(memory.PathOf("~zl0000.tmp")), "a neighbour's");
  }
}

// Which call puts the new file in place: a replace where a file stands,
// with the new file made like it; a move only where none stands, so that it
// never takes the place of a file it was not made like. A file that another
// run removed or made meanwhile gets the other.
TEST(ReplaceRuleTest, AnExistingFileIsReplacedAndANewOneMoved) {
  class Placing : public PlatformWrapper {
   public:
    using PlatformWrapper::PlatformWrapper;
    std::vector<std::string> calls;
    // Runs after each temporary file is written and before the store places it; by default it does
    // nothing.
    std::function<void()> meanwhile = [] {};
    FileResult WriteNewFile(const std::string& path, std::string_view bytes,
                            const FileFacts& like) override {
      // The real write comes first, so the change made by `meanwhile` lands after the temporary
      // file exists.
      const FileResult result = PlatformWrapper::WriteNewFile(path, bytes, like);
      meanwhile();
      return result;
    }
    FileResult ReplaceExistingFile(const std::string& from, const std::string& to) override {
      calls.push_back("replace");
      return PlatformWrapper::ReplaceExistingFile(from, to);
    }
    FileResult MoveNewFile(const std::string& from, const std::string& to) override {
      calls.push_back("move");
      return PlatformWrapper::MoveNewFile(from, to);
    }
  };
  const struct {
    const char* label;
    bool exists;
    // A null pointer means nothing happens between the write and the placing.
    void (*meanwhile)(testing::MemoryPlatform&, const std::string&);
    std::vector<std::string> calls;
  } cases[] = {
      {.label = "no file yet", .exists = false, .meanwhile = nullptr, .calls = {"move"}},
      {.label = "a file", .exists = true, .meanwhile = nullptr, .calls = {"replace"}},
      {.label = "the file went meanwhile",
       .exists = true,
       .meanwhile = [](testing::MemoryPlatform& m, const std::string& p) { m.RemoveFile(p); },
       .calls = {"replace", "move"}},
      {.label = "a file came meanwhile",
       .exists = false,
       .meanwhile = [](testing::MemoryPlatform& m, const std::string& p) { m.Put(p, "other"); },
       .calls = {"move", "replace"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::MemoryPlatform memory;
    const std::string path = memory.PathOf("zapline.ini");
    if (c.exists) memory.Put(path, "old");
    Placing placing(memory);
    // Captures by reference. Both memory and path outlive the store, which is the only place the
    // lambda runs.
    if (c.meanwhile != nullptr) placing.meanwhile = [&] { c.meanwhile(memory, path); };
    EXPECT_TRUE(ReplaceWholeFile(placing, path, "new"));
    // A replace that finds the file gone is followed by a move. A move that finds a file come
    // meanwhile is followed by a replace.
    EXPECT_EQ(placing.calls, c.calls);
    EXPECT_EQ(memory.Get(path), "new");
    EXPECT_EQ(memory.Names(), std::vector<std::string>{"zapline.ini"});
  }
}

// Answers every call with a value of its own and notes the call with its
// arguments, so that a wrapper that forwards to the wrong member, drops or
// swaps an argument, or gives its own answer shows.
class Answering : public Platform {
 public:
  // Each call's name and arguments in call order, as Note recorded them.
  std::vector<std::string> calls;
  // Returned by reference from Regional, so the test can compare addresses.
  RegionalSettings regional;
  // The connection most recently made by Connect, kept so the test can see the wrapper hands back
  // that same object.
  TcpConnection* connection = nullptr;

  // The comma operator records the call and then yields the answer, in one return statement.
  std::optional<std::string> RawCommandLine() override {
    return Note("RawCommandLine"), std::optional<std::string>("zapline 1 2");
  }
  std::string ExecutablePath() override { return Note("ExecutablePath"), "/a/zapline"; }
  std::uint32_t ProcessId() override { return Note("ProcessId"), 4711; }
  LocalTime Now() override { return Note("Now"), LocalTime{2001, 2, 3, 4, 5, 6, 6}; }
  std::uint64_t MonotonicMs() override { return Note("MonotonicMs"), 987654321; }
  const RegionalSettings& Regional() override { return Note("Regional"), regional; }
  void SleepMs(unsigned ms) override { Note("SleepMs " + std::to_string(ms)); }
  bool WriteStdout(std::string_view bytes) override {
    return Note("WriteStdout " + std::string(bytes)), false;
  }
  bool FileExists(const std::string& path) override {
    return Note("FileExists " + path), path == "there";
  }
  std::int64_t DirectoryEntrySize(const std::string& path) override {
    // The answer lies above 32 bits and depends on the path. For "big" it is 5000000000 + 3 =
    // 5000000003, so a narrowed result or a swapped argument would show.
    return Note("DirectoryEntrySize " + path), 5000000000 + static_cast<std::int64_t>(path.size());
  }
  std::unique_ptr<LogWriter> OpenLog(const std::string& path, bool startAfresh) override {
    Note("OpenLog " + path + (startAfresh ? " afresh" : " appended"));
    return nullptr;
  }
  // Writes the out parameter before answering, so the test can check that the wrapper passes that
  // reference through.
  ReadStatus ReadWholeFile(const std::string& path, std::string& contents) override {
    contents = "read from " + path;
    return Note("ReadWholeFile " + path), ReadStatus::kNotFound;
  }
  // The path gets " resolved" added, so WriteNewFile's note shows which facts object was handed on
  // as `like`.
  FileFacts InspectFile(const std::string& path) override {
    Note("InspectFile " + path);
    FileFacts facts;
    facts.path = path + " resolved";
    facts.mode = 0640;
    return facts;
  }
  FileResult WriteNewFile(const std::string& path, std::string_view bytes,
                          const FileFacts& like) override {
    return Note("WriteNewFile " + path + " " + std::string(bytes) + " like " + like.path),
           FileResult::kExists;
  }
  FileResult ReplaceExistingFile(const std::string& from, const std::string& to) override {
    return Note("ReplaceExistingFile " + from + " over " + to), FileResult::kNotFound;
  }
  FileResult MoveNewFile(const std::string& from, const std::string& to) override {
    return Note("MoveNewFile " + from + " to " + to), FileResult::kBusy;
  }
  FileResult RewriteFile(const std::string& path, std::string_view bytes) override {
    return Note("RewriteFile " + path + " " + std::string(bytes)), FileResult::kDenied;
  }
  void RemoveFile(const std::string& path) override { Note("RemoveFile " + path); }
  std::vector<FolderEntry> ListFolder(const std::string& folder) override {
    // The name is built from the folder argument, and ageSeconds -7 is an odd value, so each
    // field's passage can be checked.
    return Note("ListFolder " + folder), std::vector<FolderEntry>{{folder + "entry", true, -7}};
  }
  bool WriteStderr(std::string_view bytes) override {
    return Note("WriteStderr " + std::string(bytes)), true;
  }
  AccessFacts InspectAccess(const std::string& path) override {
    Note("InspectAccess " + path);
    AccessFacts facts;
    facts.exists = true;
    facts.mode = 0751;
    facts.broadWriters = {"Users"};
    return facts;
  }
  KeyAccess OpenKeyFully(const std::string& key, bool view32) override {
    Note("OpenKeyFully " + key + (view32 ? " 32" : " 64"));
    // The two views answer differently, so a wrapper that dropped or flipped view32 would be
    // caught.
    return view32 ? KeyAccess::kDenied : KeyAccess::kMissing;
  }
  // Grants the lock only for the path "free" and fills `held` only then. The test can then see
  // that the out reference reaches the caller in both outcomes.
  LockTry TryLock(const LockFile& lock, std::unique_ptr<HeldLock>& held) override {
    Note("TryLock " + lock.path + " " + std::to_string(lock.slot) + " " + lock.like);
    if (lock.path != "free") return LockTry::kHeld;
    held = std::make_unique<HeldLock>();
    return LockTry::kTaken;
  }
  std::unique_ptr<TcpConnection> Connect(const std::string& host, const std::string& port,
                                         unsigned /*limitMs*/) override {
    Note("Connect " + host + " " + port);
    // Keeps a raw pointer to the object it returns before ownership moves to the caller.
    auto made = std::make_unique<Silent>();
    connection = made.get();
    return made;
  }
  std::unique_ptr<DatagramSocket> OpenDatagramSocket(const std::string& toward) override {
    Note("OpenDatagramSocket " + toward);
    auto made = std::make_unique<Quiet>();
    socket = made.get();
    return made;
  }
  // The datagram socket most recently made by OpenDatagramSocket, kept for the same identity check
  // as connection.
  DatagramSocket* socket = nullptr;

 private:
  // A connection that fails every send and receive. The forwarding test only checks its identity.
  class Silent : public TcpConnection {
   public:
    bool SendAll(std::string_view) override { return false; }
    ReceiveStatus Receive(char*, std::size_t, int, std::size_t&) override {
      return ReceiveStatus::kFailed;
    }
  };
  class Quiet : public DatagramSocket {
   public:
    bool SendTo(const std::string&, const std::string&, std::string_view) override { return false; }
    ReceiveStatus Receive(std::size_t, unsigned, Datagram&) override {
      return ReceiveStatus::kFailed;
    }
  };
  // Takes the text by value and moves it into the log.
  void Note(std::string call) { calls.push_back(std::move(call)); }
};

TEST(PlatformWrapperTest, ForwardsEveryCallWithItsArgumentsAndAnswer) {
  Answering target;
  // The wrapper must forward each call to target unchanged.
  PlatformWrapper wrapper(target);
  // Calls go through the base reference, so each one reaches the wrapper's override by virtual
  // dispatch.
  Platform& os = wrapper;
  EXPECT_EQ(os.RawCommandLine(), std::optional<std::string>("zapline 1 2"));
  EXPECT_EQ(os.ExecutablePath(), "/a/zapline");
  EXPECT_EQ(os.ProcessId(), 4711u);
  const LocalTime now = os.Now();
  EXPECT_EQ(
      (std::array{now.year, now.month, now.day, now.hour, now.minute, now.second, now.dayOfWeek}),
      (std::array{2001, 2, 3, 4, 5, 6, 6}));
  EXPECT_EQ(os.MonotonicMs(), 987654321u);
  // Equal addresses show that the wrapper returns target's object by reference, not a copy.
  EXPECT_EQ(&os.Regional(), &target.regional);
  os.SleepMs(321);
  EXPECT_FALSE(os.WriteStdout("out"));
  EXPECT_TRUE(os.FileExists("there"));
  EXPECT_FALSE(os.FileExists("elsewhere"));
  EXPECT_EQ(os.DirectoryEntrySize("big"), 5000000003);
  EXPECT_EQ(os.OpenLog("log-a", true), nullptr);
  EXPECT_EQ(os.OpenLog("log-b", false), nullptr);
  std::string contents;
  EXPECT_EQ(os.ReadWholeFile("settings", contents), ReadStatus::kNotFound);
  EXPECT_EQ(contents, "read from settings");
  const FileFacts facts = os.InspectFile("ini");
  EXPECT_EQ(facts.path, "ini resolved");
  EXPECT_EQ(facts.mode, 0640u);
  // Passes the facts from the InspectFile above, so the note must read "like ini resolved".
  EXPECT_EQ(os.WriteNewFile("new", "bytes", facts), FileResult::kExists);
  EXPECT_EQ(os.ReplaceExistingFile("new", "old"), FileResult::kNotFound);
  EXPECT_EQ(os.MoveNewFile("from", "to"), FileResult::kBusy);
  EXPECT_EQ(os.RewriteFile("old", "over"), FileResult::kDenied);
  os.RemoveFile("gone");
  const std::vector<FolderEntry> entries = os.ListFolder("dir/");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "dir/entry");
  EXPECT_TRUE(entries[0].regular);
  EXPECT_EQ(entries[0].ageSeconds, -7);
  EXPECT_TRUE(os.WriteStderr("err"));
  const AccessFacts access = os.InspectAccess("folder");
  EXPECT_EQ(access.mode, 0751u);
  EXPECT_EQ(access.broadWriters, std::vector<std::string>{"Users"});
  EXPECT_EQ(os.OpenKeyFully("SOFTWARE\\Key", false), KeyAccess::kMissing);
  EXPECT_EQ(os.OpenKeyFully("SOFTWARE\\Key", true), KeyAccess::kDenied);
  std::unique_ptr<HeldLock> held;
  // LockFile is built as {path, slot, like}. The note must show all three in that order.
  EXPECT_EQ(os.TryLock({"free", 12, "ini"}, held), LockTry::kTaken);
  EXPECT_NE(held, nullptr);
  held.reset();
  EXPECT_EQ(os.TryLock({"held", 34, "ini"}, held), LockTry::kHeld);
  EXPECT_EQ(held, nullptr);
  const auto connection = os.Connect("127.0.0.9", "8061", kConnectLimitMs);
  EXPECT_EQ(connection.get(), target.connection);
  EXPECT_NE(connection, nullptr);
  const auto socket = os.OpenDatagramSocket("127.0.0.1");
  EXPECT_EQ(socket.get(), target.socket);
  EXPECT_NE(socket, nullptr);
  // The full call log in order, one entry per call made above, each with its arguments as given.
  EXPECT_EQ(target.calls, (std::vector<std::string>{"RawCommandLine",
                                                    "ExecutablePath",
                                                    "ProcessId",
                                                    "Now",
                                                    "MonotonicMs",
                                                    "Regional",
                                                    "SleepMs 321",
                                                    "WriteStdout out",
                                                    "FileExists there",
                                                    "FileExists elsewhere",
                                                    "DirectoryEntrySize big",
                                                    "OpenLog log-a afresh",
                                                    "OpenLog log-b appended",
                                                    "ReadWholeFile settings",
                                                    "InspectFile ini",
                                                    "WriteNewFile new bytes like ini resolved",
                                                    "ReplaceExistingFile new over old",
                                                    "MoveNewFile from to to",
                                                    "RewriteFile old over",
                                                    "RemoveFile gone",
                                                    "ListFolder dir/",
                                                    "WriteStderr err",
                                                    "InspectAccess folder",
                                                    "OpenKeyFully SOFTWARE\\Key 64",
                                                    "OpenKeyFully SOFTWARE\\Key 32",
                                                    "TryLock free 12 ini",
                                                    "TryLock held 34 ini",
                                                    "Connect 127.0.0.9 8061",
                                                    "OpenDatagramSocket 127.0.0.1"}));
}

// Another thread stands for another process: neither system lets it take a
// lock that this one holds; each slot of the file is a lock of its own.
TEST(LockTest, OneHolderAtATimeAndFreedWithTheObject) {
  test::Folder folder;
  // The lock is a large slot number in zapline.lock. Slot 0 of the same file is tried below as a
  // lock of its own.
  const LockFile lock{folder.PathOf("zapline.lock"), (std::uint64_t{1} << 62) - 1,
                      folder.PathOf("zapline.ini")};
  // Runs TryLock on another thread and waits for its answer. That thread's `held` is destroyed
  // when its lambda returns, so any lock it takes is let go at once.
  const auto triedElsewhere = [](const LockFile& file) {
    return std::async(std::launch::async,
                      [&file] {
                        std::unique_ptr<HeldLock> held;
                        return System().TryLock(file, held);
                      })
        .get();
  };
  {
    std::unique_ptr<HeldLock> held;
    ASSERT_EQ(System().TryLock(lock, held), LockTry::kTaken);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(triedElsewhere(lock), LockTry::kHeld);
    // The same file at slot 0 is free even while the other slot is held.
    EXPECT_EQ(triedElsewhere(LockFile{lock.path, 0, lock.like}), LockTry::kTaken);
    // TakeLock on another thread waits 120 ms of real time for the held slot before reporting
    // kWaitedOut.
    const Turn waited = std::async(std::launch::async, [&lock] {
                          return TakeLock(System(), lock, 120);
                        }).get();  // waits, then gives up
    EXPECT_EQ(waited.kind, TurnKind::kWaitedOut);
    EXPECT_EQ(waited.lock, nullptr);
    // The real clock can only overrun the 120 ms wait, so waitedMs is checked as a lower bound.
    EXPECT_GE(waited.waitedMs, 120u);
  }
  // Once `held` has gone out of scope at the closing brace, another thread can take the slot.
  EXPECT_EQ(triedElsewhere(lock), LockTry::kTaken);
  // Only the lock file is expected to remain, even after the lock is let go.
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"zapline.lock"});
}

// The wait over the seam: how often it tries, how long, and what it says.
TEST(LockTest, TheWaitTriesAgainUntilItsEnd) {
  struct Scripted : PlatformWrapper {
    std::vector<LockTry> tries;
    std::size_t tried = 0;
    // A scripted clock that moves only through SleepMs, so waitedMs comes out exact.
    std::uint64_t clock = 5000;
    std::vector<unsigned> pauses;
    std::uint64_t MonotonicMs() override { return clock; }
    void SleepMs(unsigned ms) override {
      pauses.push_back(ms);
      clock += ms;
    }
    LockTry TryLock(const LockFile&, std::unique_ptr<HeldLock>& held) override {
      // Tries beyond the scripted list answer kHeld, so an empty list means held for ever.
      const LockTry result = tried < tries.size() ? tries[tried] : LockTry::kHeld;
      ++tried;
      if (result == LockTry::kTaken) held = std::make_unique<HeldLock>();
      return result;
    }
  };
  // With one pause giving waitedMs 50, the rows take kLockRetryMs to be 50. A 1000 ms wait then
  // tries at 0, 50, … 1000, which is 21 tries. A 120 ms wait tries at 0, 50, 100 and, still short,
  // pauses once more to try at 150: 4 tries. A wait of 0 tries once. kUnusable ends the wait at
  // once.
  const struct {
    const char* label;
    std::vector<LockTry> tries;  // then held for ever
    unsigned waitMs;
    TurnKind kind;
    std::size_t triesMade;
    std::uint64_t waitedMs;
  } cases[] = {
      {"free", {LockTry::kTaken}, 1000, TurnKind::kAtOnce, 1, 0},
      {"free without a wait", {LockTry::kTaken}, 0, TurnKind::kAtOnce, 1, 0},
      {"free at the second try",
       {LockTry::kHeld, LockTry::kTaken},
       1000,
       TurnKind::kAfterWaiting,
       2,
       50},
      {"held", {}, 1000, TurnKind::kWaitedOut, 21, 1000},
      {"held, not a multiple of the pause", {}, 120, TurnKind::kWaitedOut, 4, 150},
      {"held, no wait", {}, 0, TurnKind::kWaitedOut, 1, 0},
      {"unusable", {LockTry::kUnusable}, 1000, TurnKind::kUnusable, 1, 0},
      {"unusable after a wait",
       {LockTry::kHeld, LockTry::kUnusable},
       1000,
       TurnKind::kUnusable,
       2,
       50},
  };
  for (const auto& c : cases) {
    Scripted os;
    os.tries = c.tries;
    // Every row uses the same lock; only the scripted answers and the wait differ.
    const Turn turn = TakeLock(os, {"lock", 1, "ini"}, c.waitMs);
    EXPECT_EQ(turn.kind, c.kind) << c.label;
    // A lock is handed back only on kAtOnce or kAfterWaiting; a wait that ran out or an unusable
    // lock give none.
    EXPECT_EQ(turn.lock != nullptr,
              c.kind == TurnKind::kAtOnce || c.kind == TurnKind::kAfterWaiting)
        << c.label;
    EXPECT_EQ(os.tried, c.triesMade) << c.label;
    // There is one pause of kLockRetryMs between each pair of tries, so pauses number one fewer
    // than tries.
    EXPECT_EQ(os.pauses, std::vector<unsigned>(c.triesMade - 1, kLockRetryMs)) << c.label;
    EXPECT_EQ(turn.waitedMs, c.waitedMs) << c.label;
  }
}

// The rows expect a whole-name match: "~zl", exactly four lowercase hex digits, then ".tmp", with
// nothing before or after. Uppercase, three or five digits, and other endings are refused.
TEST(TemporaryNameTest, OnlyTheNamesAStoreGives) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {"~zl0000.tmp", true},
      {"~zlffff.tmp", true},
      {"~zl12ab.tmp", true},
      {"~zlFFFF.tmp", false},
      {"~zl123.tmp", false},
      {"~zl12345.tmp", false},
      {"~zl12g4.tmp", false},
      {"~zl1234.tm", false},
      {"zl1234.tmp", false},
      {"zapline.ini", false},
      {"zapline.ini.tmp", false},
      {"zapline.ini.1-0.tmp", false},  // named after the file: no store gives such a name
      {"~zl1234.tmp.tmp", false},
      {"x~zl1234.tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name;
}

// ---- Whether a file could be stored ------------------------------------------

// The setup check's question and a store give one answer: asked first, the
// question changes nothing, and the store that follows does what it said.
TEST_F(PlatformTest, MayReplaceWholeFileAnswersAsTheStoreDoes) {
  fs::create_directory(PathOf("folder"));
  Put(PathOf("writable.ini"), "old");
  Put(PathOf("nobody-may-write.ini"), "old");
  // No write permission at all (the read-only attribute on Windows): even
  // root leaves it alone.
  fs::permissions(PathOf("nobody-may-write.ini"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const struct {
    const char* label;
    std::string path;
    bool may;
  } cases[] = {
      {"a plain file", PathOf("writable.ini"), true},
      {"no file, in a folder that takes one", PathOf("new.ini"), true},
      {"a directory in its place", PathOf("folder"), false},
      {"no such folder", PathOf("missing/zapline.ini"), false},
      {"a file nobody may write", PathOf("nobody-may-write.ini"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A snapshot of the folder, so the next check shows the question created or removed nothing.
    const std::vector<std::string> before = Names();
    EXPECT_EQ(MayReplaceWholeFile(System(), c.path), c.may);
    EXPECT_EQ(Names(), before);
    // The store is run on the same path right after the question, with the same expected answer.
    EXPECT_EQ(ReplaceWholeFile(System(), c.path, "new"), c.may);
  }
  EXPECT_EQ(Get(PathOf("writable.ini")), "new");
  EXPECT_EQ(Get(PathOf("new.ini")), "new");
  EXPECT_EQ(Get(PathOf("nobody-may-write.ini")), "old");
  // Gives the owner write permission back, so the file is writable again when the test ends.
  fs::permissions(PathOf("nobody-may-write.ini"), fs::perms::owner_write, fs::perm_options::add);
}

// ---- Console and process -----------------------------------------------------

TEST(PlatformConsoleTest, WriteStdoutWritesRawBytes) {
  // 20 bytes: the literal's 19 characters plus its closing NUL. The mix of CR, LF, NUL and 0x1a
  // must come out exactly as given.
  const std::string bytes("one\r\ntwo\nthree\r\r\n\0\x1a", 20);
  bool written = false;
  // The write happens inside CapturedStdout, so the standard output bytes come back as `received`.
  const std::string received = test::CapturedStdout([&] { written = System().WriteStdout(bytes); });
  EXPECT_TRUE(written);
  EXPECT_EQ(received, bytes);
}

TEST(PlatformProcessTest, ExecutablePathNamesTheTestProgram) {
  const std::string executable = System().ExecutablePath();
  // stem() drops any extension, so a name ending in .exe still matches.
  std::string stem = fs::path(executable).stem().string();
  // Folded to lowercase before comparing, so a difference only in letter case does not fail.
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(stem, "zapline_tests") << executable;
  EXPECT_TRUE(fs::path(executable).is_absolute()) << executable;
  EXPECT_TRUE(System().FileExists(executable)) << executable;
}

TEST(PlatformClockTest, DayOfWeekCountsFromSunday) {
  const LocalTime now = System().Now();
  using namespace std::chrono;
  // A calendar date built from the reported fields, used to work out the weekday independently.
  const year_month_day date{year{now.year}, month{static_cast<unsigned>(now.month)},
                            day{static_cast<unsigned>(now.day)}};
  // An impossible date, such as a month of 13, stops the test here.
  ASSERT_TRUE(date.ok());
  // c_encoding numbers Sunday as 0 through Saturday as 6, which is the numbering dayOfWeek must
  // use.
  EXPECT_EQ(static_cast<unsigned>(now.dayOfWeek), weekday{sys_days{date}}.c_encoding());
  EXPECT_LT(now.hour, 24);
  EXPECT_LT(now.minute, 60);
  EXPECT_LT(now.second, 60);
}

// ---- TCP -----------------------------------------------------------------------

TEST(PlatformTcpTest, ReceiveReportsDataSilenceAndClose) {
  test::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  // Connects to a listener on loopback, so the test needs no outside host.
  auto connection = System().Connect("127.0.0.1", listener.port(), kConnectLimitMs);
  ASSERT_NE(connection, nullptr);
  auto peer = listener.Accept();
  ASSERT_NE(peer, nullptr);

  ASSERT_TRUE(connection->SendAll("GET / HTTP/1.0\r\n\r\n"));
  // The request is 18 bytes, so exactly that many are read back at the peer.
  EXPECT_EQ(peer->ReceiveExactly(18), "GET / HTTP/1.0\r\n\r\n");

  char buffer[64];
  std::size_t received = 0;
  // Nothing has been sent yet, so both a 20 ms wait and a zero wait must report kTimedOut rather
  // than kData.
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, 20, received), ReceiveStatus::kTimedOut);
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, 0, received), ReceiveStatus::kTimedOut);
  ASSERT_TRUE(peer->Send("hello"));
  ASSERT_EQ(connection->Receive(buffer, sizeof buffer, 5000, received), ReceiveStatus::kData);
  EXPECT_EQ(std::string(buffer, received), "hello");
  // Bytes already waiting are taken in small pieces without a new arrival.
  ASSERT_TRUE(peer->Send("hello world"));
  std::string pieces;
  // Reading with a bound of 4 must take the 11 bytes in pieces of at most 4. With nothing else
  // sent, that takes at least three receives.
  while (pieces.size() < 11 &&
         connection->Receive(buffer, 4, 5000, received) == ReceiveStatus::kData) {
    EXPECT_LE(received, 4u);
    pieces.append(buffer, received);
  }
  EXPECT_EQ(pieces, "hello world");
  // Closing the peer makes the next receive report kClosed.
  peer.reset();
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, 5000, received), ReceiveStatus::kClosed);
}

TEST(PlatformTcpTest, SendAllDeliversEveryByte) {
  test::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  auto connection = System().Connect("localhost", listener.port(), kConnectLimitMs);
  ASSERT_NE(connection, nullptr);
  auto peer = listener.Accept();
  ASSERT_NE(peer, nullptr);
  // 16 << 20 is 16 MiB, zero-filled before the pattern is written over it.
  std::string bytes(16 << 20, '\0');  // more than the socket buffers hold
  // The bytes follow a pattern that changes along the buffer, so a dropped, repeated or reordered
  // stretch would break the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  std::string received;
  // The peer drains on its own thread. Without a reader, SendAll would stall once the socket
  // buffers filled.
  std::thread drain([&] { received = peer->ReceiveToEnd(); });
  const bool sent = connection->SendAll(bytes);
  // Closing the sending side lets ReceiveToEnd see the end of the stream and return.
  connection.reset();
  drain.join();
  EXPECT_TRUE(sent);
  // Compared as a bool, so a failure prints the size instead of 16 MiB of bytes.
  EXPECT_TRUE(received == bytes) << "received " << received.size() << " bytes";
}

TEST(PlatformTcpTest, ConnectFailsWhereNothingListens) {
  std::string port;
  {
    test::LoopbackListener closedAgain;  // a port that was free a moment ago, no longer listened on
    ASSERT_TRUE(closedAgain.ok());
    port = closedAgain.port();
  }
  EXPECT_EQ(System().Connect("127.0.0.1", port, kConnectLimitMs), nullptr);
  // Neither a host that answers nothing nor an unusable port may give a connection.
  EXPECT_EQ(System().Connect(zapline::testing::kNowhere, "8060", kConnectLimitMs), nullptr);
  // A port given as text that is not a number must also fail, not connect.
  EXPECT_EQ(System().Connect("127.0.0.1", "not-a-port", kConnectLimitMs), nullptr);
}

// A peer on loopback answers each send; the search sends twice, cuts each
// answer at its byte bound and ends at its answer bound, and gives each
// answer with its sender.
TEST(PlatformDatagramTest, SendsAndGathersAnswersWithTheirSenders) {
  test::LoopbackDatagramPeer peer;
  ASSERT_TRUE(peer.ok());
  std::vector<std::string> heard;
  // Answers exactly two datagrams and stops early if a receive fails, so join below cannot hang on
  // a peer left waiting.
  std::thread answering([&] {
    for (int i = 1; i <= 2; ++i) {
      std::string datagram;
      if (!peer.Receive(datagram)) return;
      heard.push_back(datagram);
      peer.Answer("answer-" + std::to_string(i) + " and more");
    }
  });
  DatagramSearch search;
  search.address = "127.0.0.1";
  search.port = peer.port();
  search.message = "who is there";
  search.sends = 2;
  search.spacingMs = 100;
  search.waitMs = 5000;
  // Two answers end the search, even though waitMs would allow more time.
  search.mostAnswers = 2;
  // Each answer is cut at 8 bytes, so "answer-1 and more" arrives as "answer-1".
  search.mostBytes = 8;
  const std::vector<Datagram> answers = Search(System(), search);
  // Joined before checking `heard`, so the thread is done writing to it.
  answering.join();
  EXPECT_EQ(heard, (std::vector<std::string>{"who is there", "who is there"}));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].from, "127.0.0.1");
  EXPECT_EQ(answers[0].bytes, "answer-1");
  EXPECT_EQ(answers[1].from, "127.0.0.1");
  EXPECT_EQ(answers[1].bytes, "answer-2");
}

TEST(PlatformDatagramTest, ResolvesNoName) {
  // Only numeric addresses are taken: "localhost" gives no socket and no send.
  EXPECT_EQ(System().OpenDatagramSocket("localhost"), nullptr);
  const auto socket = System().OpenDatagramSocket("127.0.0.1");
  ASSERT_NE(socket, nullptr);
  EXPECT_FALSE(socket->SendTo("localhost", "1900", "x"));
  EXPECT_FALSE(socket->SendTo("127.0.0.1", "no-port", "x"));
  DatagramSearch search;
  search.address = "localhost";
  search.port = "1900";
  search.message = "x";
  search.mostAnswers = 1;
  search.mostBytes = 16;
  // A search toward a name finds nothing, rather than resolving it.
  EXPECT_TRUE(Search(System(), search).empty());
}

// A send the system refuses leaves the system's own number for it, on
// either system, and a search made of such sends says it sent none: a
// datagram longer than UDP carries (EMSGSIZE; WSAEMSGSIZE on Windows).
TEST(PlatformDatagramTest, ASendTheSystemRefusesSaysWhy) {
#ifdef _WIN32
  const int tooLong = 10040;
#else
  const int tooLong = EMSGSIZE;
#endif
  test::LoopbackDatagramPeer peer;
  ASSERT_TRUE(peer.ok());
  // 70000 bytes is more than the 65535 that a UDP datagram's length field allows.
  const std::string huge(70000, 'x');
  const auto socket = System().OpenDatagramSocket("127.0.0.1");
  ASSERT_NE(socket, nullptr);
  EXPECT_TRUE(socket->SendTo("127.0.0.1", peer.port(), "fits"));
  // A send that works leaves LastError at 0.
  EXPECT_EQ(socket->LastError(), 0);
  EXPECT_FALSE(socket->SendTo("127.0.0.1", peer.port(), huge));
  EXPECT_EQ(socket->LastError(), tooLong);

  DatagramSearch search;
  search.address = "127.0.0.1";
  search.port = peer.port();
  search.message = huge;
  search.sends = 2;
  search.mostAnswers = 1;
  search.mostBytes = 16;
  SearchOutcome outcome;
  outcome.sent = 7;  // left from before: the search starts it afresh
  // The outcome shows the socket opened, that no send went out, and the refusing send's error
  // number.
  EXPECT_TRUE(Search(System(), search, &outcome).empty());
  EXPECT_TRUE(outcome.opened);
  EXPECT_EQ(outcome.sent, 0u);
  EXPECT_FALSE(outcome.receiveFailed);
  EXPECT_EQ(outcome.error, tooLong);
}

// Nothing came: a receive that does not wait says so at once, and one
// that waits, once its wait is over.
TEST(PlatformDatagramTest, AReceiveWithoutADatagramTimesOut) {
  // An empty address is accepted when opening a socket.
  const auto socket = System().OpenDatagramSocket("");
  ASSERT_NE(socket, nullptr);
  Datagram datagram;
  // With no datagram waiting, a zero wait reports kTimedOut at once, and a 20 ms wait reports it
  // when the wait ends.
  EXPECT_EQ(socket->Receive(16, 0, datagram), ReceiveStatus::kTimedOut);
  EXPECT_EQ(socket->Receive(16, 20, datagram), ReceiveStatus::kTimedOut);
  // A receive that timed out leaves the sender field empty.
  EXPECT_TRUE(datagram.from.empty());
}

}  // namespace
}  // namespace zapline::platform
