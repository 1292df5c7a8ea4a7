#include "check/gentuner_conf.h"

#include <algorithm>

namespace zapline {
namespace {

// The shell's field separators for gentuner's read: IFS=' <tab>'.
bool Separator(char c) { return c == ' ' || c == '\t'; }

// The next field of `line` from `at`, separators before it skipped.
std::string_view Field(std::string_view line, std::size_t& at) {
  while (at < line.size() && Separator(line[at])) ++at;
  const std::size_t start = at;
  while (at < line.size() && !Separator(line[at])) ++at;
  return line.substr(start, at - start);
}

// The shell's ${value%"$cr"}: one CR off the end.
std::string WithoutCr(std::string_view value) {
  if (value.ends_with('\r')) value.remove_suffix(1);
  return std::string(value);
}

}  // namespace

GentunerConf ReadGentunerConf(std::string_view text) {
  GentunerConf conf;
  std::size_t number = 0;
  // A last line without a line end is read too (read's "|| [ -n "$name" ]").
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    std::size_t field = 0;
    RemoteLine read;
    read.number = number;
    read.remote = WithoutCr(Field(line, field));
    read.address = WithoutCr(Field(line, field));
    // The last variable takes the rest, separators at both ends trimmed.
    std::string_view rest = line.substr(std::min(field, line.size()));
    while (!rest.empty() && Separator(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && Separator(rest.back())) rest.remove_suffix(1);
    read.ignored = std::string(rest);
    if (read.remote.empty() || read.remote.front() == '#') continue;
    if (read.address.empty()) {
      conf.broken = std::move(read);
      break;
    }
    conf.lines.push_back(std::move(read));
  }
  return conf;
}

std::vector<const RemoteLine*> LinesOf(const GentunerConf& conf, std::string_view remote) {
  std::vector<const RemoteLine*> found;
  for (const RemoteLine& line : conf.lines)
    if (line.remote == remote) found.push_back(&line);
  return found;
}

std::vector<std::string> Remotes(const GentunerConf& conf) {
  std::vector<std::string> remotes;
  for (const RemoteLine& line : conf.lines) {
    if (std::find(remotes.begin(), remotes.end(), line.remote) == remotes.end())
      remotes.push_back(line.remote);
  }
  return remotes;
}

}  // namespace zapline
