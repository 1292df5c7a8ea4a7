// The POSIX side of the seam against the system itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zapline::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed with everything in it.
class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zapline-posix-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static std::string Get(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path folder_;
};

TEST_F(PosixPlatformTest, ASecondOpenOfAHeldLogFailsAndLeavesItWhole) {
  const std::string path = PathOf("zapline.log");
  auto first = System().OpenLog(path, false);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->Write("first\r\n"));

  EXPECT_EQ(System().OpenLog(path, false), nullptr);
  EXPECT_EQ(System().OpenLog(path, true), nullptr);  // truncation waits for the lock
  std::string contents;
  EXPECT_EQ(System().ReadWholeFile(path, contents), ReadStatus::kOk);  // readers may read
  EXPECT_EQ(contents, "first\r\n");

  first.reset();
  auto next = System().OpenLog(path, false);
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(next->Write("second\r\n"));
  next.reset();
  EXPECT_EQ(Get(path), "first\r\nsecond\r\n");
}

TEST_F(PosixPlatformTest, OpenLogEmptiesOrAppends) {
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
    SCOPED_TRACE(testing::Message() << "exists " << c.exists << ", startAfresh " << c.startAfresh);
    const std::string path = PathOf("log" + std::to_string(n++));
    if (c.exists) Put(path, "old\r\n");
    auto log = System().OpenLog(path, c.startAfresh);
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->Write("new\r\n"));
    log.reset();
    EXPECT_EQ(Get(path), c.expected);
  }
}

TEST_F(PosixPlatformTest, OpenLogOnADirectoryFails) {
  const std::string path = PathOf("zapline.log");
  fs::create_directory(path);
  EXPECT_EQ(System().OpenLog(path, false), nullptr);
  EXPECT_EQ(System().OpenLog(path, true), nullptr);
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(PosixPlatformTest, FilesBySize) {
  Put(PathOf("file"), "eleven byte");
  fs::create_directory(PathOf("folder"));
  EXPECT_EQ(System().DirectoryEntrySize(PathOf("file")), 11);
  EXPECT_EQ(System().DirectoryEntrySize(PathOf("missing")), 0);
  EXPECT_TRUE(System().FileExists(PathOf("file")));
  EXPECT_TRUE(System().FileExists(PathOf("folder")));
  EXPECT_FALSE(System().FileExists(PathOf("missing")));
}

TEST_F(PosixPlatformTest, ReadWholeFileOutcomes) {
  const std::string bytes("a\r\nb\nc\r\0d\xff", 10);
  Put(PathOf("settings"), bytes);
  fs::create_directory(PathOf("folder"));
  const struct {
    std::string path;
    ReadStatus status;
    std::string contents;
  } cases[] = {
      {PathOf("settings"), ReadStatus::kOk, bytes},
      {PathOf("missing"), ReadStatus::kNotFound, ""},
      {PathOf("missing/settings"), ReadStatus::kNotFound, ""},
      {PathOf("settings/below-a-file"), ReadStatus::kNotFound, ""},
      {PathOf("folder"), ReadStatus::kFailed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string contents = "stale";
    EXPECT_EQ(System().ReadWholeFile(c.path, contents), c.status);
    EXPECT_EQ(contents, c.contents);
  }
}

TEST_F(PosixPlatformTest, ReplaceWholeFileReplacesAndLeavesNoTemporary) {
  const std::string path = PathOf("zapline.ini");
  ASSERT_TRUE(System().ReplaceWholeFile(path, "[Roku1]\r\n"));  // created when missing
  EXPECT_EQ(Get(path), "[Roku1]\r\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(System().ReplaceWholeFile(path, "[Roku1]\r\nAppID=1\r\n"));
  EXPECT_EQ(Get(path), "[Roku1]\r\nAppID=1\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);  // the user's permissions survive
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
}

TEST_F(PosixPlatformTest, ReplaceWholeFileThatCannotReplaceLeavesTheOldFile) {
  // A directory in the file's place: the rename is refused after the
  // temporary file was written.
  const std::string path = PathOf("zapline.ini");
  fs::create_directory(path);
  Put(PathOf("zapline.ini/inside"), "x");
  EXPECT_FALSE(System().ReplaceWholeFile(path, "new\r\n"));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
  EXPECT_FALSE(System().ReplaceWholeFile(PathOf("missing/zapline.ini"), "new\r\n"));
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
}

TEST(PosixConsoleTest, WriteStdoutWritesRawBytes) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
  const std::string bytes("one\r\ntwo\nthree\r\r\n\0\x1a", 20);
  const bool written = System().WriteStdout(bytes);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(ends[1]);
  std::string received;
  char buffer[256];
  ssize_t count;
  while ((count = ::read(ends[0], buffer, sizeof buffer)) > 0)
    received.append(buffer, static_cast<std::size_t>(count));
  ::close(ends[0]);
  EXPECT_TRUE(written);
  EXPECT_EQ(received, bytes);
}

TEST(PosixProcessTest, ArgumentsArriveSplitAndTheExecutableIsKnown) {
  EXPECT_FALSE(System().RawCommandLine().has_value());
  const std::string executable = System().ExecutablePath();
  EXPECT_EQ(fs::path(executable).filename(), "zapline_tests") << executable;
  EXPECT_TRUE(System().FileExists(executable));
}

}  // namespace
}  // namespace zapline::platform
