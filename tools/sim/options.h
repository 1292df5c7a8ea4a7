// The simulator's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/device_server.h"
#include "sim/roku_box.h"
#include "sim/scripted_devices.h"
#include "sim/search_responder.h"

namespace zapline::sim {

struct SimOptions {
  std::string address = "127.0.0.77";  // loopback only
  int seconds = 30;                    // 1 to 3600
  std::string device = "Roku1";        // the remote name of the input "HD PVR HDMI"
  bool recording = false;              // that input records
  int inputs = 2;                      // SageX's capture device inputs, 1 to kMostInputs
  std::string readyFile;               // written once both peers listen
  // SageX's port, as SageTV's web server plugin has it (a setting there).
  std::uint16_t sagePort = 8080;
  RokuSetup roku;
  // How the box writes its answers to a search.
  SearchAnswerForm searchAnswer = SearchAnswerForm::kCrLf;
  // When set, SageX requests must carry this Basic login.
  bool checkLogin = false;
  std::string sagexUser;
  std::string sagexPassword;
  bool version = false;  // print the version and play nothing
  bool help = false;     // print the usage and play nothing
};

// What each of the simulator's two peers holds at most, however long it
// plays and whoever connects: 16 connections served at once, each closed
// when its request has not come within 5 seconds, and no record of the
// requests beyond the lines it prints.
inline constexpr PeerLimits kSimulatorLimits{.servedAtOnce = 16,
                                             .idleLimit = std::chrono::seconds(5)};

// SageX cuts the arrays it answers at 50 items by default.
inline constexpr int kMostInputs = 50;

// SageX's capture device inputs, in the order it lists them: "HD PVR
// Component" (remote Roku2) and "HD PVR HDMI" (the device's), then those of
// further identical devices, named by SageTV "HD PVR #2", "HD PVR #3", ...,
// with the remotes Roku3, Roku4, ... (skipping the device's own name). Each
// input names its capture device ("HD PVR", "HD PVR #2", ...), so that
// asking about either input of a device that records answers that
// device's recording, as SageTV does.
std::vector<SageInput> SimulatedInputs(const SimOptions& options);

extern const char kSimUsage[];

// Reads `args` (without the program's name) into `options`; false for a
// command line the simulator refuses: an unknown option, a missing or
// unknown value, a number out of range, an address off loopback.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options);

}  // namespace zapline::sim
