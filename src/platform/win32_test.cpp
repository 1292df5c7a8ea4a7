// What only the Windows side of the seam does (share modes, attributes, the
// command line, regional settings), and the pieces that the contract tests
// (platform_test.cpp) need from this system. Run under wine in CI.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <sddl.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/platform_test_support.h"
#include "platform/system.h"

namespace zapline::platform {
namespace test {

std::string CapturedStdout(const std::function<void()>& write) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return "<no pipe>";
  const HANDLE original = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
  write();
  SetStdHandle(STD_OUTPUT_HANDLE, original);
  CloseHandle(writeEnd);
  std::string received;
  char buffer[256];
  DWORD count = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &count, nullptr) && count > 0)
    received.append(buffer, count);
  CloseHandle(readEnd);
  return received;
}

namespace {

class Win32PeerSocket : public PeerSocket {
 public:
  explicit Win32PeerSocket(SOCKET socket) : socket_(socket) {}
  ~Win32PeerSocket() override { closesocket(socket_); }
  bool Send(std::string_view bytes) override {
    return send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
  }
  std::string ReceiveExactly(std::size_t count) override {
    std::string bytes(count, '\0');
    const int got = recv(socket_, bytes.data(), static_cast<int>(count), MSG_WAITALL);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
  }
  std::string ReceiveToEnd() override {
    std::string bytes;
    char buffer[65536];
    int count;
    while ((count = recv(socket_, buffer, sizeof buffer, 0)) > 0) bytes.append(buffer, count);
    return bytes;
  }

 private:
  SOCKET socket_;
};

}  // namespace

LoopbackListener::LoopbackListener() {
  Startup();
  const SOCKET listening = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  socket_ = static_cast<std::intptr_t>(listening);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (listening != INVALID_SOCKET &&
      bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
      listen(listening, 4) == 0)
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { closesocket(static_cast<SOCKET>(socket_)); }

std::unique_ptr<PeerSocket> LoopbackListener::Accept() {
  const SOCKET accepted = accept(static_cast<SOCKET>(socket_), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) return nullptr;
  return std::make_unique<Win32PeerSocket>(accepted);
}

LoopbackDatagramPeer::LoopbackDatagramPeer() {
  Startup();
  const SOCKET peer = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  socket_ = static_cast<std::intptr_t>(peer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  const DWORD limitMs = 10000;  // the peer gives up by itself
  if (peer != INVALID_SOCKET &&
      bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(peer, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
      setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limitMs),
                 sizeof limitMs) == 0)
    port_ = ntohs(address.sin_port);
}

LoopbackDatagramPeer::~LoopbackDatagramPeer() { closesocket(static_cast<SOCKET>(socket_)); }

bool LoopbackDatagramPeer::Receive(std::string& bytes) {
  char buffer[2048];
  sockaddr_in from{};
  int size = sizeof from;
  const int count = recvfrom(static_cast<SOCKET>(socket_), buffer, sizeof buffer, 0,
                             reinterpret_cast<sockaddr*>(&from), &size);
  if (count == SOCKET_ERROR) return false;
  bytes.assign(buffer, static_cast<std::size_t>(count));
  senderAddress_ = from.sin_addr.s_addr;
  senderPort_ = from.sin_port;
  return true;
}

bool LoopbackDatagramPeer::Answer(std::string_view bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = senderAddress_;
  to.sin_port = senderPort_;
  return sendto(static_cast<SOCKET>(socket_), bytes.data(), static_cast<int>(bytes.size()), 0,
                reinterpret_cast<const sockaddr*>(&to), sizeof to) != SOCKET_ERROR;
}

}  // namespace test

namespace {

namespace fs = std::filesystem;

class Win32PlatformTest : public ::testing::Test {
 protected:
  // Hidden and system marks off, so that the folder can go.
  void TearDown() override {
    for (const auto& entry : fs::directory_iterator(folder_))
      SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
  }

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  static void Put(const std::string& path, const std::string& bytes) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    EXPECT_EQ(written, bytes.size());
    CloseHandle(file);
  }

  // Reads the way other programs read a log that is being written: letting
  // the writer go on writing.
  static std::string Peek(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return "<cannot open: " + std::to_string(GetLastError()) + ">";
    std::string contents;
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0)
      contents.append(buffer, count);
    CloseHandle(file);
    return contents;
  }

  std::vector<std::string> Names() const { return folder.Names(); }

  test::Folder folder;
  const fs::path& folder_ = folder.path();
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

// The share mode is the log's lock on Windows: a second writer is refused.
TEST_F(Win32PlatformTest, ASecondOpenOfAHeldLogFailsAndLeavesItWhole) {
  const std::string path = PathOf("zapline.log");
  auto first = System().OpenLog(path, false);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->Write("first\r\n"));

  EXPECT_EQ(System().OpenLog(path, false), nullptr);
  EXPECT_EQ(System().OpenLog(path, true), nullptr);  // truncation waits for the hold
  // Readers that let the writer write see every line at once.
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

TEST_F(Win32PlatformTest, DirectoryEntrySizeSkipsHiddenAndSystemEntries) {
  const struct {
    DWORD attributes;
    std::int64_t expected;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, 11},   {FILE_ATTRIBUTE_ARCHIVE, 11},
      {FILE_ATTRIBUTE_READONLY, 11}, {FILE_ATTRIBUTE_HIDDEN, 0},
      {FILE_ATTRIBUTE_SYSTEM, 0},    {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "attributes 0x" << std::hex << c.attributes);
    const std::string path = PathOf("file" + std::to_string(n++));
    Put(path, "eleven byte");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.attributes));
    ASSERT_EQ(
        GetFileAttributesA(path.c_str()) &
            (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
        c.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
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
  // The log is started afresh only when this size passes its limit.
  EXPECT_EQ(System().DirectoryEntrySize(path), 0);
  auto log = System().OpenLog(path, false);
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->Write("line\r\n"));
  log.reset();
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
  const bool replaced = ReplaceWholeFile(System(), path, "new\r\n");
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
    EXPECT_FALSE(ReplaceWholeFile(System(), path, "new\r\n"));
  }
  EXPECT_EQ(Peek(path), "old\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
  EXPECT_FALSE(ReplaceWholeFile(System(), PathOf("missing\\zapline.ini"), "new\r\n"));
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
}

TEST_F(Win32PlatformTest, ReplaceKeepsHiddenAndSystemAndMarksTheChange) {
  constexpr DWORD kWatched = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
  const struct {
    DWORD before;
    DWORD after;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "attributes 0x" << std::hex << c.before);
    const std::string path = PathOf("zapline.ini");
    Put(path, "old\r\n");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.before));
    ASSERT_TRUE(ReplaceWholeFile(System(), path, "new\r\n"));
    EXPECT_EQ(Peek(path), "new\r\n");
    EXPECT_EQ(GetFileAttributesA(path.c_str()) & kWatched, c.after);
    EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
  }
}

// A store keeps the file's creation time: to its users the file was only
// written again. Where the file system keeps none of its own, it is noted
// and not checked.
TEST_F(Win32PlatformTest, ReplaceKeepsTheFilesCreationTime) {
  const std::string path = PathOf("zapline.ini");
  Put(path, "old\r\n");
  const auto creation = [&] {
    const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    FILETIME created{};
    GetFileTime(file, &created, nullptr, nullptr);
    CloseHandle(file);
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  };
  // 1 January 2001, far from any time a test runs at.
  constexpr std::uint64_t kLongAgo = 126227808000000000ull;
  {
    const HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME longAgo{static_cast<DWORD>(kLongAgo), static_cast<DWORD>(kLongAgo >> 32)};
    SetFileTime(file, &longAgo, nullptr, nullptr);
    CloseHandle(file);
  }
  const bool keepsCreation = creation() == kLongAgo;
  ASSERT_TRUE(ReplaceWholeFile(System(), path, "new\r\n"));
  EXPECT_EQ(Peek(path), "new\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
  if (keepsCreation) {
    EXPECT_EQ(creation(), kLongAgo);
  } else {
    std::cout << "[ NOTE     ] creation time: the file system keeps none of its own\n";
  }
}

// The file's security as text (SDDL): owner, group and access list.
std::string SecurityOf(const std::string& path) {
  constexpr SECURITY_INFORMATION kWhat =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  GetFileSecurityA(path.c_str(), kWhat, nullptr, 0, &size);
  std::vector<char> descriptor(size);
  if (size == 0 || !GetFileSecurityA(path.c_str(), kWhat, descriptor.data(), size, &size))
    return "<none: " + std::to_string(GetLastError()) + ">";
  char* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1,
                                                            kWhat, &text, nullptr))
    return "<no text: " + std::to_string(GetLastError()) + ">";
  const std::string result = text;
  LocalFree(text);
  return result;
}

// A save keeps the file's protection: its owner, group and access list,
// here a list of its own that is no folder's (protected from inheritance),
// and its attributes, which a file made anew would not have. Wine keeps no
// access list for a file on a Unix file system (it tells one made up from
// the Unix mode), which is noted; Windows shows the list kept.
TEST_F(Win32PlatformTest, ReplaceKeepsTheFilesSecurity) {
  const std::string path = PathOf("zapline.ini");
  Put(path, "old\r\n");
  // SYSTEM and Administrators may do anything, everyone may read; owner and
  // group Administrators where this process may give them.
  const char* const kDacl = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)";
  bool set = false;
  for (const std::string& sddl : {std::string("O:BAG:BA") + kDacl, std::string(kDacl)}) {
    PSECURITY_DESCRIPTOR wanted = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                     &wanted, nullptr));
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (sddl.starts_with("O:") ? OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION : 0);
    set = SetFileSecurityA(path.c_str(), what, wanted) != 0;
    LocalFree(wanted);
    if (set) break;
  }
  ASSERT_TRUE(set) << GetLastError();
  const std::string before = SecurityOf(path);
  if (before.find("D:P") == std::string::npos)
    std::cout << "[ NOTE     ] access list: the file system keeps none of its own (" << before
              << ")\n";
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(ReplaceWholeFile(System(), path, "new\r\n"));
  EXPECT_EQ(Peek(path), "new\r\n");
  EXPECT_EQ(SecurityOf(path), before);
  EXPECT_EQ(GetFileAttributesA(path.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE});
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
}

// At every moment a file stands under the name, the old or the new: a run
// that reads the settings while another stores them never finds none. One
// thread reads as runs do while this one stores many times.
TEST_F(Win32PlatformTest, AReaderAlwaysFindsTheOldFileOrTheNew) {
  const std::string path = PathOf("zapline.ini");
  const std::string first = "[Roku1]\r\nAppID=1\r\n";
  const std::string second = "[Roku1]\r\nAppID=22\r\n";
  Put(path, first);
  constexpr int kStores = 100;
  std::atomic<bool> done{false};
  int reads = 0, missing = 0, other = 0;
  std::thread reader([&] {
    while (!done) {
      std::string contents;
      const ReadStatus status = System().ReadWholeFile(path, contents);
      ++reads;
      if (status == ReadStatus::kNotFound)
        ++missing;
      else if (status != ReadStatus::kOk || (contents != first && contents != second))
        ++other;
    }
  });
  int stored = 0;
  for (int store = 0; store < kStores; ++store)
    stored += ReplaceWholeFile(System(), path, store % 2 == 0 ? second : first) ? 1 : 0;
  done = true;
  reader.join();
  std::cout << "[ NOTE     ] " << stored << " of " << kStores << " stores, " << reads << " reads\n";
  EXPECT_EQ(missing, 0) << "of " << reads << " reads";
  EXPECT_EQ(other, 0) << "of " << reads << " reads";
  EXPECT_EQ(stored, kStores);
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
}

// Wine would replace a read-only file; Windows refuses with "access denied",
// which is no reason to wait. Either way the file is never written.
TEST_F(Win32PlatformTest, AReadOnlyFileIsLeftAloneAtOnce) {
  const std::string path = PathOf("zapline.ini");
  Put(path, "old\r\n");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  struct Counting : PlatformWrapper {
    int steps = 0;
    int pauses = 0;
    FileResult WriteNewFile(const std::string& p, std::string_view b, const FileFacts& l) override {
      ++steps;
      return PlatformWrapper::WriteNewFile(p, b, l);
    }
    FileResult ReplaceExistingFile(const std::string& from, const std::string& to) override {
      ++steps;
      return PlatformWrapper::ReplaceExistingFile(from, to);
    }
    FileResult MoveNewFile(const std::string& from, const std::string& to) override {
      ++steps;
      return PlatformWrapper::MoveNewFile(from, to);
    }
    FileResult RewriteFile(const std::string& p, std::string_view b) override {
      ++steps;
      return PlatformWrapper::RewriteFile(p, b);
    }
    void SleepMs(unsigned ms) override {
      ++pauses;
      PlatformWrapper::SleepMs(ms);
    }
  } counting;
  EXPECT_FALSE(ReplaceWholeFile(counting, path, "new\r\n"));
  EXPECT_EQ(counting.steps, 0);
  EXPECT_EQ(counting.pauses, 0);
  EXPECT_FALSE(ReplaceWholeFile(System(), path, "new\r\n"));
  EXPECT_EQ(Peek(path), "old\r\n");
  EXPECT_EQ(GetFileAttributesA(path.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
}

TEST_F(Win32PlatformTest, TheStepsSayWhatTheSystemSaid) {
  const std::string path = PathOf("zapline.ini");
  Platform& steps = System();
  Put(path, "short");
  EXPECT_TRUE(steps.InspectFile(folder_.string()).exists);
  EXPECT_FALSE(steps.InspectFile(folder_.string()).regular);

  // A reader that does not share deletion makes the replace wait, not fail.
  Put(PathOf("new"), "new");
  {
    Reader held(path);
    ASSERT_TRUE(held.held());
    EXPECT_EQ(steps.ReplaceExistingFile(PathOf("new"), path), FileResult::kBusy);
    EXPECT_EQ(steps.RewriteFile(path, "x"), FileResult::kBusy);
  }
  // A move never takes the place of a file; a replace needs one.
  EXPECT_EQ(steps.MoveNewFile(PathOf("new"), path), FileResult::kExists);
  EXPECT_EQ(steps.ReplaceExistingFile(PathOf("new"), PathOf("missing")), FileResult::kNotFound);
  EXPECT_EQ(steps.ReplaceExistingFile(PathOf("new"), path), FileResult::kDone);
  EXPECT_EQ(Peek(path), "new");
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
}

// A settings path may use all of MAX_PATH; the temporary file beside it
// must fit too.
TEST_F(Win32PlatformTest, SettingsPathsUpToMaxPathAreStored) {
  for (const std::size_t length :
       {std::size_t{250}, std::size_t{251}, std::size_t{255}, std::size_t{MAX_PATH - 1}}) {
    SCOPED_TRACE(length);
    std::string folder = folder_.string() + "\\" + std::to_string(length);
    const std::size_t room = length - std::string("\\zapline.ini").size();
    ASSERT_LT(folder.size() + 2, room);
    folder += "\\" + std::string(room - folder.size() - 1, 'd');
    ASSERT_EQ(folder.size(), room);
    fs::create_directories(folder);
    const std::string path = folder + "\\zapline.ini";
    ASSERT_EQ(path.size(), length);
    ASSERT_TRUE(ReplaceWholeFile(System(), path, "[Roku1]\r\n"));
    ASSERT_TRUE(ReplaceWholeFile(System(), path, "[Roku1]\r\nAppID=1\r\n"));
    std::string contents;
    EXPECT_EQ(System().ReadWholeFile(path, contents), ReadStatus::kOk);
    EXPECT_EQ(contents, "[Roku1]\r\nAppID=1\r\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"zapline.ini"});
  }
}

// The broad groups an access list lets change or read a folder, ACE by ACE:
// a deny before an allow takes the right away, an entry only for the
// folder's children is none of the folder's, generic rights count as what
// they stand for.
TEST_F(Win32PlatformTest, InspectAccessNamesTheBroadGroupsThatMayChangeOrRead) {
  const struct {
    const char* dacl;
    std::vector<std::string> writers;
    std::vector<std::string> readers;
  } cases[] = {
      {"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", {}, {}},
      {"D:P(A;;FA;;;SY)(A;;FR;;;WD)", {}, {"Everyone"}},
      {"D:P(A;;FA;;;SY)(A;;0x1301bf;;;AU)", {"Authenticated Users"}, {"Authenticated Users"}},
      {"D:P(D;;0xd0046;;;BU)(A;;FA;;;BU)", {}, {"Users"}},
      {"D:P(A;;FA;;;BU)(D;;FA;;;BU)", {"Users"}, {"Users"}},
      {"D:P(A;;FA;;;SY)(A;OICIIO;FA;;;BU)", {}, {}},
      {"D:P(A;;FA;;;SY)(A;;GA;;;WD)(A;;0x4;;;BU)", {"Users", "Everyone"}, {"Everyone"}},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dacl);
    const std::string path = PathOf("folder" + std::to_string(number++));
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    PSECURITY_DESCRIPTOR wanted = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.dacl, SDDL_REVISION_1,
                                                                     &wanted, nullptr));
    // The walk of the list itself, whatever the file system keeps.
    AccessFacts read;
    ReadBroadGroups(wanted, read);
    EXPECT_EQ(read.broadWriters, c.writers);
    EXPECT_EQ(read.broadReaders, c.readers);
    const bool set = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, wanted) != 0;
    LocalFree(wanted);
    ASSERT_TRUE(set) << GetLastError();
    // Wine keeps a folder's list only where the file system has extended
    // attributes; then the folder's own facts must say the same.
    if (SecurityOf(path).find("D:P") == std::string::npos) continue;
    const AccessFacts facts = System().InspectAccess(path);
    EXPECT_TRUE(facts.exists);
    EXPECT_FALSE(facts.hasMode);
    EXPECT_EQ(facts.broadWriters, c.writers);
    EXPECT_EQ(facts.broadReaders, c.readers);
  }
}

// A descriptor with a null access list, or none, lets everybody do anything.
TEST(Win32AccessTest, NoAccessListLetsEveryBroadGroupChangeAndRead) {
  const std::vector<std::string> all = {"Users", "Authenticated Users", "Everyone"};
  for (const BOOL present : {TRUE, FALSE}) {
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, present, nullptr, FALSE));
    AccessFacts facts;
    ReadBroadGroups(&descriptor, facts);
    EXPECT_EQ(facts.broadWriters, all) << present;
    EXPECT_EQ(facts.broadReaders, all) << present;
  }
}

TEST_F(Win32PlatformTest, InspectAccessOfAMissingPathSaysNothingIsThere) {
  const AccessFacts facts = System().InspectAccess(PathOf("missing"));
  EXPECT_FALSE(facts.exists);
  EXPECT_FALSE(facts.mayReadAndRun);
  EXPECT_TRUE(System().InspectAccess(folder_.string()).mayReadAndRun);
}

// A key of this test's own under HKEY_LOCAL_MACHINE\SOFTWARE, made in the
// 64-bit view: full access there, none of it in the 32-bit one.
TEST(Win32RegistryTest, OpenKeyFullyTellsAMissingKeyFromAnOpenOne) {
  const std::string key = "SOFTWARE\\zapline-test-" + std::to_string(GetCurrentProcessId());
  EXPECT_EQ(System().OpenKeyFully(key, false), KeyAccess::kMissing);
  EXPECT_EQ(System().OpenKeyFully(key, true), KeyAccess::kMissing);
  HKEY made = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &made, nullptr) != ERROR_SUCCESS)
    GTEST_SKIP() << "this account may make no key under HKEY_LOCAL_MACHINE";
  RegCloseKey(made);
  EXPECT_EQ(System().OpenKeyFully(key, false), KeyAccess::kFull);
  EXPECT_EQ(System().OpenKeyFully(key, true), KeyAccess::kMissing);
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
  EXPECT_EQ(System().OpenKeyFully(key, false), KeyAccess::kMissing);
}

}  // namespace
}  // namespace zapline::platform
