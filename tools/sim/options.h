// The simulator's command line.
#pragma once

#include <string>
#include <vector>

#include "sim/roku_box.h"

namespace zapline::sim {

struct SimOptions {
  std::string address = "127.0.0.77";  // loopback only
  int seconds = 30;                     // 1 to 3600
  std::string device = "Roku1";         // the remote name of the input "HD PVR HDMI"
  bool recording = false;               // that input records
  std::string readyFile;                // written once both peers listen
  RokuSetup roku;
  // When set, SageX requests must carry this Basic login.
  bool checkLogin = false;
  std::string sagexUser;
  std::string sagexPassword;
  bool version = false;  // print the version and play nothing
};

extern const char kSimUsage[];

// Reads `args` (without the program's name) into `options`; false for a
// command line the simulator refuses: an unknown option, a missing or
// unknown value, a number out of range, an address off loopback.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options);

}  // namespace zapline::sim
