// The simulator's command line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sim/fake_peer.h"
#include "sim/roku_box.h"

namespace zapline::sim {

struct SimOptions {
  std::string address = "127.0.0.77";  // loopback only
  int seconds = 30;                    // 1 to 3600
  std::string device = "Roku1";        // the remote name of the input "HD PVR HDMI"
  bool recording = false;              // that input records
  std::string readyFile;               // written once both peers listen
  RokuSetup roku;
  // When set, SageX requests must carry this Basic login.
  bool checkLogin = false;
  std::string sagexUser;
  std::string sagexPassword;
  bool version = false;  // print the version and play nothing
};

// What each of the simulator's two peers holds at most, however long it
// plays and whoever connects: 16 connections served at once, each closed
// when its request has not come within 5 seconds, and no record of the
// requests beyond the lines it prints.
inline constexpr PeerLimits kSimulatorLimits{
    .servedAtOnce = 16, .idleLimit = std::chrono::seconds(5), .record = false};

extern const char kSimUsage[];

// Reads `args` (without the program's name) into `options`; false for a
// command line the simulator refuses: an unknown option, a missing or
// unknown value, a number out of range, an address off loopback.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options);

}  // namespace zapline::sim
