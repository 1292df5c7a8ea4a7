// zapline-check's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zapline {

// What the check asks about, from its command line.
struct CheckRequest {
  std::string TuningDevice;
  std::string RokuIP;
  std::string SageIP;         // empty: SageTV is not checked
  std::uint16_t Channel = 0;  // 0: no test tune
};

// The command line as read.
struct CommandLine {
  CheckRequest request;
  bool version = false;
  bool help = false;
  std::string error;  // empty when the command line is right
  bool find = false;  // search for the boxes on the network instead
  // The Roku's address from gentuner.conf, as the Linux tuning script takes
  // it; an empty request.TuningDevice then checks every remote there.
  bool gentuner = false;
  std::string gentunerConf;  // empty: the one beside the programs
};

// Reads the arguments, the program's own name not among them.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);

// The usage text, each line ended by CR LF.
extern const char* const kCheckUsageText;

}  // namespace zapline
