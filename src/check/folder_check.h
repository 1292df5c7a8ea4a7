// The check of the programs' folder: who may change the programs that root
// or SageTV's account runs, and who may read the password beside them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/report.h"
#include "platform/platform.h"

namespace zapline {

// The programs that may lie in the folder, without the system's suffix.
inline constexpr std::string_view kFolderPrograms[] = {"zapline", "zapline-check", "zapline-sim",
                                                       "gentuner"};

// SageTV's EXEMultiTunerPlugin's key under HKEY_LOCAL_MACHINE, which the
// plugin opens with full access at every tune.
inline constexpr std::string_view kPluginKey =
    "SOFTWARE\\Frey Technologies\\Common\\EXEMultiTunerPlugin";

// What lets an account other than root and this one change a program or
// its folder, by the facts the system gives: POSIX, an owner who is
// neither, and write permission for the group or for others; Windows, the
// broad groups the access list lets change it. One clause each ("its group
// may write it"); none when nobody else may.
std::vector<std::string> WhoElseMayChange(const platform::AccessFacts& facts);

// Whether every account may read it: POSIX, the read permission for
// others; Windows, a broad group the access list lets read it.
bool EveryoneMayRead(const platform::AccessFacts& facts);

// Reports on the folder of the running program and the programs in it
// (WhoElseMayChange), on whether every account may read the settings file
// `settingsPath`, and, where the system has a registry, on whether this
// account may open the plugin's key as the plugin does. Changes nothing.
void CheckFolder(const std::string& settingsPath, Report& report);

}  // namespace zapline
