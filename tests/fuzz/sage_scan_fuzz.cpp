// The SageX check over any answers, in pieces of any size: one message line
// on the console and the same in the log (after the refused login's line
// exactly when the inputs answer's status is 401 or 403), one remote-name request for each
// item line of the inputs answer, the recording request only after a
// match, and "recording" exactly when the check says so.
#include <fuzzer/FuzzedDataProvider.h>

#include "base/text.h"
#include "fuzz/fuzz_support.h"
#include "http/response.h"
#include "support/recording_platform.h"
#include "support/test_constants.h"
#include "watchdog/sage_query.h"

using zapline::testing::Script;

namespace {

const std::string kApi = "GET /sagex/api?command=";

// The answer's lines as the exchange gives them, and its success flag.
bool LinesOf(const std::string& answer, zapline::ResponseLines& lines) {
  zapline::testing::ScriptedConnection source(Script::Raw(answer));
  return zapline::ReadResponse(source, 500, lines);
}

int StatusOf(const std::string& answer) {
  zapline::testing::ScriptedConnection source(Script::Raw(answer));
  zapline::ResponseLines lines;
  int status = 0;
  zapline::ReadResponse(source, 500, lines, status);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto piece = input.ConsumeIntegralInRange<std::size_t>(1, 64);
  std::string device = input.ConsumeRandomLengthString(16);
  // A name from the command line holds no line break.
  std::erase_if(device, [](char c) { return c == '\r' || c == '\n'; });
  const std::string inputs = input.ConsumeRandomLengthString(2048);
  const std::string remote = input.ConsumeRandomLengthString(512);
  const std::string recording = input.ConsumeRemainingBytesAsString();

  zapline::testing::RecordingPlatform sage;
  sage.network.On(kApi + "GetConfiguredCaptureDeviceInputs", Script::Raw(inputs, piece));
  sage.network.On(kApi + "GetInfraredTunerRemoteName", Script::Raw(remote, piece));
  sage.network.On(kApi + "GetCaptureDeviceCurrentRecordFile", Script::Raw(recording, piece));
  zapline::testing::MemoryLog log;
  bool result;
  {
    zapline::platform::ScopedPlatform scoped(sage);
    result = zapline::SageIsRecording(device, {"127.0.0.3", 8080, "sage", "p4ss!w0rd"}, &log, true);
  }
  zapline::fuzz::StopOnTestSupportFailures();
  FUZZ_CHECK(sage.Console() == log.text);
  const std::string stamp = zapline::testing::kStamp;
  const auto refusal = zapline::SageRefusal(StatusOf(inputs));
  const std::string advice = refusal ? zapline::AdviceText(*refusal) : std::string();
  if (refusal) {
    FUZZ_CHECK(log.text.starts_with(stamp + advice + "\r\n"));
    log.text.erase(0, stamp.size() + advice.size() + 2);
  }
  FUZZ_CHECK(log.text.ends_with("\r\n"));
  FUZZ_CHECK(log.text.find("\r\n") == log.text.size() - 2);
  // Which line it is, told by its whole form: names may hold any text.
  const bool recordingLine =
      log.text.starts_with(stamp + "  The capture device input ") &&
      log.text.ends_with(" is recording from " + zapline::EscapeControls(device) +
                         ".  No action needed.\r\n");
  FUZZ_CHECK(result == recordingLine);

  const auto& requests = sage.network.Requests();
  FUZZ_CHECK(!requests.empty());
  for (const auto& request : requests) {
    FUZZ_CHECK(request.host == "127.0.0.3" && request.port == "8080");
    FUZZ_CHECK(request.requestLine.find_first_of(std::string_view("\r\n\0", 3)) ==
               std::string::npos);
  }
  zapline::ResponseLines lines;
  if (!LinesOf(inputs, lines)) {
    FUZZ_CHECK(log.text ==
               stamp +
                   "  Could not connect to SageTV.  Check to make sure the IP address is valid and "
                   "that SageX is installed.\r\n");
    FUZZ_CHECK(requests.size() == 1);
    return 0;
  }
  std::size_t items = 0;
  for (const std::string& line : lines) {
    if (zapline::ShortText(line).find("<Item><![CDATA[") != std::string::npos) ++items;
  }
  const bool matched =
      log.text !=
      zapline::EscapeControls(
          zapline::JoinShort({stamp, "  Could not locate a capture device input for the "}) + "\"" +
          device + "\" tuning device.") +
          "\r\n";
  FUZZ_CHECK(requests.size() == 1 + items + (matched ? 1 : 0));
  return 0;
}
