// zapline-sim: a Roku with the Philo app and a SageTV server with SageX,
// played on a loopback address, for dry runs without any hardware. It
// prints every request it receives and stops by itself.
//
//   zapline-sim [--address 127.0.0.77] [--seconds 30] [--device Roku1]
//               [--recording] [--home-screen] [--ready-file PATH]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "sim/fake_peer.h"
#include "sim/scripted_devices.h"

namespace {

using namespace zapline::testing;

struct Options {
  std::string address = "127.0.0.77";
  int seconds = 30;
  std::string device = "Roku1";
  bool recording = false;
  bool homeScreen = false;
  std::string readyFile;
};

bool Loopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

int Usage() {
  std::fputs(
      "usage: zapline-sim [--address 127.x.y.z] [--seconds N] [--device NAME]\n"
      "                   [--recording] [--home-screen] [--ready-file PATH]\n",
      stderr);
  return 2;
}

std::mutex printing;

void Print(const char* who, const ReceivedRequest& request) {
  std::lock_guard<std::mutex> lock(printing);
  std::printf("  [%s] %s\n", who, request.requestLine.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool hasValue = i + 1 < argc;
    if (flag == "--address" && hasValue) {
      options.address = argv[++i];
    } else if (flag == "--seconds" && hasValue) {
      options.seconds = std::atoi(argv[++i]);
    } else if (flag == "--device" && hasValue) {
      options.device = argv[++i];
    } else if (flag == "--ready-file" && hasValue) {
      options.readyFile = argv[++i];
    } else if (flag == "--recording") {
      options.recording = true;
    } else if (flag == "--home-screen") {
      options.homeScreen = true;
    } else {
      return Usage();
    }
  }
  // Plays on loopback only: it must never answer for a real box.
  if (!Loopback(options.address) || options.seconds < 1 || options.seconds > 3600) return Usage();

  try {
    FakePeer roku(options.address, 8060);
    PlayRoku(roku, "12345", options.homeScreen ? "Roku" : "2285");
    roku.OnEachRequest([](const ReceivedRequest& request) { Print("roku ", request); });

    FakePeer sage(options.address, 8080);
    PlaySage(sage, {{"HD PVR Component", "Roku2"}, {"HD PVR HDMI", options.device, options.recording}});
    sage.OnEachRequest([](const ReceivedRequest& request) { Print("sagex", request); });

    std::printf("zapline-sim: Roku on %s:8060, SageX on %s:8080, for %d s\n", options.address.c_str(),
                options.address.c_str(), options.seconds);
    std::fflush(stdout);
    if (!options.readyFile.empty()) std::ofstream(options.readyFile) << "ready\n";
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zapline-sim: %s\n", error.what());
    return 1;
  }
  return 0;
}
