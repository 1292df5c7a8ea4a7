// What the contract tests of the seam on the real disk and network need
// that the seam itself does not offer: standard output caught and a plain
// loopback peer (posix_test.cpp and win32_test.cpp define them), and the
// one temporary folder of the tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zapline::platform::test {

// Runs `write` with standard output going to a pipe; returns what came out.
std::string CapturedStdout(const std::function<void()>& write);

// One accepted connection, seen from the peer's side.
class PeerSocket {
 public:
  virtual ~PeerSocket() = default;
  virtual bool Send(std::string_view bytes) = 0;
  // Waits for exactly `count` bytes; fewer when the connection ends first.
  virtual std::string ReceiveExactly(std::size_t count) = 0;
  // Everything until the other side closes.
  virtual std::string ReceiveToEnd() = 0;
};

// A listening socket on 127.0.0.1, on a port the system chooses.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  bool ok() const { return port_ != 0; }
  std::string port() const { return std::to_string(port_); }
  // Null when no connection comes.
  std::unique_ptr<PeerSocket> Accept();

 private:
  std::intptr_t socket_ = -1;
  unsigned short port_ = 0;
};

// A datagram socket on 127.0.0.1, on a port the system chooses: what a
// search reaches.
class LoopbackDatagramPeer {
 public:
  LoopbackDatagramPeer();
  ~LoopbackDatagramPeer();
  LoopbackDatagramPeer(const LoopbackDatagramPeer&) = delete;
  LoopbackDatagramPeer& operator=(const LoopbackDatagramPeer&) = delete;
  bool ok() const { return port_ != 0; }
  std::string port() const { return std::to_string(port_); }
  // The next datagram, waiting up to 10 s; false when none came.
  bool Receive(std::string& bytes);
  // Sends `bytes` to the sender of the last datagram received.
  bool Answer(std::string_view bytes);

 private:
  std::intptr_t socket_ = -1;
  unsigned short port_ = 0;
  std::uint32_t senderAddress_ = 0;  // in network order, as the system gives it
  unsigned short senderPort_ = 0;    // likewise
};

// A fresh folder under the temporary folder, removed with everything in it
// (read-only marks and permissions taken off first).
class Folder {
 public:
  Folder() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("zapline-test-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~Folder() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Read-only marks would stop the removal on Windows, and a folder without
    // write permission anywhere but as root.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::recursive_directory_iterator entry(path_, ignored), end; entry != end;
         entry.increment(ignored)) {
      if (!entry->is_symlink(ignored))
        fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string PathOf(const std::string& name) const { return (path_ / name).string(); }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline void Put(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  ASSERT_TRUE(file.good()) << path;
}

// The file's bytes, read the way other programs read a log being written:
// letting the writer go on writing.
inline std::string Get(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "<cannot open>";
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace zapline::platform::test
