// zapline-sim: a Roku with the Philo app and a SageTV server with SageX,
// played on a loopback address, for dry runs without any hardware. It
// prints every request it receives, and each channel Philo comes to play,
// and stops by itself. Its options play the homes that go wrong as well,
// and a box under load (docs/dry-run.md).
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/device_server.h"
#include "sim/options.h"
#include "sim/roku_box.h"
#include "sim/scripted_devices.h"
#include "sim/search_responder.h"

namespace {

using namespace zapline::sim;

std::mutex printing;

void Print(const char* who, const ReceivedRequest& request) {
  std::lock_guard<std::mutex> lock(printing);
  std::printf("  [%s] %s\n", who, request.requestLine.c_str());
  std::fflush(stdout);
}

// Which channel Philo plays, each time one comes to play.
void PrintPlay(int channel) {
  std::lock_guard<std::mutex> lock(printing);
  std::printf("  [philo] plays channel %d\n", channel);
  std::fflush(stdout);
}

constexpr std::chrono::milliseconds kTick{20};

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  if (!ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
    std::fputs(kSimUsage, stderr);
    return 2;
  }
  // Asked for, the usage is an answer, not a refusal.
  if (options.help) {
    std::fputs(kSimUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("zapline-sim %s\n", ZAPLINE_VERSION);
    return 0;
  }

  try {
    RokuBox box(options.roku);
    box.OnPlay([](int channel) { PrintPlay(channel); });
    DeviceServer roku(options.address, 8060, kSimulatorLimits);
    Play(roku, box);
    roku.OnEachRequest([](const ReceivedRequest& request) { Print("roku ", request); });

    // Answers searches where loopback carries multicast (a network
    // namespace of its own); elsewhere the box is only found by address.
    std::string searchError;
    const SearchResponder search(
        options.address, options.roku.serial, searchError,
        {.form = options.searchAnswer, .seed = options.roku.seed, .draw = {}});
    DeviceServer sage(options.address, options.sagePort, kSimulatorLimits);
    PlaySage(sage, SimulatedInputs(options));
    if (options.checkLogin) {
      sage.RespondWith([&options](const ReceivedRequest& request) {
        return SageLoginRefusal(request, options.sagexUser, options.sagexPassword);
      });
    }
    sage.OnEachRequest([](const ReceivedRequest& request) { Print("sagex", request); });

    std::printf("zapline-sim: Roku on %s:8060, SageX on %s:%d, for %d s\n", options.address.c_str(),
                options.address.c_str(), options.sagePort, options.seconds);
    std::fflush(stdout);
    if (!options.readyFile.empty()) std::ofstream(options.readyFile) << "ready\n";
    // The box's clock ticks between requests too, so that a channel that
    // comes to play after its startup and buffering is told when it does.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(kTick);
      box.Tick();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zapline-sim: %s\n", error.what());
    return 1;
  }
  return 0;
}
