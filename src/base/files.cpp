/*
 * Builds paths beside the running program, going by the folder part of its executable path.
 */
#include "base/files.h"

#include "platform/platform.h"

namespace zapline {

std::string_view ExecutableFolder(std::string_view executable) {
  // "C:\z\x.exe" gives "C:\z\" on every build.
  return platform::FolderPart(executable, "\\/:");
}

std::string FileBesideExecutable(std::string_view name) {
  const std::string executable = platform::Os().ExecutablePath();
  std::string path(ExecutableFolder(executable));
  path.append(name);
  return path;
}

}  // namespace zapline
