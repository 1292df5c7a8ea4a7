// The seam's contract, against the system itself: the same tests on every
// system (run under wine for Windows in CI). What only one system has is in
// posix_test.cpp and win32_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/platform_test_support.h"
#include "platform/system.h"
#include "support/test_constants.h"

namespace zapline::platform {
namespace {

namespace fs = std::filesystem;
using test::Get;
using test::Put;

class PlatformTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return folder_.PathOf(name); }
  std::vector<std::string> Names() const { return folder_.Names(); }
  test::Folder folder_;
};

// ---- The log ---------------------------------------------------------------

TEST_F(PlatformTest, ASecondOpenOfAHeldLogFailsAndLeavesItWhole) {
  const std::string path = PathOf("zapline.log");
  auto first = System().OpenLog(path, false);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->Write("first\r\n"));

  EXPECT_EQ(System().OpenLog(path, false), nullptr);
  EXPECT_EQ(System().OpenLog(path, true), nullptr);  // truncation waits for the hold
  // Readers that let the writer write see every line at once.
  EXPECT_EQ(Get(path), "first\r\n");

  first.reset();
  auto next = System().OpenLog(path, false);
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(next->Write("second\r\n"));
  next.reset();
  EXPECT_EQ(Get(path), "first\r\nsecond\r\n");
}

TEST_F(PlatformTest, OpenLogEmptiesOrAppends) {
  const struct {
    bool exists;
    bool startAfresh;
    const char* expected;
  } cases[] = {
      {true, false, "old\r\nnew\r\n"},
      {true, true, "new\r\n"},
      {false, false, "new\r\n"},
      {false, true, "new\r\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "exists " << c.exists << ", startAfresh " << c.startAfresh);
    const std::string path = PathOf("log" + std::to_string(n++));
    if (c.exists) Put(path, "old\r\n");
    auto log = System().OpenLog(path, c.startAfresh);
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->Write("new\r\n"));
    log.reset();
    EXPECT_EQ(Get(path), c.expected);
  }
}

TEST_F(PlatformTest, OpenLogOnADirectoryFails) {
  const std::string path = PathOf("zapline.log");
  fs::create_directory(path);
  EXPECT_EQ(System().OpenLog(path, false), nullptr);
  EXPECT_EQ(System().OpenLog(path, true), nullptr);
  EXPECT_TRUE(fs::is_directory(path));
}

// ---- Files by name -----------------------------------------------------------

TEST_F(PlatformTest, FilesBySizeAndExistence) {
  Put(PathOf("file"), "eleven byte");
  fs::create_directory(PathOf("folder"));
  EXPECT_EQ(System().DirectoryEntrySize(PathOf("file")), 11);
  EXPECT_EQ(System().DirectoryEntrySize(PathOf("missing")), 0);
  EXPECT_TRUE(System().FileExists(PathOf("file")));
  EXPECT_TRUE(System().FileExists(PathOf("folder")));  // directories count
  EXPECT_FALSE(System().FileExists(PathOf("missing")));
  EXPECT_FALSE(System().FileExists(PathOf("missing/file")));
}

TEST_F(PlatformTest, ReadWholeFileOutcomes) {
  const std::string bytes("a\r\nb\nc\r\0d\xff", 10);
  Put(PathOf("settings"), bytes);
  Put(PathOf("empty"), "");
  fs::create_directory(PathOf("folder"));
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
    std::string contents = "stale";
    EXPECT_EQ(System().ReadWholeFile(c.path, contents), c.status);
    EXPECT_EQ(contents, c.contents);
  }
}

// ---- Replacing the settings file ---------------------------------------------

TEST_F(PlatformTest, TheFileStepsSayWhatTheSystemSaid) {
  const std::string path = PathOf("zapline.ini");
  Platform& steps = System();
  const FileFacts none = steps.InspectFile(path);
  EXPECT_FALSE(none.exists);
  EXPECT_EQ(none.path, path);
  EXPECT_EQ(steps.WriteNewFile(path, "one", none), FileResult::kDone);
  EXPECT_EQ(steps.WriteNewFile(path, "two", none), FileResult::kExists);
  EXPECT_EQ(Get(path), "one");
  EXPECT_EQ(steps.RewriteFile(path, "a longer one"), FileResult::kDone);
  EXPECT_EQ(steps.RewriteFile(path, "short"), FileResult::kDone);  // cut to its length
  EXPECT_EQ(Get(path), "short");
  EXPECT_EQ(steps.RewriteFile(PathOf("missing"), "x"), FileResult::kNotFound);
  EXPECT_FALSE(fs::exists(PathOf("missing")));
  EXPECT_EQ(steps.WriteNewFile((fs::path(PathOf("missing")) / "x").string(), "x", none), FileResult::kNotFound);
  const FileFacts facts = steps.InspectFile(path);
  EXPECT_TRUE(facts.exists);
  EXPECT_TRUE(facts.regular);
  EXPECT_FALSE(facts.readOnly);
  EXPECT_EQ(facts.path, path);  // no link: the path stays as it was given
}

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

TEST_F(PlatformTest, ReplaceWholeFileThatCannotReplaceLeavesTheOldFile) {
  // A directory in the file's place is no file to replace.
  const std::string path = PathOf("zapline.ini");
  fs::create_directory(path);
  Put(PathOf("zapline.ini/inside"), "x");
  EXPECT_FALSE(ReplaceWholeFile(System(), path, "new\r\n"));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(Get(PathOf("zapline.ini/inside")), "x");
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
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
  bool keepMoveOver = false;
  bool readOnly = false;
  bool notPlain = false;

  int writeNewCalls = 0, moveOverCalls = 0, rewriteCalls = 0, pauses = 0;
  std::vector<std::string> temporaries;

  FileFacts InspectFile(const std::string& path) override {
    FileFacts facts = PlatformWrapper::InspectFile(path);
    if (readOnly) facts.readOnly = true;
    if (notPlain) facts.regular = false;
    return facts;
  }
  FileResult WriteNewFile(const std::string& path, std::string_view bytes,
                      const FileFacts& like) override {
    temporaries.push_back(path);
    if (writeNewCalls++ < leftovers) test::Put(path, "left by a killed run");
    if (auto scripted = Next(writeNew, writeNewCalls, false)) return *scripted;
    return PlatformWrapper::WriteNewFile(path, bytes, like);
  }
  FileResult MoveFile(const std::string& from, const std::string& to) override {
    if (auto scripted = Next(moveOver, ++moveOverCalls, keepMoveOver)) return *scripted;
    return PlatformWrapper::MoveFile(from, to);
  }
  FileResult RewriteFile(const std::string& path, std::string_view bytes) override {
    if (auto scripted = Next(rewrite, ++rewriteCalls, false)) return *scripted;
    return PlatformWrapper::RewriteFile(path, bytes);
  }
  std::uint64_t MonotonicMs() override { return clock_; }
  void SleepMs(unsigned ms) override {
    ++pauses;
    clock_ += ms;
  }

 private:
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
  const int kBusyTries = static_cast<int>(kBusyWaitMs / kBusyRetryMs) + 1;
  const struct {
    const char* label;
    bool exists;
    std::function<void(ScriptedSteps&)> script;
    bool replaced;
    const char* after;  // the file's content afterwards; null: no file
    int writeNews, moveOvers, rewrites, pauses;
    int leftoversKept;
  } cases[] = {
      {"plain replace", true, [](ScriptedSteps&) {}, true, "new", 1, 1, 0, 0, 0},
      {"a leftover holds the first name", true, [](ScriptedSteps& s) { s.leftovers = 1; },
       true, "new", 2, 1, 0, 0, 1},
      {"leftovers hold many names", true, [](ScriptedSteps& s) { s.leftovers = 40; },
       true, "new", 41, 1, 0, 0, 40},
      {"the disk fills while writing", true,
       [](ScriptedSteps& s) { s.writeNew = {R::kFailed}; }, false, "old", 1, 0, 0, 0, 0},
      {"the folder refuses a new file", true,
       [](ScriptedSteps& s) { s.writeNew = {R::kDenied}; }, true, "new", 1, 0, 1, 0, 0},
      {"the folder refuses, and no file yet", false,
       [](ScriptedSteps& s) { s.writeNew = {R::kDenied}; }, false, nullptr, 1, 0, 0, 0, 0},
      {"rewriting in place waits for a reader", true,
       [](ScriptedSteps& s) { s.writeNew = {R::kDenied}; s.rewrite = {R::kBusy}; }, true,
       "new", 1, 0, 2, 1, 0},
      {"rewriting in place fills the disk", true,
       [](ScriptedSteps& s) { s.writeNew = {R::kDenied}; s.rewrite = {R::kFailed}; }, false,
       "old", 1, 0, 1, 0, 0},
      {"a read-only file", true, [](ScriptedSteps& s) { s.readOnly = true; }, false, "old",
       0, 0, 0, 0, 0},
      {"no plain file", true, [](ScriptedSteps& s) { s.notPlain = true; }, false, "old", 0, 0,
       0, 0, 0},
      {"the replace is refused for good", true,
       [](ScriptedSteps& s) { s.moveOver = {R::kDenied}; }, false, "old", 1, 1, 0, 0, 0},
      {"the replace fails", true, [](ScriptedSteps& s) { s.moveOver = {R::kFailed}; }, false,
       "old", 1, 1, 0, 0, 0},
      {"a reader holds the file for a moment", true,
       [](ScriptedSteps& s) { s.moveOver = {R::kBusy, R::kBusy}; }, true, "new", 1, 3, 0, 2,
       0},
      {"a reader holds the file throughout", true,
       [](ScriptedSteps& s) {
         s.moveOver = {R::kBusy};
         s.keepMoveOver = true;
       },
       false, "old", 1, kBusyTries, 0, kBusyTries - 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::Folder folder;
    const std::string path = folder.PathOf("zapline.ini");
    if (c.exists) Put(path, "old");
    ScriptedSteps steps;
    c.script(steps);
    EXPECT_EQ(ReplaceWholeFile(steps, path, "new"), c.replaced);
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
    for (int n = 0; n < c.leftoversKept; ++n)
      expected.push_back(fs::path(steps.temporaries[n]).filename().string());
    if (c.after != nullptr) expected.push_back("zapline.ini");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.Names(), expected);
  }
}

TEST_F(PlatformTest, AStoreOfWhatTheFileHoldsAlreadyWritesNothing) {
  const struct {
    const char* label;
    const char* before;  // null: no file
    std::string store;
    bool readOnly;
    bool replaced;
    int writeNews;
  } cases[] = {
      {"the same bytes", "[Roku1]\r\nAppID=1\r\n", "[Roku1]\r\nAppID=1\r\n", false, true, 0},
      {"one byte differs", "[Roku1]\r\nAppID=1\r\n", "[Roku1]\r\nAppID=2\r\n", false, true, 1},
      {"a longer file", "[Roku1]\r\n", "[Roku1]\r\n\r\n", false, true, 1},
      {"no file yet, nothing to store", nullptr, "", false, true, 1},
      {"the same bytes, read-only", "[Roku1]\r\n", "[Roku1]\r\n", true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::Folder folder;
    const std::string path = folder.PathOf("zapline.ini");
    if (c.before != nullptr) Put(path, c.before);
    ScriptedSteps steps;
    steps.readOnly = c.readOnly;
    EXPECT_EQ(ReplaceWholeFile(steps, path, c.store), c.replaced);
    EXPECT_EQ(steps.writeNewCalls, c.writeNews);
    EXPECT_EQ(steps.moveOverCalls, c.writeNews);
    EXPECT_EQ(Get(path), c.readOnly ? c.before : c.store);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"zapline.ini"});
  }
}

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
    EXPECT_TRUE(IsTemporaryName(fs::path(temporary).filename().string(), "zapline.ini"));
  }
  // Each name tried once.
  std::vector<std::string> sorted = steps.temporaries;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

TEST_F(PlatformTest, AStoreRemovesTemporaryFilesOlderThanAnHour) {
  const auto now = fs::file_time_type::clock::now();
  const struct {
    const char* name;
    std::chrono::minutes age;
    bool directory;
    bool kept;
  } cases[] = {
      {"~zl0000.tmp", std::chrono::minutes(61), false, false},
      {"~zlbeef.tmp", std::chrono::hours(24 * 30), false, false},
      {"zapline.ini.4242-0.tmp", std::chrono::minutes(90), false, false},  // earlier versions
      {"~zl0001.tmp", std::chrono::minutes(59), false, true},  // a store may still be at it
      {"~zl0002.tmp", std::chrono::minutes(0), false, true},
      {"~zl0003.tmp", std::chrono::hours(2), true, true},  // a directory is no leftover
      {"~zl00001.tmp", std::chrono::hours(2), false, true},  // not a name the store gives
      {"~zlbeeg.tmp", std::chrono::hours(2), false, true},
      {"~zl0000.txt", std::chrono::hours(2), false, true},
      {"notes.tmp", std::chrono::hours(2), false, true},
      {"zapline.ini.tmp", std::chrono::hours(2), false, true},
      {"zapline.ini.12a-0.tmp", std::chrono::hours(2), false, true},
      {"other.ini.4242-0.tmp", std::chrono::hours(2), false, true},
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
      fs::last_write_time(path, now - c.age, ignored);
    } else {
      fs::last_write_time(path, now - c.age);
    }
    if (c.kept) expected.push_back(c.name);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(ReplaceWholeFile(System(), PathOf("zapline.ini"), "new"));
  EXPECT_EQ(Get(PathOf("zapline.ini")), "new");
  EXPECT_EQ(Names(), expected);
}

TEST(TemporaryNameTest, OnlyTheNamesAStoreGives) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {"~zl0000.tmp", true},           {"~zlffff.tmp", true},
      {"~zl12ab.tmp", true},           {"zapline.ini.1-0.tmp", true},
      {"zapline.ini.123456-78.tmp", true},
      {"~zlFFFF.tmp", false},          {"~zl123.tmp", false},
      {"~zl12345.tmp", false},         {"~zl12g4.tmp", false},
      {"~zl1234.tm", false},           {"zl1234.tmp", false},
      {"zapline.ini", false},          {"zapline.ini.tmp", false},
      {"zapline.ini.-1.tmp", false},   {"zapline.ini.1-.tmp", false},
      {"zapline.ini.1-2-3.tmp", false}, {"zapline.ini.1x-2.tmp", false},
      {"zapline.ini1-2.tmp", false},   {"other.ini.1-2.tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTemporaryName(c.name, "zapline.ini"), c.temporary) << c.name;
}

// ---- Console and process -----------------------------------------------------

TEST(PlatformConsoleTest, WriteStdoutWritesRawBytes) {
  const std::string bytes("one\r\ntwo\nthree\r\r\n\0\x1a", 20);
  bool written = false;
  const std::string received = test::CapturedStdout([&] { written = System().WriteStdout(bytes); });
  EXPECT_TRUE(written);
  EXPECT_EQ(received, bytes);
}

TEST(PlatformProcessTest, ExecutablePathNamesTheTestProgram) {
  const std::string executable = System().ExecutablePath();
  std::string stem = fs::path(executable).stem().string();
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(stem, "zapline_tests") << executable;
  EXPECT_TRUE(fs::path(executable).is_absolute()) << executable;
  EXPECT_TRUE(System().FileExists(executable)) << executable;
}

TEST(PlatformClockTest, DayOfWeekCountsFromSunday) {
  const LocalTime now = System().Now();
  using namespace std::chrono;
  const year_month_day date{year{now.year}, month{static_cast<unsigned>(now.month)},
                            day{static_cast<unsigned>(now.day)}};
  ASSERT_TRUE(date.ok());
  EXPECT_EQ(static_cast<unsigned>(now.dayOfWeek), weekday{sys_days{date}}.c_encoding());
  EXPECT_LT(now.hour, 24);
  EXPECT_LT(now.minute, 60);
  EXPECT_LT(now.second, 60);
}

// ---- TCP -----------------------------------------------------------------------

TEST(PlatformTcpTest, ReceiveReportsDataSilenceAndClose) {
  test::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  auto connection = System().Connect("127.0.0.1", listener.port());
  ASSERT_NE(connection, nullptr);
  auto peer = listener.Accept();
  ASSERT_NE(peer, nullptr);

  ASSERT_TRUE(connection->SendAll("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(peer->ReceiveExactly(18), "GET / HTTP/1.0\r\n\r\n");

  char buffer[64];
  std::size_t received = 0;
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, 20, received), ReceiveStatus::kTimedOut);
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, 0, received), ReceiveStatus::kTimedOut);
  ASSERT_TRUE(peer->Send("hello"));
  ASSERT_EQ(connection->Receive(buffer, sizeof buffer, 5000, received), ReceiveStatus::kData);
  EXPECT_EQ(std::string(buffer, received), "hello");
  // Bytes already waiting are taken in small pieces without a new arrival.
  ASSERT_TRUE(peer->Send("hello world"));
  std::string pieces;
  while (pieces.size() < 11 &&
         connection->Receive(buffer, 4, 5000, received) == ReceiveStatus::kData) {
    EXPECT_LE(received, 4u);
    pieces.append(buffer, received);
  }
  EXPECT_EQ(pieces, "hello world");
  peer.reset();
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, 5000, received), ReceiveStatus::kClosed);
}

TEST(PlatformTcpTest, SendAllDeliversEveryByte) {
  test::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  auto connection = System().Connect("localhost", listener.port());
  ASSERT_NE(connection, nullptr);
  auto peer = listener.Accept();
  ASSERT_NE(peer, nullptr);
  std::string bytes(16 << 20, '\0');  // more than the socket buffers hold
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  std::string received;
  std::thread drain([&] { received = peer->ReceiveToEnd(); });
  const bool sent = connection->SendAll(bytes);
  connection.reset();
  drain.join();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(received == bytes) << "received " << received.size() << " bytes";
}

TEST(PlatformTcpTest, ConnectFailsWhereNothingListens) {
  std::string port;
  {
    test::LoopbackListener closedAgain;  // a port that was free a moment ago, no longer listened on
    ASSERT_TRUE(closedAgain.ok());
    port = closedAgain.port();
  }
  EXPECT_EQ(System().Connect("127.0.0.1", port), nullptr);
  EXPECT_EQ(System().Connect(zapline::testing::kNowhere, "8060"), nullptr);
  EXPECT_EQ(System().Connect("127.0.0.1", "not-a-port"), nullptr);
}

}  // namespace
}  // namespace zapline::platform
