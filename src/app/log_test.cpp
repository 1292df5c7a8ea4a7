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
  platform::ScopedPlatform scoped_{memory_};
  const std::string path_ = memory_.PathOf("zapline.log");
};

TEST_F(LogFileTest, StartedAfreshOnlyPastTheLimit) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1048576}, std::size_t{1048577}}) {
    Fill(size);
    LogState log = OpenLogFile(path_);
    ASSERT_TRUE(log.LogEnabled) << size;
    WriteLogLine("line", log.Buffer.get(), log.LogEnabled);
    CloseLogFile(log);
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
  WriteLine("still on the console", log.Buffer.get(), log.LogEnabled);
  EXPECT_EQ(capture.Console(), "still on the console\r\n");
}

TEST_F(LogFileTest, SecondOpenWhileHeldFailsAndTouchesNothing) {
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
