// Fails chosen operations of the platform beneath it, as a closed console, a
// full disk, a log another program holds or a network that is down would.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zapline::testing {

class FaultyPlatform : public platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;

  bool failStdout = false;
  bool failLogOpen = false;
  bool failLogWrites = false;
  bool failReads = false;
  bool failReplace = false;
  bool failConnect = false;

  bool WriteStdout(std::string_view bytes) override {
    return !failStdout && PlatformWrapper::WriteStdout(bytes);
  }
  std::unique_ptr<platform::LogWriter> OpenLog(const std::string& path, bool startAfresh) override {
    if (failLogOpen) return nullptr;
    auto log = PlatformWrapper::OpenLog(path, startAfresh);
    if (!log || !failLogWrites) return log;
    return std::make_unique<Unwritable>(std::move(log));
  }
  platform::ReadStatus ReadWholeFile(const std::string& path, std::string& contents) override {
    if (!failReads) return PlatformWrapper::ReadWholeFile(path, contents);
    contents.clear();
    return platform::ReadStatus::kFailed;
  }
  bool ReplaceWholeFile(const std::string& path, std::string_view contents) override {
    return !failReplace && PlatformWrapper::ReplaceWholeFile(path, contents);
  }
  std::unique_ptr<platform::TcpConnection> Connect(const std::string& host,
                                                   const std::string& port) override {
    return failConnect ? nullptr : PlatformWrapper::Connect(host, port);
  }

 private:
  // Holds the log open, as the real one would be, and refuses every write.
  class Unwritable : public platform::LogWriter {
   public:
    explicit Unwritable(std::unique_ptr<platform::LogWriter> held) : held_(std::move(held)) {}
    bool Write(std::string_view) override { return false; }

   private:
    std::unique_ptr<platform::LogWriter> held_;
  };
};

}  // namespace zapline::testing
