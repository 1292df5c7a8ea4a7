/*
 * Answers whether the tuning device's capture input is recording by asking SageX three things in
 * order: the configured inputs, each input's infrared tuner remote name, and the current record
 * file of the input that matched. AskSageRecording gathers the answers into a SageRecording
 * without writing anything, and SageIsRecording turns that into the refusal advice and one outcome
 * line. The URL building and answer reading are separate functions so that another caller gets the
 * same requests and the same parsing. A single ResponseLines is reused from one request to the
 * next.
 */
#include "watchdog/sage_query.h"

#include <vector>

#include "base/text.h"
#include "http/http_exchange.h"

namespace zapline {
namespace {

constexpr std::string_view kApi = "/sagex/api?command=";

// The text between `marker` and the next "]]><" in `line`'s first 255
// bytes; nullopt without the marker, empty without the end.
std::optional<std::string> Between(const std::string& line, std::string_view marker) {
  const std::string temp = ShortText(line);
  const std::size_t at = temp.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::string after = temp.substr(at + marker.size());
  const std::size_t end = after.find("]]><");
  // When the marker is found but "]]><" is not within the cut text, the result is an empty string
  // rather than nullopt, so an item whose end lies past byte 255 still counts as an input, with an
  // empty name.
  return end == std::string::npos ? std::string() : after.substr(0, end);
}

}  // namespace

std::string SageXPrefix(const SageXServer& server) {
  // The host and the fixed text go as they are, so that an IPv6 address in
  // brackets stays one; the credentials are encoded.
  return "http://" + EncodeCredential(server.user) + ":" + EncodeCredential(server.password) + "@" +
         server.host + ":" + std::to_string(server.port) + std::string(kApi);
}

std::string SageXInputQuery(std::string_view command, const std::string& input) {
  // Only the input name is escaped: SageTV's names hold "#", "&" and "+"
  // ("<device> #2 <input>"), which the server would take for a fragment, a
  // parameter or a blank.
  return std::string(command) + EncodeQueryValue(input);
}

// Only the first item on each line is taken; a second item on the same line is lost.
std::vector<std::string> CaptureDeviceInputsIn(const ResponseLines& Data) {
  std::vector<std::string> inputs;
  for (const std::string& line : Data) {
    if (auto input = Between(line, "<Item><![CDATA[")) inputs.push_back(*input);
  }
  return inputs;
}

std::optional<std::string> RemoteNameIn(const ResponseLines& Data) {
  // An empty answer is searched as an empty line, so it gives nullopt.
  return Between(Data.empty() ? std::string() : Data.front(), "<Result><![CDATA[");
}

bool IsRemoteOf(const std::string& remote, const std::string& TuningDevice) {
  return EqualIgnoringAsciiCase(remote, TuningDevice);
}

// The answer counts as a recording only with three or more lines; two lines or fewer mean idle.
bool NamesRecording(const ResponseLines& Data) { return Data.size() > 2; }

std::optional<Advice> SageRefusal(int statusCode) {
  if (statusCode != 401 && statusCode != 403) return std::nullopt;
  return Advice{
      "SageTV refused the SageX user name or password (HTTP " + std::to_string(statusCode) + ").",
      "Set Username and Password in the [SageX] section of zapline.ini to the web "
      "server's."};
}

// When a step fails, the result returns early with the later fields at their defaults, so an empty
// input means either no answer or no match.
SageRecording AskSageRecording(const std::string& TuningDevice, const SageXServer& server) {
  const std::string prefix = SageXPrefix(server);
  const auto inputUrl = [&](std::string_view command, const std::string& input) {
    return prefix + SageXInputQuery(command, input);
  };

  SageRecording found;
  ResponseLines Data;
  // The status is filled in even when the answer is cut short, so a refusal can still be reported
  // for a request that was not answered.
  found.answered = HttpExchange("GET", prefix + "GetConfiguredCaptureDeviceInputs", Data,
                                found.inputsStatus, kWaitLimitMs);
  if (!found.answered) return found;
  const std::vector<std::string> CaptureDeviceInputs = CaptureDeviceInputsIn(Data);

  for (const std::string& input : CaptureDeviceInputs) {
    // Every input is asked, with no early stop, so when several inputs match, each match
    // overwrites the one before and the last one is kept.
    HttpExchange("GET", inputUrl("GetInfraredTunerRemoteName&1=", input), Data);
    const auto remote = RemoteNameIn(Data);
    if (remote && IsRemoteOf(*remote, TuningDevice)) {
      found.input = ShortText(input);
    }
  }
  // When no input matched, the record-file request is never sent.
  if (found.input.empty()) return found;

  HttpExchange("GET", inputUrl("GetCaptureDeviceCurrentRecordFile&1=", found.input), Data);
  found.recording = NamesRecording(Data);
  return found;
}

bool SageIsRecording(const std::string& TuningDevice, const SageXServer& server, LogBuffer* Buffer,
                     bool LogEnabled) {
  const SageRecording found = AskSageRecording(TuningDevice, server);
  // The refusal advice depends only on the status of the inputs request, and it is written before
  // the outcome line, including the "could not connect" case.
  if (const std::optional<Advice> advice = SageRefusal(found.inputsStatus)) {
    WriteLine(ShortMessage(AdviceText(*advice)), Buffer, LogEnabled);
  }
  if (!found.answered) {
    WriteLine(ShortMessage("  Could not connect to SageTV.  Check to make sure the IP address is "
                           "valid and that SageX is installed."),
              Buffer, LogEnabled);
    return false;
  }
  if (found.input.empty()) {
    WriteLine(JoinShort({TimeStamp(), "  Could not locate a capture device input for the "}) +
                  "\"" + TuningDevice + "\" tuning device.",
              Buffer, LogEnabled);
    return false;
  }
  const std::string start = JoinShort({TimeStamp(), "  The capture device input "});
  if (found.recording) {
    WriteLine(start + found.input + " is recording from " + TuningDevice + ".  No action needed.",
              Buffer, LogEnabled);
  } else {
    WriteLine(start + found.input + " is not currently recording from " + TuningDevice +
                  ".  Sending \"home\" command.",
              Buffer, LogEnabled);
  }
  return found.recording;
}

}  // namespace zapline
