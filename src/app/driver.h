// One run: the command line and settings into RunValues, then the run that
// they ask for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zapline {

class RefusalNotice;

struct RunValues {
  std::string TuningDevice;
  std::uint16_t Channel = 0;
  std::string RokuIP;
  std::string SageIP;
  std::string AppID;
  std::uint16_t HomeWaitTime = 0;
  std::uint16_t LaunchWaitTime = 0;
  std::uint16_t MenuDrawWaitTime = 0;
  std::uint16_t MenuScrollWaitTime = 0;
  std::uint16_t PlayWaitTime = 0;
  std::string SageXUser;
  std::string SageXPass;
};

// Fills `values` from the arguments (the program's own name not among
// them), the settings and, when no app ID is stored, the Roku, whose
// answer goes to `refusals` when given.
void Init(const std::vector<std::string>& arguments, RunValues& values,
          RefusalNotice* refusals = nullptr);

// Performs one run with the given arguments.
void Main(const std::vector<std::string>& arguments);

// The usage text, nine lines, each ended by CR LF.
extern const char* const kUsageText;

}  // namespace zapline
