// The Windows side of the seam against the system itself (run under wine in CI).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/log.h"
#include "platform/platform.h"

namespace zapline::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed with everything in it.
class Win32PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<unsigned> counter{0};
    folder_ = fs::temp_directory_path() /
              ("zapline-win32-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(counter++));
    fs::create_directories(folder_);
  }

  void TearDown() override {
    for (const auto& entry : fs::directory_iterator(folder_))
      SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  static void Put(const std::string& path, const std::string& bytes) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                          nullptr));
    EXPECT_EQ(written, bytes.size());
    CloseHandle(file);
  }

  // Reads the way other programs read a log that is being written: letting
  // the writer go on writing.
  static std::string Peek(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<cannot open: " + std::to_string(GetLastError()) + ">";
    std::string contents;
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0)
      contents.append(buffer, count);
    CloseHandle(file);
    return contents;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path folder_;
};

// Holds `path` open for reading, as a run that reads the settings does.
class Reader {
 public:
  explicit Reader(const std::string& path)
      : handle_(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Reader() { Release(); }
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Release() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

TEST_F(Win32PlatformTest, ASecondOpenOfAHeldLogFailsAndLeavesItWhole) {
  const std::string path = PathOf("zapline.log");
  auto first = System().OpenLog(path, false);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->Write("first\r\n"));

  EXPECT_EQ(System().OpenLog(path, false), nullptr);
  EXPECT_EQ(System().OpenLog(path, true), nullptr);  // the sharing check comes before truncation
  // Readers that let the writer write still see every line at once.
  EXPECT_EQ(Peek(path), "first\r\n");

  first.reset();
  auto next = System().OpenLog(path, false);
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(next->Write("second\r\n"));
  next.reset();
  EXPECT_EQ(Peek(path), "first\r\nsecond\r\n");
}

TEST_F(Win32PlatformTest, WholeFileReadsRefuseAFileThatIsOpenForWriting) {
  // Settings are read letting others read only, so a file that someone is
  // writing cannot be read half-written; after the bounded wait it fails.
  const std::string path = PathOf("zapline.log");
  auto log = System().OpenLog(path, true);
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(log->Write("line\r\n"));
  std::string contents = "stale";
  EXPECT_EQ(System().ReadWholeFile(path, contents), ReadStatus::kFailed);
  EXPECT_EQ(contents, "");
  log.reset();
  EXPECT_EQ(System().ReadWholeFile(path, contents), ReadStatus::kOk);
  EXPECT_EQ(contents, "line\r\n");
}

TEST_F(Win32PlatformTest, OpenLogEmptiesOrAppends) {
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
    EXPECT_EQ(Peek(path), c.expected);
  }
}

TEST_F(Win32PlatformTest, OpenLogOnADirectoryFails) {
  const std::string path = PathOf("zapline.log");
  fs::create_directory(path);
  EXPECT_EQ(System().OpenLog(path, false), nullptr);
  EXPECT_EQ(System().OpenLog(path, true), nullptr);
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(Win32PlatformTest, DirectoryEntrySizeSkipsHiddenAndSystemEntries) {
  const struct {
    DWORD attributes;
    std::int64_t expected;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, 11},
      {FILE_ATTRIBUTE_ARCHIVE, 11},
      {FILE_ATTRIBUTE_READONLY, 11},
      {FILE_ATTRIBUTE_HIDDEN, 0},
      {FILE_ATTRIBUTE_SYSTEM, 0},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "attributes 0x" << std::hex << c.attributes);
    const std::string path = PathOf("file" + std::to_string(n++));
    Put(path, "eleven byte");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.attributes));
    ASSERT_EQ(GetFileAttributesA(path.c_str()) &
                  (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
              c.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(System().DirectoryEntrySize(path), c.expected);
    EXPECT_TRUE(System().FileExists(path));  // hidden or not, it is there
  }
  EXPECT_EQ(System().DirectoryEntrySize(PathOf("missing")), 0);
}

TEST_F(Win32PlatformTest, AHiddenLogIsNeverStartedAfresh) {
  // Its size reads as 0, so even past the limit it is appended to.
  const std::string path = PathOf("zapline.log");
  Put(path, std::string(1048577, 'x'));
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  LogState log = OpenLogFile(path);
  ASSERT_TRUE(log.LogEnabled);
  WriteLogLine("line", log.Buffer.get(), log.LogEnabled);
  CloseLogFile(log);
  EXPECT_EQ(fs::file_size(path), 1048577u + 6u);
}

TEST_F(Win32PlatformTest, DirectoryEntrySizeTakesTheFirstVisibleMatch) {
  Put(PathOf("a.log"), "abc");
  ASSERT_TRUE(SetFileAttributesA(PathOf("a.log").c_str(), FILE_ATTRIBUTE_HIDDEN));
  Put(PathOf("b.log"), "abcde");
  EXPECT_EQ(System().DirectoryEntrySize(PathOf("*.log")), 5);
}

TEST_F(Win32PlatformTest, DirectoryEntrySizeGivesAllSixtyFourBits) {
  const std::string path = PathOf("big");
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  // Sparse where the file system can, so that no disk space is taken.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = (5LL << 30) + 7;  // 5 GiB and 7 bytes: both halves of the size count
  const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  ASSERT_TRUE(sized);
  EXPECT_EQ(System().DirectoryEntrySize(path), end.QuadPart);
}

TEST_F(Win32PlatformTest, FileExistsCountsDirectories) {
  Put(PathOf("file"), "x");
  fs::create_directory(PathOf("folder"));
  EXPECT_TRUE(System().FileExists(PathOf("file")));
  EXPECT_TRUE(System().FileExists(PathOf("folder")));
  EXPECT_FALSE(System().FileExists(PathOf("missing")));
  EXPECT_FALSE(System().FileExists(PathOf("missing\\file")));
}

TEST(Win32ProcessTest, CommandLineAndExecutableNameTheTestProgram) {
  const std::optional<std::string> line = System().RawCommandLine();
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("zapline_tests"), std::string::npos) << *line;

  const std::string executable = System().ExecutablePath();
  ASSERT_GE(executable.size(), 17u) << executable;
  std::string name = executable.substr(executable.size() - 17);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(name, "zapline_tests.exe") << executable;
  EXPECT_TRUE(System().FileExists(executable)) << executable;
}

TEST(Win32RegionalTest, DayNamesRunFromSunday) {
  // 1 July 2018 was a Sunday; the date formatter names the days independently.
  const RegionalSettings& regional = System().Regional();
  for (int i = 0; i < 7; ++i) {
    SYSTEMTIME date{};
    date.wYear = 2018;
    date.wMonth = 7;
    date.wDay = static_cast<WORD>(1 + i);
    char name[80] = {};
    ASSERT_GT(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &date, "ddd", name, sizeof name), 0);
    EXPECT_EQ(regional.dayNames[i], name) << "day " << i;
  }
  std::cout << "regional settings: days";
  for (const std::string& day : regional.dayNames) std::cout << " [" << day << "]";
  std::cout << ", date separator [" << regional.dateSeparator << "], time separator ["
            << regional.timeSeparator << "]\n";
  EXPECT_FALSE(regional.dateSeparator.empty());
  EXPECT_FALSE(regional.timeSeparator.empty());
  EXPECT_EQ(&System().Regional(), &regional);  // read once
}

TEST(Win32ClockTest, DayOfWeekCountsFromSunday) {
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

TEST_F(Win32PlatformTest, ReadWholeFileOutcomes) {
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
      {PathOf("missing\\settings"), ReadStatus::kNotFound, ""},
      {PathOf("folder"), ReadStatus::kFailed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string contents = "stale";
    EXPECT_EQ(System().ReadWholeFile(c.path, contents), c.status);
    EXPECT_EQ(contents, c.contents);
  }
}

TEST_F(Win32PlatformTest, ReplaceWholeFileReplacesAndLeavesNoTemporary) {
  const std::string path = PathOf("zapline.ini");
  ASSERT_TRUE(System().ReplaceWholeFile(path, "[Roku1]\r\n"));  // created when missing
  EXPECT_EQ(Peek(path), "[Roku1]\r\n");
  ASSERT_TRUE(System().ReplaceWholeFile(path, "[Roku1]\r\nAppID=1\r\n"));
  EXPECT_EQ(Peek(path), "[Roku1]\r\nAppID=1\r\n");
  ASSERT_TRUE(System().ReplaceWholeFile(path, ""));
  EXPECT_EQ(Peek(path), "");
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
}

TEST_F(Win32PlatformTest, ReplaceWholeFileWaitsForAReaderToLetGo) {
  const std::string path = PathOf("zapline.ini");
  Put(path, "old\r\n");
  std::promise<void> holding;
  std::thread reader([&] {
    Reader held(path);
    holding.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  holding.get_future().wait();
  const bool replaced = System().ReplaceWholeFile(path, "new\r\n");
  reader.join();
  EXPECT_TRUE(replaced);
  EXPECT_EQ(Peek(path), "new\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
}

TEST_F(Win32PlatformTest, ReplaceWholeFileThatCannotReplaceLeavesTheOldFile) {
  const std::string path = PathOf("zapline.ini");
  Put(path, "old\r\n");
  {
    Reader held(path);  // held for longer than the replace waits
    ASSERT_TRUE(held.held());
    EXPECT_FALSE(System().ReplaceWholeFile(path, "new\r\n"));
  }
  EXPECT_EQ(Peek(path), "old\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
  EXPECT_FALSE(System().ReplaceWholeFile(PathOf("missing\\zapline.ini"), "new\r\n"));
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
}

TEST(Win32ConsoleTest, WriteStdoutWritesRawBytes) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  const HANDLE original = GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, writeEnd));
  const std::string bytes("one\r\ntwo\nthree\r\r\n\0\x1a", 20);
  const bool written = System().WriteStdout(bytes);
  SetStdHandle(STD_OUTPUT_HANDLE, original);
  CloseHandle(writeEnd);
  std::string received;
  char buffer[256];
  DWORD count = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &count, nullptr) && count > 0)
    received.append(buffer, count);
  CloseHandle(readEnd);
  EXPECT_TRUE(written);
  EXPECT_EQ(received, bytes);
}

// A listening socket on 127.0.0.1 with a port of the system's choosing.
class Listener {
 public:
  Listener() {
    Startup();
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        listen(socket_, 4) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~Listener() { closesocket(socket_); }
  std::string port() const { return std::to_string(port_); }
  bool ok() const { return port_ != 0; }
  SOCKET Accept() { return accept(socket_, nullptr, nullptr); }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  unsigned short port_ = 0;
};

TEST(Win32TcpTest, ReceiveReportsDataSilenceAndClose) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  auto connection = System().Connect("127.0.0.1", listener.port());
  ASSERT_NE(connection, nullptr);
  const SOCKET peer = listener.Accept();
  ASSERT_NE(peer, INVALID_SOCKET);

  ASSERT_TRUE(connection->SendAll("GET / HTTP/1.0\r\n\r\n"));
  char request[64] = {};
  EXPECT_EQ(recv(peer, request, sizeof request, MSG_WAITALL), 18);
  EXPECT_EQ(std::string(request, 18), "GET / HTTP/1.0\r\n\r\n");

  char buffer[64];
  std::size_t received = 0;
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, 20, received), ReceiveStatus::kTimedOut);
  ASSERT_EQ(send(peer, "hello", 5, 0), 5);
  ASSERT_EQ(connection->Receive(buffer, sizeof buffer, 5000, received), ReceiveStatus::kData);
  EXPECT_EQ(std::string(buffer, received), "hello");
  // Bytes already waiting are taken in small pieces without a new arrival.
  ASSERT_EQ(send(peer, "hello world", 11, 0), 11);
  std::string pieces;
  while (pieces.size() < 11 &&
         connection->Receive(buffer, 4, 5000, received) == ReceiveStatus::kData) {
    EXPECT_LE(received, 4u);
    pieces.append(buffer, received);
  }
  EXPECT_EQ(pieces, "hello world");
  closesocket(peer);
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, 5000, received), ReceiveStatus::kClosed);
}

TEST(Win32TcpTest, SendAllDeliversEveryByte) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  auto connection = System().Connect("localhost", listener.port());
  ASSERT_NE(connection, nullptr);
  const SOCKET peer = listener.Accept();
  ASSERT_NE(peer, INVALID_SOCKET);
  std::string bytes(16 << 20, '\0');  // more than the socket buffers hold
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  std::string received;
  std::thread drain([&] {
    char buffer[65536];
    int count;
    while ((count = recv(peer, buffer, sizeof buffer, 0)) > 0) received.append(buffer, count);
  });
  const bool sent = connection->SendAll(bytes);
  connection.reset();
  drain.join();
  closesocket(peer);
  EXPECT_TRUE(sent);
  EXPECT_TRUE(received == bytes) << "received " << received.size() << " bytes";
}

TEST(Win32TcpTest, ConnectFailsWhereNothingListens) {
  std::string port;
  {
    Listener closedAgain;  // a port that was free a moment ago, no longer listened on
    ASSERT_TRUE(closedAgain.ok());
    port = closedAgain.port();
  }
  EXPECT_EQ(System().Connect("127.0.0.1", port), nullptr);
  EXPECT_EQ(System().Connect("127.0.0.1", "not-a-port"), nullptr);
}

}  // namespace
}  // namespace zapline::platform
