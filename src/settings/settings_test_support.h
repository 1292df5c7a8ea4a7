// Helpers shared by the settings tests: a temporary folder per test, whole
// files in and out, and a platform that counts the settings file's writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zapline::settings_test {

// A fresh, empty folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("zapline-settings-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string File(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The lines, each ended by CR LF, as every line of the settings file is.
inline std::string Crlf(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// Passes the settings file's reads and writes through to the system, and
// notes them; can make every read fail, or keep every write from the disk.
class CountingPlatform : public platform::PlatformWrapper {
 public:
  bool failReads = false;
  bool writeToDisk = true;
  std::vector<std::string> readPaths;
  std::vector<std::string> writtenPaths;

  platform::ReadStatus ReadWholeFile(const std::string& path, std::string& contents) override {
    readPaths.push_back(path);
    if (failReads) {
      contents.clear();
      return platform::ReadStatus::kFailed;
    }
    return PlatformWrapper::ReadWholeFile(path, contents);
  }

  bool ReplaceWholeFile(const std::string& path, std::string_view contents) override {
    writtenPaths.push_back(path);
    return writeToDisk && PlatformWrapper::ReplaceWholeFile(path, contents);
  }
};

}  // namespace zapline::settings_test
