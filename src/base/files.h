#pragma once

#include <string>
#include <string_view>

namespace zapline {

// The folder part of the executable's path `executable`: up to and
// including its last "\", "/" or ":", every one of the three on every
// system, as Windows reads a path; empty when it holds none. The settings,
// the log and the programs' folder that the setup check looks at all go by
// it.
std::string_view ExecutableFolder(std::string_view executable);

// The path of `name` in the folder of the running executable
// (ExecutableFolder), then `name`. Never cut short, so that it cannot come
// to name another file.
std::string FileBesideExecutable(std::string_view name);

}  // namespace zapline
