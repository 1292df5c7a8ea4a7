// gentuner.conf as the Linux tuning script reads it: which Roku each
// remote of SageTV's Generic Tuner plugin drives. The check reads it as
// gentuner does, so that it asks the box that a tune would step.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zapline {

// A line that names a remote: its number in the file (1 the first), the
// remote, the address gentuner passes to zapline, and words after the
// address, which gentuner ignores.
struct RemoteLine {
  std::size_t number = 0;
  std::string remote;
  std::string address;
  std::string ignored;
};

// The file's lines as gentuner takes them: fields split at blanks and tabs,
// one CR dropped from the end of the remote and of the address, blank
// lines and those whose first word begins with "#" skipped.
struct GentunerConf {
  // Each line that names a remote, in the file's order, up to `broken`.
  std::vector<RemoteLine> lines;
  // The first line with a remote and no address; gentuner stops there and
  // answers no question at all, for any remote. Its number is 0 when none.
  RemoteLine broken;
};

GentunerConf ReadGentunerConf(std::string_view text);

// The lines that name `remote` (compared as gentuner does: exactly).
std::vector<const RemoteLine*> LinesOf(const GentunerConf& conf, std::string_view remote);

// Each remote once, in the order of its first line, as gentuner REMOTES
// lists them.
std::vector<std::string> Remotes(const GentunerConf& conf);

}  // namespace zapline
