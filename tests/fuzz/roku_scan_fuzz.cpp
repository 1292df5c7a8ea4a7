// The Roku client's scans over any answers, in pieces of any size: the IDs
// stay short texts, GetActiveApp reports one console line for each answer
// line that names an app, and the last one names what it returns.
#include <fuzzer/FuzzedDataProvider.h>

#include "base/text.h"
#include "fuzz/fuzz_support.h"
#include "roku/roku_client.h"
#include "support/recording_platform.h"
#include "support/test_constants.h"

using zapline::testing::Script;

namespace {

// The answer's lines as the exchange gives them.
zapline::ResponseLines LinesOf(const std::string& answer) {
  zapline::testing::ScriptedConnection source(Script::Raw(answer));
  zapline::ResponseLines lines;
  zapline::ReadResponse(source, 500, lines);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto piece = input.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string before = input.ConsumeRandomLengthString(8);
  const std::string apps = input.ConsumeRandomLengthString(4096);
  const std::string active = input.ConsumeRemainingBytesAsString();

  zapline::testing::RecordingPlatform roku;
  roku.network.On("GET /query/apps", Script::Raw(apps, piece));
  roku.network.On("GET /query/active-app", Script::Raw(active, piece));
  std::string AppID = before;
  std::string ActiveAppID;
  {
    zapline::platform::ScopedPlatform scoped(roku);
    zapline::GetPhiloAppID("127.0.0.2", AppID);
    zapline::GetActiveApp("127.0.0.2", ActiveAppID);
  }
  zapline::fuzz::StopOnTestSupportFailures();
  FUZZ_CHECK(AppID.starts_with(before));
  FUZZ_CHECK(AppID.size() <= zapline::kShortTextLimit);
  FUZZ_CHECK(ActiveAppID.size() <= zapline::kShortTextLimit);
  FUZZ_CHECK(roku.network.Requests().size() == 2);

  std::size_t appLines = 0;
  for (const std::string& line : LinesOf(active)) {
    if (line.find("<app") != std::string::npos &&
        (line.find("<app>") != std::string::npos || line.find("<app id=\"") != std::string::npos)) {
      ++appLines;
    }
  }
  const std::string console = roku.Console();
  const std::string prefix = std::string(zapline::testing::kStamp) + "  Roku active app ID is ";
  std::size_t reported = 0;
  std::string last;
  for (std::size_t at = 0; at < console.size();) {
    const std::size_t end = console.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    const std::string line = console.substr(at, end - at);
    FUZZ_CHECK(line.starts_with(prefix));
    last = line.substr(prefix.size());
    ++reported;
    at = end + 2;
  }
  // One line for the answer, however many apps it names.
  FUZZ_CHECK(reported == (appLines > 0 ? 1u : 0u));
  // The console shows what the box named with its control bytes as \xNN.
  FUZZ_CHECK(reported == 0 ? ActiveAppID == zapline::kNoActiveApp
                           : zapline::EscapeControls(ActiveAppID) == last);
  return 0;
}
