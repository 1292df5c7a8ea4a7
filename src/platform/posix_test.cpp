// What only the POSIX side of the seam does, and the pieces that the
// contract tests (platform_test.cpp) need from this system.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/platform_test_support.h"
#include "platform/system.h"

namespace zapline::platform {
namespace test {

std::string CapturedStdout(const std::function<void()>& write) {
  int ends[2];
  if (::pipe(ends) != 0) return "<no pipe>";
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  write();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(ends[1]);
  std::string received;
  char buffer[256];
  ssize_t count;
  while ((count = ::read(ends[0], buffer, sizeof buffer)) > 0)
    received.append(buffer, static_cast<std::size_t>(count));
  ::close(ends[0]);
  return received;
}

namespace {

class PosixPeerSocket : public PeerSocket {
 public:
  explicit PosixPeerSocket(int fd) : fd_(fd) {}
  ~PosixPeerSocket() override { ::close(fd_); }
  bool Send(std::string_view bytes) override {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  std::string ReceiveExactly(std::size_t count) override {
    std::string bytes(count, '\0');
    const ssize_t got = ::recv(fd_, bytes.data(), count, MSG_WAITALL);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
  }
  std::string ReceiveToEnd() override {
    std::string bytes;
    char buffer[65536];
    ssize_t count;
    while ((count = ::recv(fd_, buffer, sizeof buffer, 0)) > 0)
      bytes.append(buffer, static_cast<std::size_t>(count));
    return bytes;
  }

 private:
  int fd_;
};

}  // namespace

LoopbackListener::LoopbackListener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socket_ = fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && ::listen(fd, 4) == 0)
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
}

std::unique_ptr<PeerSocket> LoopbackListener::Accept() {
  const int fd = ::accept(static_cast<int>(socket_), nullptr, nullptr);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixPeerSocket>(fd);
}

LoopbackDatagramPeer::LoopbackDatagramPeer() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socket_ = fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const timeval limit{10, 0};  // the peer gives up by itself
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0)
    port_ = ntohs(address.sin_port);
}

LoopbackDatagramPeer::~LoopbackDatagramPeer() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
}

bool LoopbackDatagramPeer::Receive(std::string& bytes) {
  char buffer[2048];
  sockaddr_in from{};
  socklen_t size = sizeof from;
  const ssize_t count = ::recvfrom(static_cast<int>(socket_), buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &size);
  if (count < 0) return false;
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
  return ::sendto(static_cast<int>(socket_), bytes.data(), bytes.size(), 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0;
}

}  // namespace test

namespace {

namespace fs = std::filesystem;
using test::Get;
using test::Put;

class PosixPlatformTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return folder_.PathOf(name); }
  std::vector<std::string> Names() const { return folder_.Names(); }
  static struct stat Stat(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
  }
  test::Folder folder_;
};

// Without share modes, readers may read a log while a run holds it.
TEST_F(PosixPlatformTest, WholeFileReadsReadAHeldLog) {
  const std::string path = PathOf("zapline.log");
  auto log = System().OpenLog(path, true);
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(log->Write("line\r\n"));
  std::string contents;
  EXPECT_EQ(System().ReadWholeFile(path, contents), ReadStatus::kOk);
  EXPECT_EQ(contents, "line\r\n");
}

// Anyone who may read a log may lock it, so no run takes a lock on the log
// itself: a reader's locks of every kind hold no line back, and two
// writers' lines both land whole.
TEST_F(PosixPlatformTest, NoLockOfAReaderHoldsALogsLinesBack) {
  const std::string path = PathOf("zapline.log");
  Put(path, "earlier\r\n");
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_EX | LOCK_NB), 0);
  struct flock all {};
  all.l_type = F_RDLCK;
  all.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &all), 0);
  {
    auto first = System().OpenLog(path, false);
    ASSERT_NE(first, nullptr);
    auto second = System().OpenLog(path, false);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first->Write("first\r\n"));
    EXPECT_TRUE(second->Write("second\r\n"));
    EXPECT_TRUE(first->Write("third\r\n"));
  }
  ::close(reader);
  EXPECT_EQ(Get(path), "earlier\r\nfirst\r\nsecond\r\nthird\r\n");
}

// A log of several names is appended to only where no one else may make
// names: elsewhere it may be a hard link that another account made to a
// file of root's or of the running user's.
TEST_F(PosixPlatformTest, ALogOfSeveralNamesIsRefusedWhereOthersMayMakeNames) {
  const struct {
    const char* label;
    fs::perms mode;  // of the log's folder
    bool nobodys;    // the folder belongs to nobody (root only)
    bool linked;     // the log is a second name of a file outside the folder
    bool appended;
  } cases[] = {
      {"a folder of the user's own", fs::perms(0755), false, true, true},
      {"a folder anyone may write", fs::perms(0777), false, true, false},
      {"a folder with the sticky bit", fs::perms(01777), false, true, false},
      {"a folder its group may write", fs::perms(0775), false, true, false},
      {"a folder of another account's", fs::perms(0755), true, true, false},
      {"one name in a folder anyone may write", fs::perms(0777), false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.nobodys && ::geteuid() != 0) continue;  // only root gives a folder away
    const std::string folder = PathOf(std::string("logs-") + std::to_string(&c - cases));
    fs::create_directory(folder);
    const std::string target = PathOf(std::string("target-") + std::to_string(&c - cases));
    Put(target, "own\n");
    const std::string log = folder + "/zapline.log";
    if (c.linked) {
      fs::create_hard_link(target, log);
    } else {
      Put(log, "own\n");
    }
    fs::permissions(folder, c.mode);
    if (c.nobodys) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    auto writer = System().OpenLog(log, false);
    EXPECT_EQ(writer != nullptr, c.appended);
    if (writer != nullptr) {
      EXPECT_TRUE(writer->Write("line\n"));
    }
    writer.reset();
    EXPECT_EQ(Get(log), c.appended ? "own\nline\n" : "own\n");
    EXPECT_EQ(System().OpenLog(log, true) != nullptr, c.appended);  // nor emptied
    EXPECT_EQ(Get(target), c.linked && c.appended ? "" : "own\n");
    fs::permissions(folder, fs::perms(0755));
  }
}

// A FIFO's open waits for the other end, and its read for a writer's bytes;
// /dev/zero never ends. None of them holds settings or takes log lines.
TEST_F(PosixPlatformTest, NothingButAPlainFileIsReadOrLoggedTo) {
  const std::string fifo = PathOf("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string zero = PathOf("zero");
  fs::create_symlink("/dev/zero", zero);
  const struct {
    const char* label;
    std::string path;
    int otherEnd;  // the FIFO held open by someone else, or -1
    // Replacing is tried on the FIFO only: a fault would replace a device
    // of the machine the tests run on.
    bool replace;
  } cases[] = {
      {"a FIFO nobody holds", fifo, -1, true},
      {"a FIFO someone holds for reading and writing", fifo, O_RDWR, true},
      {"a FIFO someone reads", fifo, O_RDONLY, true},
      {"a link to /dev/zero", zero, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int other = c.otherEnd < 0 ? -1 : ::open(c.path.c_str(), c.otherEnd | O_NONBLOCK);
    if (c.otherEnd >= 0) {
      ASSERT_GE(other, 0);
    }
    std::string contents = "stale";
    EXPECT_EQ(System().ReadWholeFile(c.path, contents), ReadStatus::kFailed);
    EXPECT_EQ(contents, "");
    EXPECT_EQ(System().OpenLog(c.path, false), nullptr);
    EXPECT_EQ(System().OpenLog(c.path, true), nullptr);
    if (c.replace) {
      EXPECT_FALSE(ReplaceWholeFile(System(), c.path, "new\r\n"));
    }
    if (other >= 0) {
      char byte;
      EXPECT_LE(::read(other, &byte, 1), 0) << "something was written into the FIFO";
      ::close(other);
    }
  }
  EXPECT_TRUE(S_ISFIFO(Stat(fifo).st_mode));
  EXPECT_TRUE(S_ISLNK(Stat(zero).st_mode));
  EXPECT_EQ(Names(), (std::vector<std::string>{"fifo", "zero"}));
}

TEST_F(PosixPlatformTest, ReplaceFollowsSymbolicLinksAndReplacesTheTarget) {
  fs::create_directory(PathOf("elsewhere"));
  const struct {
    const char* label;
    std::string link;
    std::string pointsTo;  // as the link holds it
    std::string target;    // the file that must get the content
  } cases[] = {
      {"relative", PathOf("relative.ini"), "elsewhere/a.ini", PathOf("elsewhere/a.ini")},
      {"absolute", PathOf("absolute.ini"), PathOf("elsewhere/b.ini"), PathOf("elsewhere/b.ini")},
      {"relative to its own folder", PathOf("elsewhere/c-link.ini"), "../c.ini", PathOf("c.ini")},
      {"a link to a link", PathOf("chain.ini"), "relative.ini", PathOf("elsewhere/a.ini")},
  };
  for (const auto& c : cases) {
    if (!fs::exists(c.target)) Put(c.target, "old");
    fs::create_symlink(c.pointsTo, c.link);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string content = std::string("new for ") + c.label;
    ASSERT_TRUE(ReplaceWholeFile(System(), c.link, content));
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_EQ(fs::read_symlink(c.link), c.pointsTo);
    EXPECT_EQ(Get(c.target), content);
  }
  // A dangling link gets its target, as a plain rewrite would give it.
  fs::create_symlink("elsewhere/new.ini", PathOf("dangling.ini"));
  ASSERT_TRUE(ReplaceWholeFile(System(), PathOf("dangling.ini"), "created"));
  EXPECT_TRUE(fs::is_symlink(PathOf("dangling.ini")));
  EXPECT_EQ(Get(PathOf("elsewhere/new.ini")), "created");
  // A loop of links is no file to replace.
  fs::create_symlink("loop-b.ini", PathOf("loop-a.ini"));
  fs::create_symlink("loop-a.ini", PathOf("loop-b.ini"));
  EXPECT_FALSE(ReplaceWholeFile(System(), PathOf("loop-a.ini"), "new"));
  EXPECT_TRUE(fs::is_symlink(PathOf("loop-a.ini")));
  // No temporary file is left, beside the links or beside their targets.
  for (const auto& entry : fs::recursive_directory_iterator(folder_.path()))
    EXPECT_FALSE(IsTemporaryName(entry.path().filename().string())) << entry.path();
}

// A chain of links is followed as far as the system itself follows one
// in an open (40 links), and no further.
TEST_F(PosixPlatformTest, AChainOfLinksIsFollowedAsFarAsTheSystemFollowsIt) {
  Put(PathOf("zapline.ini"), "old");
  std::string last = "zapline.ini";
  for (int link = 1; link <= 41; ++link) {
    const std::string name = "link" + std::to_string(link) + ".ini";
    fs::create_symlink(last, PathOf(name));
    last = name;
  }
  std::string contents;
  EXPECT_EQ(System().ReadWholeFile(PathOf("link40.ini"), contents), ReadStatus::kOk);
  EXPECT_EQ(contents, "old");
  EXPECT_TRUE(ReplaceWholeFile(System(), PathOf("link40.ini"), "new"));
  EXPECT_EQ(Get(PathOf("zapline.ini")), "new");
  EXPECT_NE(System().OpenLog(PathOf("link40.ini"), false), nullptr);

  EXPECT_EQ(System().ReadWholeFile(PathOf("link41.ini"), contents), ReadStatus::kFailed);
  EXPECT_FALSE(ReplaceWholeFile(System(), PathOf("link41.ini"), "newer"));
  EXPECT_EQ(System().OpenLog(PathOf("link41.ini"), false), nullptr);
  EXPECT_EQ(Get(PathOf("zapline.ini")), "new");
  EXPECT_TRUE(fs::is_symlink(PathOf("link41.ini")));
}

TEST_F(PosixPlatformTest, ReplaceKeepsPermissionBitsOwnerAndHardLinks) {
  const struct { mode_t mode; } cases[] = {{0640}, {0600}, {0604}, {0666}, {02640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode);
    const std::string path = PathOf("zapline.ini");
    Put(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    ASSERT_TRUE(ReplaceWholeFile(System(), path, "new"));
    EXPECT_EQ(Get(path), "new");
    EXPECT_EQ(Stat(path).st_mode & 07777, c.mode);
    fs::remove(path);
  }

  // Another owner's file stays theirs: given back to them by root, written
  // in place by anyone else. Owner and group differ, so that a swap shows.
  const std::string owned = PathOf("owned.ini");
  Put(owned, "old");
  if (::geteuid() == 0) {
    constexpr uid_t kOwner = 65534;
    constexpr gid_t kGroup = 65533;
    ASSERT_EQ(::chown(owned.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(::chmod(owned.c_str(), 0640), 0);
    ASSERT_TRUE(ReplaceWholeFile(System(), owned, "new"));
    EXPECT_EQ(Stat(owned).st_uid, kOwner);
    EXPECT_EQ(Stat(owned).st_gid, kGroup);
    EXPECT_EQ(Stat(owned).st_mode & 07777, 0640u);
    EXPECT_EQ(Get(owned), "new");
  } else {
    std::cout << "[ NOTE     ] owner kept by root: not run (needs root)\n";
  }

  // A hard link still shares the content after the store.
  const std::string linked = PathOf("linked.ini");
  Put(linked, "old");
  fs::create_hard_link(linked, PathOf("second-name.ini"));
  const ino_t inode = Stat(linked).st_ino;
  ASSERT_TRUE(ReplaceWholeFile(System(), linked, "new"));
  EXPECT_EQ(Stat(linked).st_ino, inode);
  EXPECT_EQ(Get(PathOf("second-name.ini")), "new");
  EXPECT_EQ(Names(), (std::vector<std::string>{"linked.ini", "owned.ini", "second-name.ini"}));
}

// A store as root gives the new file the old one's owner and group, each
// on its own: root's file of another group keeps that group (root:video
// stays root:video), another user's file keeps both.
TEST_F(PosixPlatformTest, AStoreAsRootKeepsOwnerAndGroupApart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another owner or group";
  const group* video = ::getgrnam("video");
  const gid_t kVideo = video != nullptr ? video->gr_gid : 44;  // Debian's
  constexpr uid_t kOther = 65534;
  const struct {
    const char* label;
    uid_t owner;
    gid_t group;
  } cases[] = {
      {"root:root", 0, 0},
      {"root:video", 0, kVideo},
      {"another user's, group video", kOther, kVideo},
      {"another user's, group root", kOther, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = PathOf("zapline.ini");
    Put(path, "old");
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const ino_t inode = Stat(path).st_ino;
    ASSERT_TRUE(ReplaceWholeFile(System(), path, "new"));
    EXPECT_EQ(Get(path), "new");
    EXPECT_NE(Stat(path).st_ino, inode);  // replaced, not written over
    EXPECT_EQ(Stat(path).st_uid, c.owner);
    EXPECT_EQ(Stat(path).st_gid, c.group);
    EXPECT_EQ(Stat(path).st_mode & 07777, 0640u);
    EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
    fs::remove(path);
  }
}

TEST_F(PosixPlatformTest, AFileNobodyMayWriteIsLeftAlone) {
  // Root too: permission bits that let nobody write are the user's word.
  const std::string path = PathOf("zapline.ini");
  for (const mode_t mode : {0444, 0400, 0555}) {
    SCOPED_TRACE(::testing::Message() << std::oct << mode);
    Put(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    struct Counting : PlatformWrapper {
      int writes = 0;
      FileResult WriteNewFile(const std::string& p, std::string_view b,
                              const FileFacts& l) override {
        ++writes;
        return PlatformWrapper::WriteNewFile(p, b, l);
      }
      FileResult RewriteFile(const std::string& p, std::string_view b) override {
        ++writes;
        return PlatformWrapper::RewriteFile(p, b);
      }
    } counting;
    EXPECT_FALSE(ReplaceWholeFile(counting, path, "new"));
    EXPECT_EQ(counting.writes, 0);
    EXPECT_FALSE(ReplaceWholeFile(System(), path, "new"));
    EXPECT_EQ(Get(path), "old");
    EXPECT_EQ(Stat(path).st_mode & 07777, mode);
    ::chmod(path.c_str(), 0644);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"zapline.ini"});
}

TEST_F(PosixPlatformTest, TheStepsSayWhatTheSystemSaid) {
  const std::string path = PathOf("zapline.ini");
  Platform& steps = System();
  Put(path, "old");
  EXPECT_EQ(steps.MoveNewFile(PathOf("missing"), path), FileResult::kNotFound);
  EXPECT_EQ(Get(path), "old");
  EXPECT_FALSE(steps.InspectFile(path).inPlaceOnly);
}

// Links are followed only where the running user or root owns them: a link
// that another user planted could point a run as root at any file, to be
// rewritten or cut short. The tests run as root in CI, and give the planted
// links to another user.
TEST_F(PosixPlatformTest, OnlyLinksOfTheUserOrRootAreFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
  constexpr uid_t kOther = 65534;
  fs::create_directory(PathOf("elsewhere"));
  const struct {
    const char* label;
    std::vector<uid_t> owners;  // of the links, from the name to the file
    bool followed;
  } cases[] = {
      {.label = "a link of root", .owners = {0}, .followed = true},
      {.label = "a link of another user", .owners = {kOther}, .followed = false},
      {.label = "root's link to another user's link", .owners = {0, kOther}, .followed = false},
      {.label = "another user's link to root's link", .owners = {kOther, 0}, .followed = false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string target = PathOf("elsewhere/target" + std::to_string(n));
    const std::string log = PathOf("elsewhere/log" + std::to_string(n));
    Put(target, "precious\n");
    Put(log, "precious\n");
    // name -> link 1 -> ... -> the file, each link owned as the row says.
    std::string settingsName = target;
    std::string logName = log;
    for (std::size_t i = c.owners.size(); i-- > 0;) {
      const std::string suffix = std::to_string(n) + "-" + std::to_string(i);
      for (std::string* name : {&settingsName, &logName}) {
        const std::string link = PathOf((name == &settingsName ? "ini" : "log") + suffix);
        fs::create_symlink(*name, link);
        ASSERT_EQ(::lchown(link.c_str(), c.owners[i], c.owners[i]), 0);
        *name = link;
      }
    }
    ++n;
    std::string contents = "stale";
    EXPECT_EQ(System().ReadWholeFile(settingsName, contents),
              c.followed ? ReadStatus::kOk : ReadStatus::kFailed);
    EXPECT_EQ(contents, c.followed ? "precious\n" : "");
    // The setup check's question has the store's answer.
    EXPECT_EQ(MayReplaceWholeFile(System(), settingsName), c.followed);
    EXPECT_EQ(ReplaceWholeFile(System(), settingsName, "rewritten\n"), c.followed);
    EXPECT_EQ(Get(target), c.followed ? "rewritten\n" : "precious\n");
    auto writer = System().OpenLog(logName, true);
    EXPECT_EQ(writer != nullptr, c.followed);
    if (writer) {
      EXPECT_TRUE(writer->Write("line\n"));
    }
    writer.reset();
    EXPECT_EQ(Get(log), c.followed ? "line\n" : "precious\n");
    EXPECT_TRUE(fs::is_symlink(settingsName));
    EXPECT_TRUE(fs::is_symlink(logName));
  }
}

// A file of several names may be another user's, standing here by a hard
// link that user made: as with a planted symbolic link, a run as root would
// rewrite or cut short whatever file it is. A hard-linked file that neither
// this user nor root owns is read but never written; root's own stays
// rewritten in place, its names sharing the bytes.
TEST_F(PosixPlatformTest, HardLinkedFilesOfAnotherUserAreNotWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
  constexpr uid_t kOther = 65534;
  const struct {
    const char* label;
    uid_t owner;
    bool written;
  } cases[] = {
      {.label = "root's file", .owner = 0, .written = true},
      {.label = "another user's file", .owner = kOther, .written = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::Folder folder;
    const std::string settings = folder.PathOf("zapline.ini");
    const std::string log = folder.PathOf("zapline.log");
    for (const std::string& name : {settings, log}) {
      Put(name, "precious\n");
      ASSERT_EQ(::chown(name.c_str(), c.owner, c.owner), 0);
      fs::create_hard_link(name, name + ".other-name");
    }
    const ino_t inode = Stat(settings).st_ino;
    std::string contents;
    EXPECT_EQ(System().ReadWholeFile(settings, contents), ReadStatus::kOk);
    EXPECT_EQ(contents, "precious\n");
    EXPECT_EQ(MayReplaceWholeFile(System(), settings), c.written);
    EXPECT_EQ(ReplaceWholeFile(System(), settings, "rewritten\n"), c.written);
    EXPECT_EQ(Get(settings + ".other-name"), c.written ? "rewritten\n" : "precious\n");
    EXPECT_EQ(Stat(settings).st_ino, inode);
    auto writer = System().OpenLog(log, true);
    EXPECT_EQ(writer != nullptr, c.written);
    if (writer) {
      EXPECT_TRUE(writer->Write("line\n"));
    }
    writer.reset();
    EXPECT_EQ(Get(log + ".other-name"), c.written ? "line\n" : "precious\n");
    EXPECT_EQ(Stat(settings).st_uid, c.owner);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"zapline.ini", "zapline.ini.other-name",
                                                        "zapline.log", "zapline.log.other-name"}));
  }
}

// The link's owner and its target are read from one look at the name: a
// link of root's that another user swaps for one of theirs meanwhile never
// lends its owner to the other's target. Another thread swaps the two links
// under the name while runs read the settings and open the log through it.
TEST_F(PosixPlatformTest, ALinkSwappedWhileItIsFollowedLendsNoOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
  constexpr uid_t kOther = 65534;
  constexpr int kRounds = 3000;
  const std::string mine = PathOf("mine");
  const std::string victim = PathOf("victim");
  const std::string name = PathOf("zapline.ini");
  Put(mine, "mine\n");
  Put(victim, "precious\n");
  const auto plant = [&](const std::string& target, uid_t owner, const std::string& temporary) {
    ::unlink(temporary.c_str());
    return ::symlink(target.c_str(), temporary.c_str()) == 0 &&
           ::lchown(temporary.c_str(), owner, owner) == 0 &&
           ::rename(temporary.c_str(), name.c_str()) == 0;
  };
  ASSERT_TRUE(plant(mine, 0, PathOf("swap")));
  std::atomic<bool> done{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    for (long i = 0; i < 100000000 && !done; ++i) {
      if (!plant(i % 2 == 0 ? victim : mine, i % 2 == 0 ? kOther : 0, PathOf("swap"))) break;
      ++swaps;
    }
  });
  int read = 0, leaked = 0, opened = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::string contents;
    if (System().ReadWholeFile(name, contents) == ReadStatus::kOk) {
      ++read;
      if (!contents.starts_with("mine\n")) ++leaked;
    }
    if (auto log = System().OpenLog(name, false)) {
      ++opened;
      EXPECT_TRUE(log->Write("line\n"));
    }
  }
  done = true;
  swapper.join();
  std::cout << "[ NOTE     ] " << swaps << " swaps; of " << kRounds << " rounds " << read
            << " read root's link, " << opened << " opened it\n";
  EXPECT_EQ(leaked, 0);
  EXPECT_EQ(Get(victim), "precious\n");
  EXPECT_GT(swaps, 0);
}

// New files are never writable by group or others, whatever the umask; a
// tighter umask still counts.
// The lock file is one only the installation's accounts can hold: root
// gives the file it makes to the owner of the settings; a file that
// another account could open, or that is no plain file of one name, is
// never waited on.
TEST_F(PosixPlatformTest, OnlyALockFileOfTheInstallationsAccountsIsTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
  constexpr uid_t kOther = 65534;
  const struct {
    const char* label;
    uid_t settingsOwner;
    void (*make)(const std::string& lock);  // what stands at the name first
    LockTry tried;
    uid_t lockOwner;  // when the file is taken
  } cases[] = {
      {"made by root for the settings' owner", kOther, [](const std::string&) {}, LockTry::kTaken,
       kOther},
      {"made by root for root's settings", 0, [](const std::string&) {}, LockTry::kTaken, 0},
      {"the settings' owner's", kOther,
       [](const std::string& lock) {
         Put(lock, "");
         ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
         ASSERT_EQ(::chown(lock.c_str(), kOther, kOther), 0);
       },
       LockTry::kTaken, kOther},
      {"another account's", 0,
       [](const std::string& lock) {
         Put(lock, "");
         ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
         ASSERT_EQ(::chown(lock.c_str(), kOther, kOther), 0);
       },
       LockTry::kUnusable, 0},
      {"readable by others", 0,
       [](const std::string& lock) {
         Put(lock, "");
         ASSERT_EQ(::chmod(lock.c_str(), 0604), 0);
       },
       LockTry::kUnusable, 0},
      {"a symbolic link", 0,
       [](const std::string& lock) { fs::create_symlink(lock + ".target", lock); },
       LockTry::kUnusable, 0},
      {"a hard link", 0,
       [](const std::string& lock) {
         Put(lock, "");
         ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
         fs::create_hard_link(lock, lock + ".other-name");
       },
       LockTry::kUnusable, 0},
      {"a FIFO", 0, [](const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       LockTry::kUnusable, 0},
      {"a folder", 0, [](const std::string& lock) { fs::create_directory(lock); },
       LockTry::kUnusable, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::Folder folder;
    const LockFile lock{folder.PathOf("zapline.lock"), 7, folder.PathOf("zapline.ini")};
    Put(lock.like, "[Roku1]\n");
    ASSERT_EQ(::chown(lock.like.c_str(), c.settingsOwner, c.settingsOwner), 0);
    c.make(lock.path);
    std::unique_ptr<HeldLock> held;
    EXPECT_EQ(System().TryLock(lock, held), c.tried);
    EXPECT_EQ(held != nullptr, c.tried == LockTry::kTaken);
    if (c.tried == LockTry::kTaken) {
      const struct stat info = Stat(lock.path);
      EXPECT_EQ(info.st_mode & 07777, 0600u);
      EXPECT_EQ(info.st_uid, c.lockOwner);
      EXPECT_EQ(info.st_gid, c.lockOwner);
    }
    EXPECT_FALSE(fs::exists(lock.path + ".target"));
  }
  // A folder this process may not write holds none.
  std::unique_ptr<HeldLock> held;
  EXPECT_EQ(System().TryLock({PathOf("missing/zapline.lock"), 0, PathOf("zapline.ini")}, held),
            LockTry::kUnusable);
}

TEST_F(PosixPlatformTest, NewFilesAreWritableByTheirOwnerOnly) {
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {
      {.umask = 0000, .mode = 0644},
      {.umask = 0002, .mode = 0644},
      {.umask = 0022, .mode = 0644},
      {.umask = 0077, .mode = 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask);
    const mode_t saved = ::umask(c.umask);
    const std::string settings = PathOf("zapline.ini");
    const std::string log = PathOf("zapline.log");
    const bool stored = ReplaceWholeFile(System(), settings, "[Roku1]\r\n");
    const bool opened = System().OpenLog(log, true) != nullptr;
    ::umask(saved);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Stat(settings).st_mode & 07777, c.mode);
    EXPECT_EQ(Stat(log).st_mode & 07777, c.mode);
    // A file that exists keeps its mode, whatever the umask.
    ASSERT_EQ(::chmod(settings.c_str(), 0664), 0);
    ::umask(c.umask);
    const bool restored = ReplaceWholeFile(System(), settings, "[Roku1]\r\nAppID=1\r\n");
    ::umask(saved);
    ASSERT_TRUE(restored);
    EXPECT_EQ(Stat(settings).st_mode & 07777, 0664u);
    fs::remove(settings);
    fs::remove(log);
  }
}

// No core dump may carry the password: Startup() turns them off for the
// process (here the test process, which is then not dumpable either).
TEST(PosixProcessTest, StartupTurnsCoreDumpsOff) {
  // Allowed before, so that only Startup() can turn them off.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_CORE, &limit);
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
  if (limit.rlim_max == 0) std::cout << "[ NOTE     ] the hard core limit is 0 already\n";
  Startup();
  std::ifstream limits("/proc/self/limits");
  std::string line;
  std::string core;
  while (std::getline(limits, line))
    if (line.rfind("Max core file size", 0) == 0) core = line;
  EXPECT_NE(core, "");
  std::istringstream fields(core.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << core;
  EXPECT_EQ(hard, "0") << core;
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

// The coarse clock that time() reads lags the precise one by up to a tick,
// so that just after a second begins it still names the one before. The
// reads run from a few milliseconds before a second begins to a few after;
// a pause that oversleeps the start tries the next second.
TEST(PosixClockTest, NowNeverNamesASecondBeforeThePreciseClock) {
  constexpr long kMs = 1000000;
  int spanning = 0;  // tries whose reads began before the second and ended after
  int earlier = 0;
  // Where the tick falls at the start of a second varies; two starts of a
  // second show a lag nearly always.
  for (int attempt = 0; attempt < 6 && spanning < 2; ++attempt) {
    timespec start{};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &start), 0);
    timespec pause{0, std::max(0L, 995 * kMs - start.tv_nsec)};
    while (::nanosleep(&pause, &pause) != 0) {
    }
    const std::time_t next = start.tv_sec + 1;
    bool before = false;
    for (int reads = 0; reads < 10000000; ++reads) {
      timespec precise{};
      ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &precise), 0);
      if (precise.tv_sec > next || (precise.tv_sec == next && precise.tv_nsec > 20 * kMs)) {
        if (before && precise.tv_sec == next) ++spanning;
        break;
      }
      if (precise.tv_sec < next) before = true;
      const LocalTime now = System().Now();
      std::tm expected{};
      ::localtime_r(&precise.tv_sec, &expected);
      const int want = expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec;
      const int got = now.hour * 3600 + now.minute * 60 + now.second;
      // Later by a second at most, across midnight too; never earlier.
      if ((got - want + 86400) % 86400 > 1) ++earlier;
    }
  }
  EXPECT_EQ(earlier, 0);
  if (spanning < 2)
    std::cout << "[ NOTE     ] only " << spanning << " tries spanned the start of a second\n";
}

TEST(PosixProcessTest, ArgumentsArriveSplit) {
  EXPECT_FALSE(System().RawCommandLine().has_value());
}

// The descriptor of this process's one socket whose peer is on `port`;
// -1 when there is none.
int DescriptorConnectedTo(const std::string& port) {
  for (int candidate = 3; candidate < 1024; ++candidate) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getpeername(candidate, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        address.sin_family == AF_INET && std::to_string(ntohs(address.sin_port)) == port)
      return candidate;
  }
  return -1;
}

// A connection of the platform's to a loopback listener, the listener's
// end of it accepted, and the descriptor the platform's end holds.
struct LoopbackPair {
  test::LoopbackListener listener;
  std::unique_ptr<TcpConnection> connection;
  std::unique_ptr<test::PeerSocket> peer;
  int fd = -1;
};

void Connect(LoopbackPair& pair) {
  ASSERT_TRUE(pair.listener.ok());
  pair.connection = System().Connect("127.0.0.1", pair.listener.port(), kConnectLimitMs);
  ASSERT_NE(pair.connection, nullptr);
  pair.peer = pair.listener.Accept();
  ASSERT_NE(pair.peer, nullptr);
  pair.fd = DescriptorConnectedTo(pair.listener.port());
  ASSERT_GE(pair.fd, 0);
}

// The socket's own receive limit is what bounds a blocking receive, so each
// receive must leave it at its own wait: a shorter wait after a longer one
// lowers it, or a peer that stalls late holds the exchange past its bound.
TEST(PosixReceiveLimitTest, EachReceiveSetsTheSocketsLimitToItsWait) {
  LoopbackPair pair;
  ASSERT_NO_FATAL_FAILURE(Connect(pair));
  auto& [listener, connection, peer, fd] = pair;
  // The system keeps the limit in its own ticks, rounded up: a few
  // milliseconds over the wait, never under it.
  for (const int waitMs : {5000, 20, 3000, 90000, 1, 1999, 1999, 250}) {
    ASSERT_TRUE(peer->Send("x"));  // the receive returns at once, its limit set
    char buffer[8];
    std::size_t received = 0;
    ASSERT_EQ(connection->Receive(buffer, sizeof buffer, waitMs, received), ReceiveStatus::kData)
        << waitMs;
    timeval limit{};
    socklen_t size = sizeof limit;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, &size), 0);
    const long long limitMs = limit.tv_sec * 1000LL + (limit.tv_usec + 999) / 1000;
    EXPECT_GE(limitMs, waitMs);
    EXPECT_LT(limitMs, waitMs + 20LL) << waitMs;
  }
}

// A run may start with standard input closed (a scheduler's job, a service
// that closed it): its first open then gets descriptor 0, which is as good
// as any other. Each open runs first in a child of its own.
TEST(PosixClosedInputTest, TheFirstOpenGetsDescriptorZeroAndWorks) {
  test::Folder folder;
  const std::string settings = folder.PathOf("zapline.ini");
  test::Put(settings, "[Roku1]\r\n");
  Platform& system = System();
  const struct {
    const char* label;
    bool (*open)(Platform& system, const std::string& folder);
  } cases[] = {
      {"the settings read",
       [](Platform& system, const std::string& folder) {
         std::string bytes;
         return system.ReadWholeFile(folder + "/zapline.ini", bytes) == ReadStatus::kOk &&
                bytes == "[Roku1]\r\n";
       }},
      {"the log opened and written",
       [](Platform& system, const std::string& folder) {
         const auto log = system.OpenLog(folder + "/zapline.log", false);
         return log != nullptr && log->Write("line\r\n");
       }},
      {"the lock taken",
       [](Platform& system, const std::string& folder) {
         std::unique_ptr<HeldLock> held;
         return system.TryLock({folder + "/zapline.lock", 0, folder + "/zapline.ini"}, held) ==
                    LockTry::kTaken &&
                held != nullptr;
       }},
      {"new settings stored",
       [](Platform& system, const std::string& folder) {
         return system.WriteNewFile(folder + "/new.ini", "[Roku2]\r\n",
                                    system.InspectFile(folder + "/zapline.ini")) ==
                FileResult::kDone;
       }},
  };
  const std::string path = folder.path().string();
  for (const auto& c : cases) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(0);
      ::_exit(c.open(system, path) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.label;
  }
  EXPECT_EQ(test::Get(folder.PathOf("zapline.log")), "line\r\n");
  EXPECT_EQ(test::Get(folder.PathOf("new.ini")), "[Roku2]\r\n");
}

// Where /proc cannot be read (a container, a hardened system) the system
// cannot say where the executable is: the path is empty, for the callers'
// rule on a path without a folder, and the run goes on. The child mounts an
// empty /proc of its own, in a mount namespace of its own.
TEST(PosixProcessTest, NoProcMeansNoExecutablePath) {
  ASSERT_FALSE(System().ExecutablePath().empty());
  constexpr int kCannotHide = 77;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      ::_exit(kCannotHide);
    ::_exit(System().ExecutablePath().empty() ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotHide)
    GTEST_SKIP() << "needs a mount namespace of its own";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A link's target of a single byte, and the longest one a name may hold,
// are followed as any other: read, logged to and replaced through.
TEST_F(PosixPlatformTest, LinkTargetsOfOneByteAndOfTheLongestNameAreFollowed) {
  const std::string longest(255, 'n');
  for (const std::string& target : {std::string("x"), longest}) {
    SCOPED_TRACE(target.size());
    Put(PathOf(target), "old");
    fs::create_symlink(target, PathOf("zapline.ini"));
    std::string contents;
    EXPECT_EQ(System().ReadWholeFile(PathOf("zapline.ini"), contents), ReadStatus::kOk);
    EXPECT_EQ(contents, "old");
    EXPECT_NE(System().OpenLog(PathOf("zapline.ini"), false), nullptr);
    EXPECT_TRUE(ReplaceWholeFile(System(), PathOf("zapline.ini"), "new"));
    EXPECT_TRUE(fs::is_symlink(PathOf("zapline.ini")));
    EXPECT_EQ(Get(PathOf(target)), "new");
    fs::remove(PathOf("zapline.ini"));
  }
}

// A lock file that root makes goes to the settings' owner and group,
// whichever of the two is not root's: runs as either meet at it.
TEST(PosixLockOwnerTest, RootsLockFileTakesTheSettingsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
  constexpr uid_t kOther = 65534;
  const struct {
    uid_t user;
    gid_t group;
  } cases[] = {{kOther, kOther}, {kOther, 0}, {0, kOther}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.user) + ":" + std::to_string(c.group));
    test::Folder folder;
    const LockFile lock{folder.PathOf("zapline.lock"), 3, folder.PathOf("zapline.ini")};
    Put(lock.like, "[Roku1]\n");
    ASSERT_EQ(::chown(lock.like.c_str(), c.user, c.group), 0);
    std::unique_ptr<HeldLock> held;
    ASSERT_EQ(System().TryLock(lock, held), LockTry::kTaken);
    struct stat info {};
    ASSERT_EQ(::stat(lock.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.user);
    EXPECT_EQ(info.st_gid, c.group);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}

// A request longer than one segment goes out with Nagle's delay off, so
// that its last piece is not held back for an ACK; a shorter one leaves it
// as the system set it.
TEST(PosixSendTest, OnlyARequestLongerThanOneSegmentTurnsNagleOff) {
  for (const std::size_t size :
       {std::size_t{18}, std::size_t{1400}, std::size_t{1401}, std::size_t{6000}}) {
    LoopbackPair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(pair));
    auto& [listener, connection, peer, fd] = pair;
    ASSERT_TRUE(connection->SendAll(std::string(size, 'r')));
    EXPECT_EQ(peer->ReceiveExactly(size).size(), size);
    int noDelay = -1;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_EQ(noDelay != 0, size > 1400) << size;
  }
}

}  // namespace
}  // namespace zapline::platform
