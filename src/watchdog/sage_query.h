// Asks the SageTV server, through its SageX web API, whether the capture
// device input tied to this tuning device is recording right now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/message.h"
#include "http/http_exchange.h"

namespace zapline {

// What a SageX answer with `statusCode` tells the user: for 401 and 403,
// which SageTV's web server gives for a user name or password other than
// its own, the cause and the fix. nullopt for any other status.
std::optional<Advice> SageRefusal(int statusCode);

// Where SageX answers, and the login it takes.
struct SageXServer {
  std::string host;  // SageTV's address as the command line gives it
  std::uint16_t port = 8080;
  std::string user;
  std::string password;
};

// What SageX tells of the tuning device's input, asked as SageIsRecording
// asks it, written nowhere.
struct SageRecording {
  bool answered = false;  // the inputs request got a whole answer
  int inputsStatus = 0;   // that answer's status; 0 without one
  std::string input;      // the device's input; empty when none is
  bool recording = false;
};
SageRecording AskSageRecording(const std::string& TuningDevice, const SageXServer& server);

// True only when the input whose infrared tuner remote is `TuningDevice`
// is recording. Talks to the SageTV server; writes one message line of the
// outcome, after the advice above when the inputs request was refused.
bool SageIsRecording(const std::string& TuningDevice, const SageXServer& server, LogBuffer* Buffer,
                     bool LogEnabled);

// ---- Its steps, so that the setup check asks and reads the same way ----

// Every SageX request URL up to and including "command="; it holds the
// credentials, so it is never shown.
std::string SageXPrefix(const SageXServer& server);

// `command` (ending in "=") and the input as its value, escaped.
std::string SageXInputQuery(std::string_view command, const std::string& input);

// The inputs that an answer to GetConfiguredCaptureDeviceInputs lists.
std::vector<std::string> CaptureDeviceInputsIn(const ResponseLines& Data);

// The remote name in the first line of an answer to
// GetInfraredTunerRemoteName; nullopt when that line holds none.
std::optional<std::string> RemoteNameIn(const ResponseLines& Data);

// Whether `remote` is the tuning device's: letters a-z without regard to
// case, every other byte exactly. Of several inputs that match, the last
// is the one watched.
bool IsRemoteOf(const std::string& remote, const std::string& TuningDevice);

// Whether an answer to GetCaptureDeviceCurrentRecordFile names a recording.
bool NamesRecording(const ResponseLines& Data);

}  // namespace zapline
