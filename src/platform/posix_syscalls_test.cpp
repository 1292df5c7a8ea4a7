// What the POSIX side of the seam makes of system calls that fail or are
// interrupted, as a full or failing disk and a signal would make them.
// Built apart from the other unit tests: its binary wraps the calls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"
#include "support/failing_syscalls.h"
#include "support/platform_test_support.h"

namespace zapline::platform {
namespace {

namespace fs = std::filesystem;
using testing::FailSyscall;
using testing::Syscall;

using test::Get;
using test::Put;

class SyscallTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return folder_.PathOf(name); }
  bool TemporaryLeft() const {
    const std::vector<std::string> names = folder_.Names();
    return std::any_of(names.begin(), names.end(), IsTemporaryName);
  }

  testing::SyscallFaults faults_;
  test::Folder folder_;
};

// Each store that the disk fails part way says so, and leaves the file as
// it was where the rule promises that: nothing under the name for a new
// file, the old bytes for a replaced one; no temporary file either way.
TEST_F(SyscallTest, AStoreTheDiskFailsIsNotReportedAsDone) {
  enum class Before { kNoFile, kFile, kHardLinked };
  const struct {
    const char* label;
    Before before;
    Syscall call;
    int error;
    const char* pathPart;
  } cases[] = {
      {"a new file's write", Before::kNoFile, Syscall::kWrite, ENOSPC, "~zl"},
      {"a new file's flush", Before::kNoFile, Syscall::kFsync, EIO, "~zl"},
      {"a new file's close", Before::kNoFile, Syscall::kClose, EIO, "~zl"},
      {"a new file's move", Before::kNoFile, Syscall::kRename, EIO, "zapline.ini"},
      {"a replacing write", Before::kFile, Syscall::kWrite, ENOSPC, "~zl"},
      {"a replacing flush", Before::kFile, Syscall::kFsync, EIO, "~zl"},
      {"a replacing close", Before::kFile, Syscall::kClose, EDQUOT, "~zl"},
      {"the replacing rename", Before::kFile, Syscall::kRename, EIO, "zapline.ini"},
      {"an in-place write", Before::kHardLinked, Syscall::kWrite, ENOSPC, "zapline.ini"},
      {"an in-place truncate", Before::kHardLinked, Syscall::kFtruncate, EIO, "zapline.ini"},
      {"an in-place flush", Before::kHardLinked, Syscall::kFsync, EIO, "zapline.ini"},
      {"an in-place close", Before::kHardLinked, Syscall::kClose, EIO, "zapline.ini"},
  };
  const std::string path = PathOf("zapline.ini");
  const std::string old = "[Roku1]\r\nRokuIP=127.0.0.1\r\nHomeWaitTime=3000\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(path);
    fs::remove(PathOf("other-name.ini"));
    if (c.before != Before::kNoFile) Put(path, old);
    if (c.before == Before::kHardLinked) fs::create_hard_link(path, PathOf("other-name.ini"));
    testing::ClearSyscallFaults();
    FailSyscall({c.call, c.error, c.pathPart});
    EXPECT_FALSE(ReplaceWholeFile(System(), path, "[Roku1]\r\nRokuIP=127.0.0.1\r\n"));
    EXPECT_EQ(testing::FailedSyscalls(), 1u);
    testing::ClearSyscallFaults();
    if (c.before == Before::kNoFile) {
      EXPECT_FALSE(fs::exists(path));
    } else if (c.before == Before::kFile) {
      EXPECT_EQ(Get(path), old);
    }
    EXPECT_FALSE(TemporaryLeft());
    // The next store, on a sound disk, goes through.
    EXPECT_TRUE(ReplaceWholeFile(System(), path, "[Roku1]\r\n"));
    EXPECT_EQ(Get(path), "[Roku1]\r\n");
  }
}

// A run killed at any step of a store leaves the old file or the new one
// under the name, whole; at most the temporary file of that store besides.
TEST_F(SyscallTest, AStoreKilledAtEachStepLeavesTheOldFileOrTheNew) {
  const struct {
    const char* label;
    Syscall call;
    const char* pathPart;
    testing::Then then;
    bool stored;  // whether the new file stands under the name then
  } steps[] = {
      {"before the write", Syscall::kWrite, "~zl", testing::Then::kKillBefore, false},
      {"after the write", Syscall::kWrite, "~zl", testing::Then::kKillAfter, false},
      {"before the flush", Syscall::kFsync, "~zl", testing::Then::kKillBefore, false},
      {"after the flush", Syscall::kFsync, "~zl", testing::Then::kKillAfter, false},
      {"before the close", Syscall::kClose, "~zl", testing::Then::kKillBefore, false},
      {"after the close", Syscall::kClose, "~zl", testing::Then::kKillAfter, false},
      {"before the rename", Syscall::kRename, "zapline.ini", testing::Then::kKillBefore, false},
      {"after the rename", Syscall::kRename, "zapline.ini", testing::Then::kKillAfter, true},
  };
  const std::string path = PathOf("zapline.ini");
  const std::string old = "[Roku1]\r\nAppID=12345\r\n";
  const std::string stored = old + "HomeWaitTime=3000\r\n";
  for (const bool existed : {true, false}) {
    for (const auto& step : steps) {
      SCOPED_TRACE(::testing::Message() << step.label << (existed ? ", replacing" : ", new"));
      for (const std::string& name : folder_.Names()) fs::remove(PathOf(name));
      if (existed) Put(path, old);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        testing::ClearSyscallFaults();
        FailSyscall({step.call, 0, step.pathPart, 1, step.then});
        ReplaceWholeFile(System(), path, stored);
        ::_exit(0);  // the step never came
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      if (step.stored) {
        EXPECT_EQ(Get(path), stored);
      } else if (existed) {
        EXPECT_EQ(Get(path), old);
      } else {
        EXPECT_FALSE(fs::exists(path));
      }
      std::size_t others = 0;
      for (const std::string& name : folder_.Names()) others += name != "zapline.ini";
      EXPECT_LE(others, step.stored ? 0u : 1u);
    }
  }
}

TEST_F(SyscallTest, ALogTheDiskFailsIsNotTakenForWritten) {
  const std::string path = PathOf("zapline.log");
  Put(path, "earlier line\r\n");
  {
    FailSyscall({Syscall::kFtruncate, EIO, "zapline.log"});
    // A log that should start afresh but cannot would grow past its bound.
    EXPECT_EQ(System().OpenLog(path, true), nullptr);
    EXPECT_EQ(testing::FailedSyscalls(), 1u);
  }
  auto log = System().OpenLog(path, false);
  ASSERT_NE(log, nullptr);
  FailSyscall({Syscall::kWrite, ENOSPC, "zapline.log"});
  EXPECT_FALSE(log->Write("a line\r\n"));
  EXPECT_TRUE(log->Write("the next line\r\n"));
  EXPECT_EQ(Get(path), "earlier line\r\nthe next line\r\n");
}

// Interruptions by a signal are no failures: each call is made again, for
// what is left of its wait.
TEST_F(SyscallTest, AnInterruptedPauseSleepsTheRestOfIt) {
  testing::PretendPauses(true);
  FailSyscall({Syscall::kNanosleep, EINTR, "", 2});
  System().SleepMs(1999);
  const std::vector<timespec> pauses = testing::PausesAskedFor();
  ASSERT_EQ(pauses.size(), 3u);
  // Each interruption leaves half of the pause it cut short.
  const timespec expected[] = {{1, 999000000}, {0, 999500000}, {0, 499750000}};
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    EXPECT_EQ(pauses[i].tv_sec, expected[i].tv_sec) << i;
    EXPECT_EQ(pauses[i].tv_nsec, expected[i].tv_nsec) << i;
  }
}

TEST_F(SyscallTest, APauseAsksTheSystemForExactlyItsLength) {
  const struct {
    unsigned ms;
    time_t seconds;
    long nanoseconds;
  } cases[] = {{0, 0, 0},
               {1, 0, 1000000},
               {999, 0, 999000000},
               {1000, 1, 0},
               {1999, 1, 999000000},
               {65535, 65, 535000000},
               {90000, 90, 0},
               {4294967295u, 4294967, 295000000}};
  for (const auto& c : cases) {
    testing::ClearSyscallFaults();
    testing::PretendPauses(true);
    System().SleepMs(c.ms);
    const std::vector<timespec> pauses = testing::PausesAskedFor();
    ASSERT_EQ(pauses.size(), 1u) << c.ms;
    EXPECT_EQ(pauses[0].tv_sec, c.seconds) << c.ms;
    EXPECT_EQ(pauses[0].tv_nsec, c.nanoseconds) << c.ms;
  }
}

// A listening socket on 127.0.0.1 whose one connection sends `answer`.
class Peer {
 public:
  explicit Peer(std::string answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        ::listen(fd_, 1) == 0)
      port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, answer] {
      const int connection = ::accept(fd_, nullptr, nullptr);
      if (connection < 0) return;
      char byte = 0;
      if (::recv(connection, &byte, 1, MSG_WAITALL) == 1) received_ = byte;
      ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(connection, SHUT_WR);
      while (::recv(connection, &byte, 1, 0) > 0) {
      }
      ::close(connection);
    });
  }
  ~Peer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends an accept that no connect reached
    thread_.join();
    ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  std::string port() const { return std::to_string(port_); }
  // The byte the connection sent, once the answer has come back.
  char received() const { return received_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<char> received_ = 0;
  std::thread thread_;
};

TEST_F(SyscallTest, AnInterruptedConnectIsWaitedForAndKept) {
  for (const unsigned pollInterruptions : {0u, 2u}) {
    SCOPED_TRACE(pollInterruptions);
    Peer peer("x");
    testing::ClearSyscallFaults();
    FailSyscall({Syscall::kConnect, EINTR, ""});
    if (pollInterruptions > 0) FailSyscall({Syscall::kPoll, EINTR, "", pollInterruptions});
    const auto connection = System().Connect("127.0.0.1", peer.port(), kConnectLimitMs);
    EXPECT_EQ(testing::FailedSyscalls(), 1u + pollInterruptions);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(connection->SendAll("?"));
    char buffer[8];
    std::size_t received = 0;
    ASSERT_EQ(connection->Receive(buffer, sizeof buffer, 5000, received), ReceiveStatus::kData);
    EXPECT_EQ(std::string(buffer, received), "x");
    EXPECT_EQ(peer.received(), '?');
  }
}

TEST_F(SyscallTest, AnInterruptedReceiveGoesOnWaiting) {
  Peer peer("answer");
  const auto connection = System().Connect("127.0.0.1", peer.port(), kConnectLimitMs);
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(connection->SendAll("?"));
  FailSyscall({Syscall::kRecv, EINTR, "", 3});
  std::string received;
  char buffer[64];
  std::size_t count = 0;
  ReceiveStatus status;
  while ((status = connection->Receive(buffer, sizeof buffer, 5000, count)) == ReceiveStatus::kData)
    received.append(buffer, count);
  EXPECT_EQ(testing::FailedSyscalls(), 3u);
  EXPECT_EQ(status, ReceiveStatus::kClosed);
  EXPECT_EQ(received, "answer");
}

// A receive that takes only what has come (a wait of 0) is interrupted as
// any other, and tells "nothing yet" from a failure.
TEST_F(SyscallTest, AnInterruptedLookAtWhatCameIsNoFailure) {
  Peer peer("");
  const auto connection = System().Connect("127.0.0.1", peer.port(), kConnectLimitMs);
  ASSERT_NE(connection, nullptr);
  FailSyscall({Syscall::kRecv, EINTR, ""});
  char buffer[8];
  std::size_t count = 0;
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, 0, count), ReceiveStatus::kTimedOut);
  EXPECT_EQ(testing::FailedSyscalls(), 1u);
}

// A search whose waits for answers a signal interrupts goes on waiting and
// gathers the answer all the same.
TEST_F(SyscallTest, AnInterruptedSearchGoesOnGathering) {
  const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const timeval limit{10, 0};  // the peer gives up by itself
  ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(peer, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  std::string heard;
  std::thread answering([&] {
    char buffer[64];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t count =
        ::recvfrom(peer, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (count <= 0) return;
    heard.assign(buffer, static_cast<std::size_t>(count));
    ::sendto(peer, "here", 4, 0, reinterpret_cast<sockaddr*>(&from), length);
  });
  DatagramSearch search;
  search.address = "127.0.0.1";
  search.port = std::to_string(ntohs(address.sin_port));
  search.message = "who is there";
  search.sends = 1;
  search.waitMs = 5000;
  search.mostAnswers = 1;
  search.mostBytes = 16;
  FailSyscall({Syscall::kPoll, EINTR, "", 3});
  const std::vector<Datagram> answers = Search(System(), search);
  answering.join();
  ::close(peer);
  EXPECT_EQ(testing::FailedSyscalls(), 3u);
  EXPECT_EQ(heard, "who is there");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].from, "127.0.0.1");
  EXPECT_EQ(answers[0].bytes, "here");
}

}  // namespace
}  // namespace zapline::platform
