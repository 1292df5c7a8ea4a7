#include "base/files.h"

#include "platform/platform.h"

namespace zapline {
namespace {

// Empty when the path has no separator.
std::string_view FolderPart(std::string_view path) {
  const std::size_t last = path.find_last_of("\\/:");
  return last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
}

}  // namespace

std::string FileBesideExecutable(std::string_view name) {
  const std::string executable = platform::Os().ExecutablePath();
  std::string path(FolderPart(executable));
  path.append(name);
  return path;
}

}  // namespace zapline
