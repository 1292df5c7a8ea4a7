#include "base/files.h"

#include "platform/platform.h"

namespace zapline {

std::string FileBesideExecutable(std::string_view name) {
  const std::string executable = platform::Os().ExecutablePath();
  // Every one of the three on every system, as Windows reads a path.
  std::string path(platform::FolderPart(executable, "\\/:"));
  path.append(name);
  return path;
}

}  // namespace zapline
