// Locales made for a test with localedef, in a folder of their own, so that
// tests of regional settings need nothing installed system-wide. POSIX only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace zapline::testing {

// The folder to give as LOCPATH that holds `name` (such as "de_DE.UTF-8"),
// made on first use; nullopt when localedef or its source data is missing.
inline std::optional<std::string> GeneratedLocale(const std::string& name) {
  // Removed when the test program ends.
  static const struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zapline-locales-" + std::to_string(::getpid()));
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } owned;
  const std::filesystem::path& folder = owned.path;
  static std::map<std::string, bool> made;
  auto found = made.find(name);
  if (found == made.end()) {
    std::filesystem::create_directories(folder);
    const std::string source = name.substr(0, name.find('.'));
    const std::string charmap =
        name.find('.') == std::string::npos ? "UTF-8" : name.substr(name.find('.') + 1);
    const std::string command = "localedef -i " + source + " -f " + charmap + " '" +
                                (folder / name).string() + "' >/dev/null 2>&1";
    // localedef exits 1 for mere warnings, with the locale written, and
    // more when it wrote none; -1 is no shell to run it.
    const int status = std::system(command.c_str());
    const bool ran = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    found = made.emplace(name, ran && std::filesystem::exists(folder / name / "LC_TIME")).first;
  }
  if (!found->second) return std::nullopt;
  return folder.string();
}

}  // namespace zapline::testing
