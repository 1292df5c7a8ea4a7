// The command line: splitting it into arguments and reading the channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zapline {

// Every item of a one-string command line, the program's own first:
// items are separated by runs of bytes 1 to 32 outside double quotes; a
// double quote switches quoting and is dropped; there is no escape.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The arguments of this run, without the program: split from the one
// string where the system gives one, otherwise `argv` as delivered.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The channel an argument asks for; 0 for anything that is no number in
// 0 to 65535 of the allowed forms.
std::uint16_t ReadChannel(std::string_view text);

}  // namespace zapline
