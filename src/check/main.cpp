/*
 * Starts the platform layer, then runs the setup check and returns its status.
 */
#include "app/command_line.h"
#include "check/check.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  zapline::platform::Startup();
  return zapline::CheckMain(zapline::ProgramArguments(argc, argv), ZAPLINE_VERSION);
}
