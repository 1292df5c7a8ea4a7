#include "watchdog/sage_check.h"

#include <vector>

#include "base/text.h"
#include "roku/http_exchange.h"

namespace zapline {
namespace {

constexpr std::string_view kApi = ":8080/sagex/api?command=";

// The text between `marker` and the next "]]><" in `line`'s first 255
// bytes; nullopt without the marker, empty without the end.
std::optional<std::string> Between(const std::string& line, std::string_view marker) {
  const std::string temp = ShortText(line);
  const std::size_t at = temp.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::string after = temp.substr(at + marker.size());
  const std::size_t end = after.find("]]><");
  return end == std::string::npos ? std::string() : after.substr(0, end);
}

// The start of every SageX URL, up to and including the "@".
std::string SageUserInfo(const std::string& SageXUser, const std::string& SageXPass) {
  return "http://" + EncodeCredential(SageXUser) + ":" + EncodeCredential(SageXPass) + "@";
}

}  // namespace

std::string SageRefusalAdvice(int statusCode) {
  if (statusCode != 401 && statusCode != 403) return std::string();
  return "  SageTV refused the SageX user name or password (HTTP " + std::to_string(statusCode) +
         ").  Set Username and Password in the [SageX] section of zapline.ini to the web server's.";
}

bool SageIsRecording(const std::string& TuningDevice, const std::string& SageIP,
                     const std::string& SageXUser, const std::string& SageXPass,
                     LogBuffer* Buffer, bool LogEnabled) {
  // Only the input name is escaped: SageTV's names hold "#", "&" and "+"
  // ("<device> #2 <input>"), which the server would take for a fragment, a
  // parameter or a blank; the host and the fixed text go as they are, so
  // that an IPv6 address in brackets stays one, and the credentials are
  // encoded already.
  const std::string prefix = SageUserInfo(SageXUser, SageXPass) + SageIP + std::string(kApi);
  const auto inputUrl = [&](std::string_view command, const std::string& input) {
    return prefix + std::string(command) + EncodeQueryValue(input);
  };

  ResponseLines Data;
  int statusCode = 0;
  const bool answered = HttpExchange("GET", prefix + "GetConfiguredCaptureDeviceInputs", Data,
                                     statusCode, kWaitLimitMs);
  if (const std::string advice = SageRefusalAdvice(statusCode); !advice.empty()) {
    WriteLine(ShortMessage(advice), Buffer, LogEnabled);
  }
  if (!answered) {
    WriteLine(ShortMessage("  Could not connect to SageTV.  Check to make sure the IP address is "
                           "valid and that SageX is installed."),
              Buffer, LogEnabled);
    return false;
  }
  std::vector<std::string> CaptureDeviceInputs;
  for (const std::string& line : Data) {
    if (auto input = Between(line, "<Item><![CDATA[")) CaptureDeviceInputs.push_back(*input);
  }

  std::string MyCaptureDeviceInput;
  for (const std::string& input : CaptureDeviceInputs) {
    HttpExchange("GET", inputUrl("GetInfraredTunerRemoteName&1=", input), Data);
    const auto remote = Between(Data.empty() ? std::string() : Data.front(), "<Result><![CDATA[");
    if (remote && EqualIgnoringAsciiCase(*remote, TuningDevice)) {
      MyCaptureDeviceInput = ShortText(input);
    }
  }
  if (MyCaptureDeviceInput.empty()) {
    WriteLine(JoinShort({TimeStamp(), "  Could not locate a capture device input for the "}) + "\"" +
                  TuningDevice + "\" tuning device.",
              Buffer, LogEnabled);
    return false;
  }

  HttpExchange("GET", inputUrl("GetCaptureDeviceCurrentRecordFile&1=", MyCaptureDeviceInput), Data);
  const bool recording = Data.size() > 2;
  const std::string start = JoinShort({TimeStamp(), "  The capture device input "});
  if (recording) {
    WriteLine(start + MyCaptureDeviceInput + " is recording from " + TuningDevice +
                  ".  No action needed.",
              Buffer, LogEnabled);
  } else {
    WriteLine(start + MyCaptureDeviceInput + " is not currently recording from " + TuningDevice +
                  ".  Sending \"home\" command.",
              Buffer, LogEnabled);
  }
  return recording;
}

}  // namespace zapline
