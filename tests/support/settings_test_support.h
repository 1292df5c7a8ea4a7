// Helpers shared by the settings tests: lines as the settings file ends
// them, and the file system they run on, in memory, with faults and counts
// on top.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/faulty_platform.h"
#include "support/memory_platform.h"

namespace zapline::settings_test {

// The lines, each ended by CR LF, as every line of the settings file is.
inline std::string Crlf(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// Notes the calls that reach the platform beneath: every read of a file;
// every store, which begins with a look at the file; every write, which puts
// a new file in the file's place or rewrites it where it stands.
class CountingPlatform : public platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  std::vector<std::string> readPaths;
  std::vector<std::string> storedPaths;
  std::vector<std::string> writtenPaths;

  platform::ReadStatus ReadWholeFile(const std::string& path, std::string& contents) override {
    readPaths.push_back(path);
    return PlatformWrapper::ReadWholeFile(path, contents);
  }
  platform::FileFacts InspectFile(const std::string& path) override {
    storedPaths.push_back(path);
    return PlatformWrapper::InspectFile(path);
  }
  platform::FileResult ReplaceExistingFile(const std::string& from,
                                           const std::string& to) override {
    const platform::FileResult result = PlatformWrapper::ReplaceExistingFile(from, to);
    if (result == platform::FileResult::kDone) writtenPaths.push_back(to);
    return result;
  }
  platform::FileResult MoveNewFile(const std::string& from, const std::string& to) override {
    const platform::FileResult result = PlatformWrapper::MoveNewFile(from, to);
    if (result == platform::FileResult::kDone) writtenPaths.push_back(to);
    return result;
  }
  platform::FileResult RewriteFile(const std::string& path, std::string_view bytes) override {
    const platform::FileResult result = PlatformWrapper::RewriteFile(path, bytes);
    if (result == platform::FileResult::kDone) writtenPaths.push_back(path);
    return result;
  }
};

// The settings file in memory: faults injected over the memory, counted
// above them, in place as the platform for the object's lifetime.
struct InMemory {
  testing::MemoryPlatform memory;
  testing::FaultyPlatform faults{memory};
  CountingPlatform counting{faults};
  platform::ScopedPlatform scoped{counting};
  const std::string path = memory.PathOf("zapline.ini");

  void Put(std::string_view bytes) { memory.Put(path, bytes); }
  std::string Get() { return memory.Get(path); }
  bool Exists() { return memory.Find(path) != nullptr; }
};

}  // namespace zapline::settings_test
