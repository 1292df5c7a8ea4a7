// The same answer once whole and once in pieces, some of which a receive
// that does not wait would not find yet: where TCP splits an answer must
// change nothing, neither the lines nor the success flag nor the status.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "http/response.h"
#include "support/scripted_network.h"

using zapline::testing::Script;

namespace {

struct Outcome {
  bool ok;
  int status;
  zapline::ResponseLines lines;
  bool operator==(const Outcome&) const = default;
};

Outcome Read(const Script& script) {
  zapline::testing::ScriptedConnection source(script);
  Outcome outcome{false, -1, {}};
  outcome.ok = zapline::ReadResponse(source, 500, outcome.lines, outcome.status);
  zapline::fuzz::StopOnTestSupportFailures();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Each cut: how far it goes, and whether its piece is still on its way.
  std::vector<std::pair<std::size_t, bool>> cuts;
  for (int n = input.ConsumeIntegralInRange<int>(0, 16); n > 0; --n) {
    const auto length = input.ConsumeIntegralInRange<std::size_t>(1, 32);
    cuts.emplace_back(length, input.ConsumeBool());
  }
  const bool closes = input.ConsumeBool();
  const std::string answer = input.ConsumeRemainingBytesAsString();
  const auto end = [closes](Script& script) -> Script& {
    return closes ? script.Close() : script.Stall();
  };

  Script whole;
  if (!answer.empty()) whole.Data(answer);
  const Outcome expected = Read(end(whole));

  Script pieces;
  std::size_t at = 0;
  for (const auto& [length, late] : cuts) {
    if (at >= answer.size()) break;
    const std::string piece = answer.substr(at, length);
    late ? pieces.Late(piece) : pieces.Data(piece);
    at += piece.size();
  }
  if (at < answer.size()) pieces.Late(answer.substr(at));
  FUZZ_CHECK(Read(end(pieces)) == expected);

  // Byte by byte, each one late.
  if (answer.size() <= 4096) {
    Script bytes;
    for (char c : answer) bytes.Late(std::string(1, c));
    FUZZ_CHECK(Read(end(bytes)) == expected);
  }
  return 0;
}
