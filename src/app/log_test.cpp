/*
 * Tests the log file over an in-memory platform: when it starts afresh, what a missing or
 * unopenable file does, and how the lock slot decides which run writes. Each test reads the file
 * as it stands after CloseLogFile.
 */
#include "app/log.h"

#include <gtest/gtest.h>

#include "support/memory_platform.h"
#include "support/recording_platform.h"

namespace zapline {
namespace {

class LogFileTest : public ::testing::Test {
 protected:
  void Fill(std::size_t size) { memory_.Put(path_, std::string(size, 'x')); }
  std::size_t Size() { return memory_.Get(path_).size(); }

  testing::MemoryPlatform memory_;
  // Declared after memory_, so the platform it installs already exists; OpenLogFile reaches it
  // through platform::Os().
  platform::ScopedPlatform scoped_{memory_};
  const std::string path_ = memory_.PathOf("zapline.log");
};

TEST_F(LogFileTest, StartedAfreshOnlyPastTheLimit) {
  // The cases are an empty file, one of exactly the limit, and one a byte past it.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1048576}, std::size_t{1048577}}) {
    Fill(size);
    LogState log = OpenLogFile(path_);
    ASSERT_TRUE(log.LogEnabled) << size;
    WriteLogLine("line", log.Buffer.get(), log.LogEnabled);
    CloseLogFile(log);
    // "line\r\n" adds 6 bytes: 1048576 becomes 1048582, while 1048577 is cut to 0 and becomes 6.
    EXPECT_EQ(Size(), (size > 1048576 ? 0 : size) + 6) << size;
  }
}

TEST_F(LogFileTest, MissingLogIsCreatedEmpty) {
  LogState log = OpenLogFile(path_);
  EXPECT_TRUE(log.LogEnabled);
  EXPECT_EQ(log.LogFile, path_);
  CloseLogFile(log);
  EXPECT_FALSE(log.LogEnabled);
  EXPECT_EQ(memory_.Get(path_), "");
  EXPECT_EQ(GetFileSize(path_), 0);
  EXPECT_EQ(GetFileSize(memory_.PathOf("absent")), 0);
}

TEST_F(LogFileTest, DirectoryOfThatNameLeavesTheLogClosed) {
  memory_.MakeFolder(path_);
  LogState log = OpenLogFile(path_);
  EXPECT_FALSE(log.LogEnabled);
  testing::RecordingPlatform capture;
  platform::ScopedPlatform scoped(capture);
  // With LogEnabled false the line still reaches the console, as captured here.
  WriteLine("still on the console", log.Buffer.get(), log.LogEnabled);
  EXPECT_EQ(capture.Console(), "still on the console\r\n");
}

TEST_F(LogFileTest, SecondOpenWhileHeldFailsAndTouchesNothing) {
  // The held open cuts this oversized file; 7 is "first\r\n" alone, so the refused second open
  // neither cut nor wrote anything.
  Fill(1048577);  // a second opener must not truncate it either
  LogState first = OpenLogFile(memory_.PathOf("other.log"));
  LogState held = OpenLogFile(path_);
  ASSERT_TRUE(held.LogEnabled);
  WriteLogLine("first", held.Buffer.get(), held.LogEnabled);
  LogState second = OpenLogFile(path_);
  EXPECT_FALSE(second.LogEnabled);
  EXPECT_EQ(Size(), 7u);
  CloseLogFile(held);
  LogState third = OpenLogFile(path_);
  EXPECT_TRUE(third.LogEnabled);
}

// The log's lock is a slot of the lock file beside the settings: a run that
// finds it held leaves the log to the other run; one that finds no usable
// lock file still writes its lines.
TEST_F(LogFileTest, TheLogGoesByItsSlotOfTheLockFile) {
  const struct {
    const char* label;
    platform::LockTry tried;
    bool enabled;
  } cases[] = {{"free", platform::LockTry::kTaken, true},
               {"another run writes the log", platform::LockTry::kHeld, false},
               {"no lock file to be had", platform::LockTry::kUnusable, true}};
  for (const auto& c : cases) {
    testing::RecordingPlatform recording(memory_);
    platform::ScopedPlatform scoped(recording);
    // Each case scripts the single lock try; kUnusable still lets the log open.
    recording.lockTries = {c.tried};
    LogState log = OpenLogFile(path_);
    EXPECT_EQ(log.LogEnabled, c.enabled) << c.label;
    EXPECT_EQ(log.lock != nullptr, c.tried == platform::LockTry::kTaken) << c.label;
    // The one try is for the log slot of zapline.lock in the memory folder.
    EXPECT_EQ(recording.Locks(), (std::vector<std::string>{memory_.PathOf("zapline.lock") + " " +
                                                           std::to_string(kLogSlot)}))
        << c.label;
    WriteLogLine(c.label, log.Buffer.get(), log.LogEnabled);
    CloseLogFile(log);
    // CloseLogFile releases the lock whatever the try gave.
    EXPECT_EQ(log.lock, nullptr) << c.label;
    EXPECT_EQ(memory_.Get(path_), c.enabled ? std::string(c.label) + "\r\n" : "") << c.label;
    // Empties the file so the next case's check starts from nothing.
    memory_.Put(path_, "");
  }
}

TEST_F(LogFileTest, LinesReachTheFileByTheClose) {
  LogState log = OpenLogFile(path_);
  ASSERT_TRUE(log.LogEnabled);
  WriteLine("line", log.Buffer.get(), log.LogEnabled);
  CloseLogFile(log);
  EXPECT_FALSE(log.LogEnabled);
  EXPECT_EQ(memory_.Get(path_), "line\r\n");
}

}  // namespace
}  // namespace zapline
