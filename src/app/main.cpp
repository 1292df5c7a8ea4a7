/*
 * Starts the platform layer, then hands the program's arguments to Main.
 */
#include "app/command_line.h"
#include "app/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  zapline::platform::Startup();
  zapline::Main(zapline::ProgramArguments(argc, argv));
  return 0;
}
