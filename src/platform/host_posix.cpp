// The host on POSIX systems: write(2) on standard output, stat(2), and a
// child started with vfork(2) and execve(2), or posix_spawn(3) where vfork
// is missing or deprecated, with one pipe for both of its output streams.
// CMake's feature checks pick those primitives (ZOBAL_HAVE_VFORK,
// ZOBAL_HAVE_PIPE2, ZOBAL_HAVE_PPOLL), never the name of the system; each
// choice is one small branch below.
//
// Each child runs in a process group of its own, so that zobal alone decides
// what reaches it: SIGINT, SIGTERM, SIGHUP and SIGQUIT are passed on to the
// child's group and, once the child has been reaped, end zobal by the same
// signal; SIGTSTP stops the child's group along with zobal. Those signals
// and SIGCHLD stay blocked while a child runs, except inside ppoll (or
// pselect), where the handler merely passes them on and records them, and
// in sigwait while zobal waits for the child itself; so none can come
// between starting a child and noting its group, and none reaches a vfork
// child.
//
// Waiting is for the child, not for the pipe: once the child has ended,
// the pipe is read for kAfterExit at most, so a process the build left
// behind holding the pipe does not hold zobal too. SIGCHLD is how zobal
// learns of the end while the pipe is still open; in the usual case the
// pipe reaches its end first and the pending SIGCHLD is taken by sigwait,
// one system call, before the child is reaped.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.hpp"
#include "platform/output_capture.hpp"
#include "platform/search_path.hpp"

// Not every C library declares it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace zobal::platform {

namespace {

/// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string errorText(const char* call, int error) {
  return std::string{call} + ": " + std::strerror(error);
}

// ---- Interruptions --------------------------------------------------------

/// The signals passed on to the running child's group.
constexpr std::array<int, 5> kForwardedSignals = {SIGINT, SIGTERM, SIGHUP,
                                                  SIGQUIT, SIGTSTP};

/// The running child's process group, or 0 between children.
volatile std::sig_atomic_t childGroup = 0;
/// The first SIGINT, SIGTERM, SIGHUP or SIGQUIT that came while a child ran.
volatile std::sig_atomic_t interruption = 0;
/// Set when a SIGCHLD came inside ppoll: some child (not always ours)
/// has ended.
volatile std::sig_atomic_t childEnded = 0;

/// Gives `signal` its default action again; safe in a signal handler.
void restoreDefault(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
}

extern "C" void passOnSignal(int signal) {
  const int savedErrno = errno;
  const pid_t group = childGroup;
  if (signal == SIGTSTP) {
    // The child's group is not the terminal's foreground group, so it
    // stops only if told to; it goes on when zobal does.
    if (group != 0) ::kill(-group, SIGSTOP);
    ::raise(SIGSTOP);
    // raise returns once zobal is continued (cppcheck takes it for noreturn).
    // cppcheck-suppress unreachableCode
    if (group != 0) ::kill(-group, SIGCONT);
  } else if (group == 0) {
    // No child to wait for: end as if no handler were installed.
    restoreDefault(signal);
    ::raise(signal);
  } else {
    ::kill(-group, signal);
    if (interruption == 0) interruption = signal;
  }
  errno = savedErrno;
}

extern "C" void noteChildEnded(int /*signal*/) { childEnded = 1; }

/// Catches the forwarded signals (those not ignored from the start, which
/// stay ignored for zobal and its children, as under nohup) and SIGCHLD,
/// and blocks them until it is destroyed. One exists at a time; the
/// handlers stay installed afterwards, doing what the default would with no
/// child running.
class Interruptions {
 public:
  Interruptions() {
    sigemptyset(&caught_);
    struct sigaction action {};
    action.sa_handler = passOnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kForwardedSignals) {
      sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : kForwardedSignals) {
      struct sigaction old {};
      ::sigaction(signal, &action, &old);
      if (old.sa_handler == SIG_IGN) {
        ::sigaction(signal, &old, nullptr);
      } else {
        sigaddset(&caught_, signal);
      }
    }
    // Caught even if ignored from the start, where waitpid would find no
    // child; stopped children send none. ppoll and pselect are never
    // restarted, so SA_RESTART only keeps it from breaking into other calls
    // once it is let in for good.
    struct sigaction ended {};
    ended.sa_handler = noteChildEnded;
    ended.sa_flags = SA_NOCLDSTOP | SA_RESTART;
    sigemptyset(&ended.sa_mask);
    ::sigaction(SIGCHLD, &ended, nullptr);
    sigaddset(&caught_, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &caught_, &original_);
    // The waits let in what zobal was started with, and SIGCHLD even if
    // that was blocked; sigwait takes the same signals.
    waitMask_ = original_;
    sigdelset(&waitMask_, SIGCHLD);
    sigemptyset(&awaited_);
    for (const int signal : kForwardedSignals) {
      if (sigismember(&caught_, signal) == 1 &&
          sigismember(&waitMask_, signal) == 0) {
        sigaddset(&awaited_, signal);
      }
    }
    sigaddset(&awaited_, SIGCHLD);
  }
  Interruptions(const Interruptions&) = delete;
  Interruptions& operator=(const Interruptions&) = delete;
  /// A signal that came after the last child is delivered here.
  ~Interruptions() { ::sigprocmask(SIG_SETMASK, &original_, nullptr); }

  /// The signals whose disposition a child must have reset to the default.
  const sigset_t& caught() const { return caught_; }
  /// The mask zobal was started with: the child's.
  const sigset_t& originalMask() const { return original_; }
  /// The mask to wait in ppoll or pselect with.
  const sigset_t& waitMask() const { return waitMask_; }
  /// The signals sigwait takes while zobal waits for a child: those the
  /// wait mask lets in.
  const sigset_t& awaited() const { return awaited_; }

  /// Ends zobal by the signal that interrupted the child, if one did; the
  /// child has been reaped.
  static void endIfInterrupted() {
    const int signal = interruption;
    if (signal == 0) return;
    restoreDefault(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Not reached unless the default action did not end zobal after all.
    // cppcheck-suppress unreachableCode
    ::_exit(128 + signal);
  }

 private:
  sigset_t caught_{};
  sigset_t original_{};
  sigset_t waitMask_{};
  sigset_t awaited_{};
};

// ---- Children -------------------------------------------------------------

/// Writes everything unless the descriptor fails; a console that has gone
/// away (closed, or a pipe without a reader) is not worth stopping for.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool isStartableProgram(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

/// Makes a pipe whose ends are close-on-exec from the start (zobal starts
/// its children from one thread, so setting the flag right after pipe(2)
/// serves as well). Returns 0 or the errno.
int makePipe(Fd& readEnd, Fd& writeEnd) {
  std::array<int, 2> ends{};
#if ZOBAL_HAVE_PIPE2
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return errno;
  readEnd = Fd{ends[0]};
  writeEnd = Fd{ends[1]};
#else
  if (::pipe(ends.data()) != 0) return errno;
  readEnd = Fd{ends[0]};
  writeEnd = Fd{ends[1]};
  for (const int fd : ends) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return errno;
  }
#endif
  return 0;
}

/// Waits until `fd` can be read or has been closed at the other end, or
/// `timeout` (nullptr: no limit) has passed, letting in the signals
/// `waitMask` does not block. Returns 1 when a read may return data, 0 when
/// the pipe is known closed and empty or the time is up, -1 on error.
int waitReadable(int fd, const sigset_t& waitMask, const timespec* timeout) {
#if ZOBAL_HAVE_PPOLL
  pollfd entry{fd, POLLIN, 0};
  const int ready = ::ppoll(&entry, 1, timeout, &waitMask);
  if (ready <= 0) return ready;
  // Without POLLIN the pipe is closed and empty: no read needed.
  return (entry.revents & POLLIN) != 0 ? 1 : 0;
#else
  if (fd >= FD_SETSIZE) {
    errno = EBADF;
    return -1;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  return ::pselect(fd + 1, &readable, nullptr, nullptr, timeout, &waitMask);
#endif
}

/// A started child until it has been reaped, and how it ended.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}

  /// Reaps the child if it has ended, without waiting. True once it has
  /// been reaped, or cannot be waited for (error() says why).
  bool reapIfEnded() {
    childEnded = 0;
    while (!reaped_) {
      const pid_t pid = ::waitpid(pid_, &status_, WNOHANG);
      if (pid == 0) return false;
      if (pid < 0 && errno == EINTR) continue;
      if (pid < 0) error_ = errno;
      reaped_ = true;
    }
    return true;
  }

  /// Waits until the child has ended and reaps it, passing on the
  /// forwarded signals of `awaited` meanwhile: a child that closed its
  /// outputs and runs on does not hold them back.
  void reap(const sigset_t& awaited) {
    while (!reaped_) {
      int signal = 0;
      if (::sigwait(&awaited, &signal) != 0) {
        // Only a bad set fails; then wait as plainly as possible.
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
      } else if (signal == SIGCHLD) {
        reapIfEnded();
      } else {
        passOnSignal(signal);
      }
    }
  }

  int status() const { return status_; }
  int error() const { return error_; }

 private:
  pid_t pid_;
  int status_ = 0;
  int error_ = 0;
  bool reaped_ = false;
};

/// Reads the pipe to its end, so the child never blocks on a full pipe.
/// Once `child` has ended (and been reaped here), reads on for
/// kAfterExit at most, whatever else still holds the pipe. The wait
/// lets in the signals `waitMask` does not block.
void drain(int fd, OutputCapture& capture, const sigset_t& waitMask,
           Child& child) {
  using Clock = std::chrono::steady_clock;
  std::array<char, 64 * 1024> buffer;
  std::optional<Clock::time_point> deadline;
  timespec left{};
  while (true) {
    const timespec* timeout = nullptr;
    if (deadline) {
      const auto remaining =
          std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline -
                                                               Clock::now());
      if (remaining.count() <= 0) return;
      left.tv_sec = static_cast<time_t>(remaining.count() / 1000000000);
      left.tv_nsec = static_cast<long>(remaining.count() % 1000000000);
      timeout = &left;
    }
    const int ready = waitReadable(fd, waitMask, timeout);
    if (ready < 0 && errno == EINTR) {
      if (!deadline && childEnded != 0 && child.reapIfEnded()) {
        deadline = Clock::now() + kAfterExit;
      }
      continue;
    }
    if (ready <= 0) return;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    capture.append({buffer.data(), static_cast<std::size_t>(n)});
  }
}

/// Whether an inherited "NAME=value" entry is one `overrides` replaces.
/// ("=C:=..." entries, whose name starts with "=", never are.)
bool isOverridden(
    std::string_view entry,
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  const std::size_t equals = entry.find('=', 1);
  if (equals == std::string_view::npos) return false;
  const std::string_view name = entry.substr(0, equals);
  return std::any_of(
      overrides.begin(), overrides.end(),
      [name](const auto& variable) { return variable.first == name; });
}

/// The null device, for children's standard input, or the errno of opening
/// it. Opened once and kept open for the life of the process. Descriptors
/// are handed out lowest first, so one of 0 to 2 found closed is filled by
/// it and stays so: a pipe made later cannot take the place of standard
/// output.
struct NullDevice {
  int fd = -1;
  int error = 0;
};

const NullDevice& nullDevice() {
  static const NullDevice device = [] {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    while (fd >= 0 && fd <= STDERR_FILENO) {
      fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    return NullDevice{fd, fd < 0 ? errno : 0};
  }();
  return device;
}

/// What a child is started with besides its program, arguments and
/// environment.
struct ChildSetup {
  int input = -1;   // becomes standard input
  int output = -1;  // becomes standard output and standard error
  const sigset_t* defaults = nullptr;  // signals reset to SIG_DFL
  const sigset_t* mask = nullptr;      // the child's signal mask
};

/// A started child, or the errno that kept it from starting.
struct StartedChild {
  pid_t pid = -1;
  int error = 0;
};

/// What a vfork child that cannot run its program writes on its output
/// before it ends with status 127: the parent sees the child's memory only
/// where vfork is carried out as such, not under qemu-user or valgrind,
/// which make it a fork.
struct ExecFailure {
  std::array<char, 16> mark{'\0', 'z', 'o', 'b', 'a', 'l', ' ',  'e',
                            'x',  'e', 'c', 'v', 'e', ' ', '\0', '\0'};
  int error = 0;
};

/// The errno an ExecFailure in `output` gives, or 0 if it holds none.
int execFailureIn(const std::string& output) {
  const ExecFailure expected;
  ExecFailure failure;
  if (output.size() != sizeof failure) return 0;
  std::memcpy(&failure, output.data(), sizeof failure);
  return failure.mark == expected.mark ? failure.error : 0;
}

/// Starts `path` in a new process group of its own, or says why it could
/// not. The descriptors given must be 3 or above (see nullDevice), so dup2
/// makes real copies, which are not close-on-exec; all of ours are.
#if ZOBAL_HAVE_VFORK
/// vfork rather than posix_spawn: glibc's posix_spawn child resets every
/// signal's disposition one system call at a time (over a hundred per
/// child), where this child makes a handful. Until execve the child runs on
/// this process's memory and stack, so it only makes system calls on data
/// made beforehand and reports a failure through `childError` (and an
/// ExecFailure on the pipe); the caught signals are blocked, so no handler
/// of ours runs in it.
StartedChild startChild(const char* path, char* const* argv, char* const* envp,
                        const ChildSetup& setup) {
  volatile int childError = 0;
  ExecFailure failure;
  // Chosen over posix_spawn for the reason above; the child does no more
  // than reset signals, setpgid, dup2, execve, and on a failure write and
  // _exit.
  // cppcheck-suppress vforkCalled
  const pid_t pid = ::vfork();
  if (pid == 0) {
    for (const int signal : kForwardedSignals) {
      if (sigismember(setup.defaults, signal) == 1) restoreDefault(signal);
    }
    restoreDefault(SIGCHLD);
    if (::setpgid(0, 0) == 0 &&
        ::sigprocmask(SIG_SETMASK, setup.mask, nullptr) == 0 &&
        ::dup2(setup.input, STDIN_FILENO) >= 0 &&
        ::dup2(setup.output, STDOUT_FILENO) >= 0 &&
        ::dup2(setup.output, STDERR_FILENO) >= 0) {
      ::execve(path, argv, envp);
    }
    childError = errno;
    failure.error = childError;
    ::write(setup.output, &failure, sizeof failure);
    ::_exit(127);
  }
  if (pid < 0) return {-1, errno};
  // vfork returns here only once the child has called execve or ended.
  if (childError != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {-1, childError};
  }
  return {pid, 0};
}

#else
/// posix_spawn with the same setup as the vfork path: a process group of
/// its own, the given mask, the caught signals at their default, and (where
/// the system offers it) no descriptor inherited but the three given.
StartedChild startChild(const char* path, char* const* argv, char* const* envp,
                        const ChildSetup& setup) {
  /// Owns the file actions and attributes of one posix_spawn call.
  struct SpawnSettings {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    int error = 0;
    SpawnSettings() {
      error = posix_spawn_file_actions_init(&actions);
      if (error == 0) error = posix_spawnattr_init(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    ~SpawnSettings() {
      posix_spawnattr_destroy(&attributes);
      posix_spawn_file_actions_destroy(&actions);
    }
  } settings;
  short flags =
      POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if ZOBAL_HAVE_SPAWN_CLOEXEC_DEFAULT
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  // posix_spawn* return the error number rather than setting errno.
  int error = settings.error;
  for (const auto& [from, to] : {std::pair{setup.input, STDIN_FILENO},
                                 std::pair{setup.output, STDOUT_FILENO},
                                 std::pair{setup.output, STDERR_FILENO}}) {
    if (error == 0) {
      error = posix_spawn_file_actions_adddup2(&settings.actions, from, to);
    }
  }
  if (error == 0) error = posix_spawnattr_setflags(&settings.attributes, flags);
  if (error == 0) error = posix_spawnattr_setpgroup(&settings.attributes, 0);
  if (error == 0) {
    error = posix_spawnattr_setsigmask(&settings.attributes, setup.mask);
  }
  if (error == 0) {
    error = posix_spawnattr_setsigdefault(&settings.attributes, setup.defaults);
  }
  pid_t pid = -1;
  if (error == 0) {
    error = ::posix_spawn(&pid, path, &settings.actions, &settings.attributes,
                          argv, envp);
  }
  if (error != 0) return {-1, error};
  return {pid, 0};
}
#endif

/// Runs toolchain commands one after another, with the forwarded signals
/// caught from the first command on. What the commands of a run share is
/// made once: the program's place on the search path and the environment, which
/// stays the same for the commands of one target.
class CommandRunner {
 public:
  driver::ToolchainOutcome run(const driver::ToolchainCommand& command);

 private:
  const std::optional<std::string>& programFor(const std::string& name);
  char* const* environmentFor(
      const std::vector<std::pair<std::string, std::string>>& overrides);

  std::optional<Interruptions> interruptions_;
  std::string programName_;
  std::optional<std::string> program_;
  bool environmentMade_ = false;
  std::vector<std::pair<std::string, std::string>> overrides_;
  std::vector<std::string> overridden_;  // "NAME=value" for each override
  std::vector<char*> environment_;
};

const std::optional<std::string>& CommandRunner::programFor(
    const std::string& name) {
  if (programName_ != name || name.empty()) {
    const char* searchPath = std::getenv("PATH");
    program_ = findProgramPosix(name, searchPath == nullptr ? "" : searchPath,
                                isStartableProgram);
    programName_ = name;
  }
  return program_;
}

/// The inherited entries point into `environ`, which zobal never changes.
char* const* CommandRunner::environmentFor(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  if (environmentMade_ && overrides == overrides_) {
    return environment_.data();
  }
  overrides_ = overrides;
  overridden_.clear();
  environment_.clear();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!isOverridden(*entry, overrides)) environment_.push_back(*entry);
  }
  for (const auto& [name, value] : overrides) {
    overridden_.push_back(name);
    overridden_.back().append("=").append(value);
  }
  for (std::string& entry : overridden_) environment_.push_back(entry.data());
  environment_.push_back(nullptr);
  environmentMade_ = true;
  return environment_.data();
}

driver::ToolchainOutcome CommandRunner::run(
    const driver::ToolchainCommand& command) {
  driver::ToolchainOutcome outcome;
  if (command.arguments.empty()) {
    outcome.startError = "no program given";
    return outcome;
  }
  const std::optional<std::string>& program =
      programFor(command.arguments.front());
  if (!program) {
    outcome.startError = "executable file not found in PATH";
    return outcome;
  }
  if (nullDevice().fd < 0) {
    outcome.startError = errorText("/dev/null", nullDevice().error);
    return outcome;
  }

  Fd readEnd;
  Fd writeEnd;
  if (const int error = makePipe(readEnd, writeEnd); error != 0) {
    outcome.startError = errorText("pipe", error);
    return outcome;
  }

  // execve takes non-const pointers but changes nothing through them.
  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 1);
  for (const std::string& argument : command.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  char* const* envp = environmentFor(command.environment);

  if (!interruptions_) interruptions_.emplace();
  const ChildSetup setup{nullDevice().fd, writeEnd.get(),
                         &interruptions_->caught(),
                         &interruptions_->originalMask()};
  childEnded = 0;
  const StartedChild started =
      startChild(program->c_str(), argv.data(), envp, setup);
  writeEnd.reset();
  if (started.error != 0) {
    outcome.startError = errorText(program->c_str(), started.error);
    return outcome;
  }
  childGroup = started.pid;
  outcome.started = true;

  Child child{started.pid};
  OutputCapture capture;
  drain(readEnd.get(), capture, interruptions_->waitMask(), child);
  readEnd.reset();
  child.reap(interruptions_->awaited());
  childGroup = 0;
  Interruptions::endIfInterrupted();
  if (child.error() != 0) {
    outcome.exitStatus = -1;
    outcome.output =
        capture.text() + errorText("waitpid", child.error()) + "\n";
    return outcome;
  }
  const int status = child.status();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    if (const int error = execFailureIn(capture.text()); error != 0) {
      outcome.started = false;
      outcome.startError = errorText(program->c_str(), error);
      return outcome;
    }
  }
  if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  } else {
    outcome.exitStatus = WEXITSTATUS(status);
  }
  outcome.output = capture.text();
  return outcome;
}

class PosixHost final : public driver::Host {
 public:
  void writeConsole(std::string_view text) override {
    writeAll(STDOUT_FILENO, text);
  }

  void writeError(std::string_view text) override {
    writeAll(STDERR_FILENO, text);
  }

  std::optional<std::string> environmentValue(std::string_view name) override {
    const char* value = std::getenv(std::string{name}.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string{value};
  }

  unsigned usableProcessors() override {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1U;
  }

  driver::PathStatus queryPath(const std::string& path) override {
    if (path.empty()) return driver::PathStatus::missing;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return driver::PathStatus::present;
    return errno == ENOENT || errno == ENOTDIR ? driver::PathStatus::missing
                                               : driver::PathStatus::unknown;
  }

  driver::ToolchainOutcome runToolchain(
      const driver::ToolchainCommand& command) override {
    return runner_.run(command);
  }

 private:
  CommandRunner runner_;
};

}  // namespace

std::unique_ptr<driver::Host> makeHost() {
  nullDevice();
  return std::make_unique<PosixHost>();
}

driver::ToolchainOutcome runCommand(const driver::ToolchainCommand& command) {
  CommandRunner runner;
  return runner.run(command);
}

}  // namespace zobal::platform
