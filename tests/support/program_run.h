// Runs the built program the way its users do: from a folder of its own,
// where its settings and log live beside the executable, with the working
// directory somewhere else. POSIX only; the Windows build runs through a
// runner such as wine.
//
// The program is the file named by ZAPLINE_E2E_PROGRAM, else the native
// build; the setup check is the one named by ZAPLINE_E2E_CHECK_PROGRAM,
// else the native build's. ZAPLINE_E2E_RUNNER, when set, is the command
// that starts them (split at spaces), followed by the program's path and
// the arguments.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zapline::testing {

// The programs a folder may hold.
enum class Program { kZapline, kCheck };

struct ProgramResult {
  int exitStatus = -1;    // the exit code; 128 + the signal when one ended it
  std::string output;     // standard output, byte for byte
  std::string errors;     // standard error; under wine mixed with wine's own
  bool timedOut = false;  // the limit passed and the program was killed
  // The child's peak resident memory in KiB, from its resource usage (that
  // of the runner, such as wine, when there is one). Linux counts the pages
  // the child shared with this process at the fork too, so this bounds the
  // program's own peak from above: this process's size is its floor.
  long maxResidentKiB = 0;
};

// Whether the program runs through a runner (wine): standard error then
// carries the runner's noise too, so compare standard output only.
bool UnderWine();

// Whether the program under test is the Windows build (its regional
// settings are then the Windows ones, whatever runs it).
bool WindowsProgram();

// A run in the background. Destroying it kills the program if it is still
// running, and reaps it.
class RunningProgram {
 public:
  RunningProgram(RunningProgram&&) noexcept;
  RunningProgram& operator=(RunningProgram&&) noexcept;
  ~RunningProgram();

  // Waits up to `limit` for the program to end; past it, kills the program
  // and reports timedOut. Later calls return the same result.
  ProgramResult Wait(std::chrono::milliseconds limit = std::chrono::seconds(120));

  pid_t pid() const;

 private:
  friend class ProgramFolder;
  struct State;
  explicit RunningProgram(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A fresh temporary folder holding a copy of the program under test (same
// file name), and a separate empty working directory; both are removed by
// the destructor. Throws std::runtime_error when it cannot be set up.
class ProgramFolder {
 public:
  ProgramFolder() : ProgramFolder(std::string()) {}
  // The program lies in `subfolder` (which may hold "/") of the temporary
  // folder, whose own path is TemporaryStem() and six more bytes.
  explicit ProgramFolder(const std::string& subfolder)
      : ProgramFolder(Program::kZapline, subfolder) {}
  explicit ProgramFolder(Program program, const std::string& subfolder = std::string());
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const std::string& Folder() const { return folder_; }
  const std::string& ProgramPath() const { return program_; }
  const std::string& WorkingDirectory() const { return workingDirectory_; }

  // A file in the folder, beside the program.
  std::string Path(const std::string& name) const;
  // Writes the bytes as they are; throws std::runtime_error on failure.
  void WriteFile(const std::string& name, const std::string& bytes);
  std::optional<std::string> ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;

  // Sets a variable of the program's environment for later runs. Runs get
  // LC_ALL=C unless a test sets another, so that no result depends on the
  // machine's locale.
  void SetEnvironment(const std::string& name, const std::string& value);

  // Standard input is /dev/null; the working directory is WorkingDirectory().
  ProgramResult Run(const std::vector<std::string>& args,
                    std::chrono::milliseconds limit = std::chrono::seconds(120)) const;
  RunningProgram Start(const std::vector<std::string>& args) const;

  // Copies the other program beside this one, so that both share the
  // settings, the log and the device's lock; `Start(which, ...)` runs it.
  void AddProgram(Program which);
  RunningProgram Start(Program which, const std::vector<std::string>& args) const;
  ProgramResult Run(Program which, const std::vector<std::string>& args,
                    std::chrono::milliseconds limit = std::chrono::seconds(120)) const;

  // Later runs start as this user and group, with no other groups; the
  // folders are opened to them (read and search, not write).
  void RunAs(uid_t user, gid_t group);

  // What the temporary folder's path begins with.
  static std::string TemporaryStem();

 private:
  RunningProgram StartProgram(const std::string& program,
                              const std::vector<std::string>& args) const;

  std::string root_;
  std::optional<std::pair<uid_t, gid_t>> runAs_;
  std::string folder_;
  std::string program_;
  std::map<Program, std::string> programs_;  // each program in the folder
  std::string workingDirectory_;
  std::map<std::string, std::string> environment_{{"LC_ALL", "C"}};
};

}  // namespace zapline::testing
