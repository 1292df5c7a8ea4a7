// The response reader fed an answer in pieces of any size, ending in a
// close, a stall or a reset: it must stay within its bounds, never read
// past the end of the connection, and never crash.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "http/response.h"
#include "support/scripted_network.h"

using zapline::testing::Script;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto ending = input.ConsumeIntegralInRange<int>(0, 2);
  std::vector<std::size_t> cuts;
  for (int n = input.ConsumeIntegralInRange<int>(0, 8); n > 0; --n) {
    cuts.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 64));
  }
  const std::string answer = input.ConsumeRemainingBytesAsString();

  Script script;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    if (at + cut >= answer.size()) break;
    if (cut > 0) script.Data(answer.substr(at, cut));
    at += cut;
  }
  if (at < answer.size()) script.Data(answer.substr(at));
  switch (ending) {
    case 0: script.Close(); break;
    case 1: script.Stall(); break;
    default: script.Fail(); break;
  }

  zapline::testing::ScriptedConnection source(script);
  zapline::ResponseLines lines{"stale"};
  int status = -1;
  zapline::ReadResponse(source, 500, lines, status);
  zapline::fuzz::StopOnTestSupportFailures();
  FUZZ_CHECK(status >= 0 && status < 1000);
  FUZZ_CHECK(lines.size() <= zapline::kLineLimit);
  std::size_t kept = 0;
  for (const std::string& line : lines) {
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    kept += line.size();
  }
  FUZZ_CHECK(kept <= zapline::kBodyLimit);
  // Each receive waits the given limit, whatever it is for.
  for (int wait : source.waits) FUZZ_CHECK(wait == 500);
  return 0;
}
