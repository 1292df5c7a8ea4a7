#pragma once

#include <string>
#include <string_view>

namespace zapline {

// The path of `name` in the folder of the running executable: the
// executable's path up to and including its last "\", "/" or ":", then
// `name`. Never cut short, so that it cannot come to name another file.
std::string FileBesideExecutable(std::string_view name);

}  // namespace zapline
