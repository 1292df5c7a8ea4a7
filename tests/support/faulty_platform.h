// Fails chosen operations of the platform beneath it, as a closed console, a
// full disk, a log another program holds, a failing disk or a network that
// is down would. Each fault keeps the seam's contract: a write that fails
// part way leaves what the system would leave.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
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
  // Every read of a file fails after this many bytes came in.
  std::optional<std::size_t> readsFailAfter;
  // Every write of a file's bytes fails at once (a full disk).
  bool failWrites = false;
  // Every write of a file's bytes fails after this many bytes reached it.
  std::optional<std::size_t> writesFailAfter;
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
    const platform::ReadStatus status = PlatformWrapper::ReadWholeFile(path, contents);
    const bool cut =
        readsFailAfter && status == platform::ReadStatus::kOk && contents.size() > *readsFailAfter;
    if (!failReads && !cut) return status;
    contents.clear();  // what was read before the failure is no file
    return platform::ReadStatus::kFailed;
  }
  platform::FileResult WriteNewFile(const std::string& path, std::string_view bytes,
                                    const platform::FileFacts& like) override {
    if (failWrites) return platform::FileResult::kFailed;
    if (!Cut(bytes)) return PlatformWrapper::WriteNewFile(path, bytes, like);
    // The file was created and took the first bytes; the system removes it again.
    if (PlatformWrapper::WriteNewFile(path, bytes.substr(0, *writesFailAfter), like) ==
        platform::FileResult::kDone)
      PlatformWrapper::RemoveFile(path);
    return platform::FileResult::kFailed;
  }
  platform::FileResult RewriteFile(const std::string& path, std::string_view bytes) override {
    if (failWrites) return platform::FileResult::kFailed;
    if (!Cut(bytes)) return PlatformWrapper::RewriteFile(path, bytes);
    // In place, the first bytes stay written over the old ones.
    const platform::FileResult result =
        PlatformWrapper::RewriteFile(path, bytes.substr(0, *writesFailAfter));
    return result == platform::FileResult::kDone ? platform::FileResult::kFailed : result;
  }
  std::unique_ptr<platform::TcpConnection> Connect(const std::string& host, const std::string& port,
                                                   unsigned limitMs) override {
    return failConnect ? nullptr : PlatformWrapper::Connect(host, port, limitMs);
  }

 private:
  bool Cut(std::string_view bytes) const {
    return writesFailAfter && bytes.size() > *writesFailAfter;
  }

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
