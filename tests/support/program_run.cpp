/*
 * Starts copies of the program under test as child processes and collects what they write and how
 * they end. ProgramFolder makes a temporary root (optionally with a subfolder) and a separate
 * working directory, and copies each program into the folder. StartProgram builds the argument and
 * environment arrays before forking, because the child may only make async-signal-safe calls
 * before exec. It then forks and execs with standard input from /dev/null and output into two
 * pipes. A collector thread owned by RunningProgram::State drains both pipes and reaps the child.
 * Wait blocks on the State's condition variable, kills the child on timeout, joins the collector
 * and caches the ProgramResult.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace zapline::testing {
namespace fs = std::filesystem;

namespace {

// How long one poll waits before the collector checks with wait4 again, so an ended child is
// noticed within about 20 ms.
constexpr int kSliceMs = 20;

// An unset variable and one set to the empty string both give "", and callers treat them alike.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Splits at any run of whitespace: "wine64  --x" gives {"wine64", "--x"}, and an empty text gives
// no words, so the command then starts with the program itself.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The environment variable wins over the compiled-in build; a relative path is made absolute
// against this process's current directory at the time of the call.
std::string ProgramUnderTest(Program which = Program::kZapline) {
  const bool check = which == Program::kCheck;
  std::string program = Variable(check ? "ZAPLINE_E2E_CHECK_PROGRAM" : "ZAPLINE_E2E_PROGRAM");
#ifdef ZAPLINE_NATIVE_PROGRAM
  if (program.empty() && !check) program = ZAPLINE_NATIVE_PROGRAM;
#endif
#ifdef ZAPLINE_NATIVE_CHECK_PROGRAM
  if (program.empty() && check) program = ZAPLINE_NATIVE_CHECK_PROGRAM;
#endif
  if (program.empty()) {
    throw std::runtime_error(check ? "no setup check under test: set ZAPLINE_E2E_CHECK_PROGRAM"
                                   : "no program under test: set ZAPLINE_E2E_PROGRAM");
  }
  return fs::absolute(program).string();
}

// The runner by its PATH entry: after fork only exec itself may run.
std::string Executable(const std::string& name) {
  // A name containing '/' is used unchanged; an empty PATH entry means the current directory, as
  // in POSIX path search.
  if (name.find('/') != std::string::npos) return name;
  std::istringstream path(Variable("PATH"));
  for (std::string dir; std::getline(path, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("runner not found on PATH: " + name);
}

std::string MakeTemporaryDirectory(const std::string& stem) {
  // mkdtemp replaces the six X's in place, for example /tmp/zapline-e2e-a1B2c3, and creates the
  // directory with owner-only permissions.
  std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory: " +
                             std::string(std::strerror(errno)));
  }
  return pattern;
}

// Only what is safe between fork and exec: no allocation, plain write.
void ReportStartFailure(const char* step, int error) {
  // The step text stops 16 bytes before the end of the buffer, leaving room for a blank, up to ten
  // digits and the newline; error 13 becomes "...: exec 13".
  char text[96] = "program_run: cannot start the program: ";
  std::size_t at = std::strlen(text);
  for (const char* c = step; *c != '\0' && at < sizeof text - 16; ++c) text[at++] = *c;
  text[at++] = ' ';
  char digits[12];
  int count = 0;
  unsigned value = static_cast<unsigned>(error);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < 11);
  while (count > 0) text[at++] = digits[--count];
  text[at++] = '\n';
  [[maybe_unused]] const ssize_t ignored = write(2, text, at);
}

void MakePipe(int ends[2]) {
  // Close-on-exec keeps both ends out of the exec'd program and out of children forked by other
  // threads; dup2 onto 1 and 2 clears the flag on those copies only.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  }
}

}  // namespace

// True for any runner, not only wine.
bool UnderWine() { return !Variable("ZAPLINE_E2E_RUNNER").empty(); }

// Judged only by a case-sensitive ".exe" suffix; throws like ProgramUnderTest when no program is
// configured.
bool WindowsProgram() {
  const std::string program = ProgramUnderTest();
  return program.size() >= 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

// ---- RunningProgram -------------------------------------------------------

// One thread gathers both pipes and reaps the child; the lock makes sure the
// pid is never signalled once reaped (it may belong to someone else then).
struct RunningProgram::State {
  // out and err are the pipes' read ends, owned by the collector while it runs and set to -1 once
  // closed; reaped, status and usage are written only under mutex.
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  std::mutex mutex;
  std::condition_variable ended;
  bool reaped = false;
  int status = 0;
  rusage usage{};
  bool killedForTime = false;
  std::string output;
  std::string errors;
  std::thread collector;
  std::optional<ProgramResult> result;

  void Collect();
  ~State();
};

namespace {

// Reads what is there now; false once the pipe is at its end or failed.
bool ReadAvailable(int fd, std::string& into) {
  // The descriptor is non-blocking, so the loop drains what is buffered and stops at EAGAIN; EINTR
  // also returns true, so the next slice simply reads again; only end of file or a real error
  // gives false.
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    return false;
  }
}

}  // namespace

void RunningProgram::State::Collect() {
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out >= 0) fds[count++] = pollfd{out, POLLIN, 0};
    if (err >= 0) fds[count++] = pollfd{err, POLLIN, 0};
    if (count > 0) {
      // The poll result is ignored: reading a non-blocking pipe with nothing in it just returns
      // EAGAIN.
      poll(fds, count, kSliceMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds{kSliceMs});
    }
    if (out >= 0 && !ReadAvailable(out, output)) {
      close(out);
      out = -1;
    }
    if (err >= 0 && !ReadAvailable(err, errors)) {
      close(err);
      err = -1;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Reaping under the lock means Wait and the destructor, which kill under the same lock only
    // while reaped is false, never signal a pid that has already been reaped.
    if (wait4(pid, &status, WNOHANG, &usage) == pid) {
      // What it wrote before it ended is in the pipes already; a process it
      // left behind (wine's server) may hold them open, so do not wait for
      // their end.
      for (auto [fd, into] : {std::pair{&out, &output}, std::pair{&err, &errors}}) {
        if (*fd < 0) continue;
        ReadAvailable(*fd, *into);
        close(*fd);
        *fd = -1;
      }
      reaped = true;
      ended.notify_all();
      return;
    }
  }
}

// The kill must come before the join; otherwise the join would block until the child ended on its
// own.
RunningProgram::State::~State() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!reaped && pid > 0) kill(pid, SIGKILL);
  }
  if (collector.joinable()) collector.join();
  if (out >= 0) close(out);
  if (err >= 0) close(err);
}

// Defined here because State is incomplete in the header and unique_ptr's destructor needs the
// full type.
RunningProgram::RunningProgram(std::unique_ptr<State> state) : state_(std::move(state)) {}
RunningProgram::RunningProgram(RunningProgram&&) noexcept = default;
RunningProgram& RunningProgram::operator=(RunningProgram&&) noexcept = default;
RunningProgram::~RunningProgram() = default;

// -1 for a moved-from object.
pid_t RunningProgram::pid() const { return state_ ? state_->pid : -1; }

ProgramResult RunningProgram::Wait(std::chrono::milliseconds limit) {
  if (!state_) throw std::logic_error("RunningProgram: moved from");
  State& s = *state_;
  // The first call moves the output out of State, so later calls are answered from the cached
  // copy.
  if (s.result) return *s.result;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.ended.wait_for(lock, limit, [&] { return s.reaped; }) && !s.reaped) {
      // Safe under the lock: reaped is still false, so the pid has not been reaped yet.
      kill(s.pid, SIGKILL);
      s.killedForTime = true;
    }
  }
  // After SIGKILL the collector's next wait4, at most one slice later, reaps the child and
  // returns.
  s.collector.join();  // prompt: the child is gone or about to be
  ProgramResult result;
  if (WIFEXITED(s.status)) {
    result.exitStatus = WEXITSTATUS(s.status);
  } else if (WIFSIGNALED(s.status)) {
    // A kill for timeout gives 128 + 9 = 137; a status that is neither leaves exitStatus at -1.
    result.exitStatus = 128 + WTERMSIG(s.status);
  }
  result.output = std::move(s.output);
  result.errors = std::move(s.errors);
  result.timedOut = s.killedForTime;
  result.maxResidentKiB = s.usage.ru_maxrss;  // KiB on Linux
  s.result = result;
  return result;
}

// ---- ProgramFolder ----------------------------------------------------------

std::string ProgramFolder::TemporaryStem() {
  // Matches the pattern MakeTemporaryDirectory builds for "zapline-e2e", without its six X's.
  return (fs::temp_directory_path() / "zapline-e2e-").string();
}

ProgramFolder::ProgramFolder(Program program, const std::string& subfolder) {
  const std::string source = ProgramUnderTest(program);
  root_ = MakeTemporaryDirectory("zapline-e2e");
  folder_ = root_;
  try {
    if (!subfolder.empty()) {
      folder_ = (fs::path(root_) / subfolder).string();
      fs::create_directories(folder_);
    }
    workingDirectory_ = MakeTemporaryDirectory("zapline-cwd");
    program_ = (fs::path(folder_) / fs::path(source).filename()).string();
    fs::copy_file(source, program_);
    // The copy becomes executable and removable whatever the source's permission bits are.
    fs::permissions(program_, fs::perms::owner_all, fs::perm_options::add);
    // Recorded so that Start(which, ...) finds it and AddProgram skips it.
    programs_[program] = program_;
  } catch (...) {
    // A constructor that throws runs no destructor, so the directories it made are removed here.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    if (!workingDirectory_.empty()) fs::remove_all(workingDirectory_, ignored);
    throw;
  }
}

ProgramFolder::~ProgramFolder() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  fs::remove_all(workingDirectory_, ignored);
}

std::string ProgramFolder::Path(const std::string& name) const {
  return (fs::path(folder_) / name).string();
}

void ProgramFolder::WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream file(Path(name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  // Checked after close, so a failed final flush counts as a failure too.
  if (!file) throw std::runtime_error("cannot write " + Path(name));
}

std::optional<std::string> ProgramFolder::ReadFile(const std::string& name) const {
  std::ifstream file(Path(name), std::ios::binary);
  // nullopt tells a missing file apart from an empty one.
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool ProgramFolder::Exists(const std::string& name) const {
  std::error_code ignored;
  // An error in checking counts as absent.
  return fs::exists(Path(name), ignored);
}

void ProgramFolder::SetEnvironment(const std::string& name, const std::string& value) {
  // Overrides the default LC_ALL=C as well.
  environment_[name] = value;
}

ProgramResult ProgramFolder::Run(const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit) const {
  return Start(args).Wait(limit);
}

void ProgramFolder::RunAs(uid_t user, gid_t group) {
  runAs_ = std::pair{user, group};
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec;
  // Walks from the folder up to the root, for subfolder "a/b" opening .../a/b, .../a and the root,
  // but not the system's temporary directory above it; the second test stops at the filesystem
  // root.
  for (fs::path path = folder_;; path = path.parent_path()) {
    fs::permissions(path, open, fs::perm_options::add);
    if (path == fs::path(root_) || path == path.parent_path()) break;
  }
  fs::permissions(workingDirectory_, open, fs::perm_options::add);
}

void ProgramFolder::AddProgram(Program which) {
  // Already present, whether by the constructor or an earlier call.
  if (programs_.count(which) > 0) return;
  const std::string source = ProgramUnderTest(which);
  const std::string copy = (fs::path(folder_) / fs::path(source).filename()).string();
  fs::copy_file(source, copy);
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
  programs_[which] = copy;
}

ProgramResult ProgramFolder::Run(Program which, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit) const {
  return Start(which, args).Wait(limit);
}

RunningProgram ProgramFolder::Start(const std::vector<std::string>& args) const {
  return StartProgram(program_, args);
}

RunningProgram ProgramFolder::Start(Program which, const std::vector<std::string>& args) const {
  const auto program = programs_.find(which);
  if (program == programs_.end()) throw std::runtime_error("that program is not in the folder");
  return StartProgram(program->second, args);
}

RunningProgram ProgramFolder::StartProgram(const std::string& program,
                                           const std::vector<std::string>& args) const {
  // Everything the child needs is made before fork: in a process with
  // threads, the child may only call what is safe there until exec.
  std::vector<std::string> command = Words(Variable("ZAPLINE_E2E_RUNNER"));
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  // Resolved before fork because execve does no PATH search.
  const std::string executable = Executable(command.front());

  std::vector<std::string> environment;
  // Inherited variables whose names the test set are dropped: a parent LC_ALL=en_US.UTF-8 gives
  // way to the appended LC_ALL=C, with no duplicate.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    if (environment_.count(variable.substr(0, variable.find('='))) == 0)
      environment.push_back(variable);
  }
  for (const auto& [name, value] : environment_) environment.push_back(name + "=" + value);
  if (std::getenv("WINEDEBUG") == nullptr) environment.emplace_back("WINEDEBUG=-all");
  // A new wine prefix would otherwise offer to download Mono and Gecko.
  if (std::getenv("WINEDLLOVERRIDES") == nullptr) {
    environment.emplace_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  }

  // The pointers refer to command and environment, which stay alive in this frame until the child
  // has exec'd.
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int out[2];
  int err[2];
  MakePipe(out);
  try {
    MakePipe(err);
  } catch (...) {
    close(out[0]);
    close(out[1]);
    throw;
  }
  // Copied into plain locals so that the child reads no member containers after fork.
  const char* directory = workingDirectory_.c_str();
  const bool switchUser = runAs_.has_value();
  const uid_t user = switchUser ? runAs_->first : 0;
  const gid_t group = switchUser ? runAs_->second : 0;

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // No message is possible if this fails, since standard error may not be redirected yet.
    if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    // Groups and group id must change before setuid, which drops the right to change them.
    if (switchUser && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0)) {
      ReportStartFailure("setuid", errno);
      _exit(127);
    }
    const bool moved = chdir(directory) == 0;
    // Busy text: a child forked elsewhere meanwhile may briefly hold a copy
    // of a descriptor that wrote the executable.
    for (int attempt = 0; moved && attempt < 50; ++attempt) {
      execve(executable.c_str(), argv.data(), envp.data());
      // Retries text-file-busy up to 50 times, 10 ms apart, about half a second; any other error
      // stops at once.
      if (errno != ETXTBSY) break;
      const timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    ReportStartFailure(moved ? "exec" : "chdir", errno);
    _exit(127);
  }
  // The parent closes the write ends so that end of file can come once the child's copies close;
  // this happens before the fork-failure check so they are never left open.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    const int error = errno;
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("fork: " + std::string(std::strerror(error)));
  }
  // Non-blocking so that ReadAvailable drains without blocking the collector.
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  fcntl(err[0], F_SETFL, fcntl(err[0], F_GETFL) | O_NONBLOCK);

  auto state = std::make_unique<RunningProgram::State>();
  state->pid = pid;
  state->out = out[0];
  state->err = err[0];
  // The raw pointer stays valid because moving a RunningProgram moves only the unique_ptr, and
  // State's destructor joins the thread before the State is freed.
  state->collector = std::thread(&RunningProgram::State::Collect, state.get());
  return RunningProgram(std::move(state));
}

}  // namespace zapline::testing
