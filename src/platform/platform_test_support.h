// What the contract tests of the seam need from each system that the seam
// itself does not offer: standard output caught, a plain loopback peer, and
// a fresh folder. posix_test.cpp and win32_test.cpp define them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// A fresh folder under the temporary folder, removed with everything in it
// (read-only marks and permissions taken off first).
class Folder {
 public:
  Folder();
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string PathOf(const std::string& name) const { return (path_ / name).string(); }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

void Put(const std::string& path, std::string_view bytes);
// The file's bytes, read the way other programs read a log being written:
// letting the writer go on writing.
std::string Get(const std::string& path);

}  // namespace zapline::platform::test
