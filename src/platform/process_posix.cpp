// The process runner on POSIX systems: children started with vfork(2) and
// execve(2), or posix_spawn(3) where vfork is missing or deprecated, each
// with one pipe for both of its output streams, and the one loop that waits
// for all of them. CMake's feature checks pick the primitives
// (ZOBAL_HAVE_VFORK, ZOBAL_HAVE_PIPE2, ZOBAL_HAVE_PPOLL), never the name of
// the system; each choice is one small branch below.
//
// Each child runs in a process group of its own, so that zobal alone decides
// what reaches it. SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP and SIGCHLD
// stay blocked while the set exists, except inside the loop's ppoll (or
// pselect), where the handler only records which came; so none can come
// between starting a child and noting its group, and none reaches a vfork
// child.
//
// The loop's rule: after every return of the wait, whatever it returned,
// every source is looked at: the child-ended flag (then every child not yet
// reaped is asked with waitpid(WNOHANG)), each open pipe, each deadline, a
// recorded signal. Kernels differ in what the wait returns: Linux and macOS
// deliver a signal that the wait's mask lets in only when the call fails
// with EINTR, the BSDs on the way out even when descriptors are ready; the
// rule is right under both. When no pipe is open the wait is sigwait on the
// same signals, taken only while the flag is clear, so a SIGCHLD it waits
// for is still pending. A child moves through running (pipe open, not
// reaped), ended (reaped; its pipe read on until kAfterExit has passed) and
// done (reaped, pipe closed); a child that closed its outputs and runs on
// waits as running, with its pipe closed.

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
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.hpp"
#include "platform/output_capture.hpp"
#include "platform/process.hpp"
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

// ---- Signals --------------------------------------------------------------

/// The signals passed on to the running children's groups.
constexpr std::array<int, 5> kForwardedSignals = {SIGINT, SIGTERM, SIGHUP,
                                                  SIGQUIT, SIGTSTP};

/// The first SIGINT, SIGTERM, SIGHUP or SIGQUIT that came while a set
/// waited; from then on no child starts.
volatile std::sig_atomic_t interruption = 0;
/// Set when a SIGTSTP came while a set waited.
volatile std::sig_atomic_t stopAsked = 0;
/// Set when a SIGCHLD came: some child (not always ours) has ended.
volatile std::sig_atomic_t childEnded = 0;
/// Set only around the loop's ppoll or pselect.
volatile std::sig_atomic_t inWait = 0;

/// Gives `signal` its default action again; safe in a signal handler.
void restoreDefault(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
}

/// Records a signal for the loop to act on.
void noteSignal(int signal) {
  if (signal == SIGCHLD) {
    childEnded = 1;
  } else if (signal == SIGTSTP) {
    stopAsked = 1;
  } else if (interruption == 0) {
    interruption = signal;
  }
}

extern "C" void onSignal(int signal) {
  const int savedErrno = errno;
  if (inWait != 0 || signal == SIGCHLD) {
    noteSignal(signal);
  } else if (signal == SIGTSTP) {
    // No set is waiting (the signals are let in for good): stop as the
    // default would.
    ::raise(SIGSTOP);
  } else {
    restoreDefault(signal);
    ::raise(signal);
  }
  errno = savedErrno;
}

/// Catches the forwarded signals (those not ignored from the start, which
/// stay ignored for zobal and its children, as under nohup) and SIGCHLD,
/// and blocks them until it is destroyed. One exists at a time; the
/// handlers stay installed afterwards, doing what the default would.
class Interruptions {
 public:
  Interruptions() {
    sigemptyset(&caught_);
    struct sigaction action {};
    action.sa_handler = onSignal;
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
    ended.sa_handler = onSignal;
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
  /// A signal that came after the last wait is delivered here.
  ~Interruptions() { ::sigprocmask(SIG_SETMASK, &original_, nullptr); }

  /// The signals whose disposition a child must have reset to the default.
  const sigset_t& caught() const { return caught_; }
  /// The mask zobal was started with: the child's.
  const sigset_t& originalMask() const { return original_; }
  /// The mask to wait in ppoll or pselect with.
  const sigset_t& waitMask() const { return waitMask_; }
  /// The signals sigwait takes: those the wait mask lets in.
  const sigset_t& awaited() const { return awaited_; }

  /// Ends zobal by the signal that interrupted it; every child is done.
  static void endByInterruption() {
    const int signal = interruption;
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

// ---- Starting a child -----------------------------------------------------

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

// ---- The set and its loop -------------------------------------------------

using Clock = std::chrono::steady_clock;

/// One started child until it is done.
struct Child {
  driver::Ticket ticket = 0;
  pid_t pid = -1;  // also its process group
  std::string program;
  Fd pipe;  // zobal's end; closed at the pipe's end or the deadline
  OutputCapture capture;
  bool reaped = false;
  int status = 0;
  int waitError = 0;  // the errno of a waitpid that failed
  std::optional<Clock::time_point> deadline;  // once reaped, pipe open
  bool interrupted = false;  // the interruption was passed on to it

  bool done() const { return reaped && pipe.get() < 0; }
};

/// How a done child ended.
driver::ToolchainOutcome outcomeOf(const Child& child) {
  driver::ToolchainOutcome outcome;
  outcome.started = true;
  if (child.waitError != 0) {
    outcome.exitStatus = -1;
    outcome.output =
        child.capture.text() + errorText("waitpid", child.waitError) + "\n";
    return outcome;
  }
  const int status = child.status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    if (const int error = execFailureIn(child.capture.text()); error != 0) {
      outcome.started = false;
      outcome.startError = errorText(child.program.c_str(), error);
      return outcome;
    }
  }
  if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  } else {
    outcome.exitStatus = WEXITSTATUS(status);
  }
  outcome.output = child.capture.text();
  return outcome;
}

}  // namespace

class ProcessSet::Children {
 public:
  driver::Ticket start(const driver::ToolchainCommand& command);
  std::pair<driver::Ticket, driver::ToolchainOutcome> wait();

 private:
  const std::optional<std::string>& programFor(const std::string& name);
  char* const* environmentFor(
      const std::vector<std::pair<std::string, std::string>>& overrides);
  driver::Ticket doneAtOnce(driver::ToolchainOutcome outcome);

  void lookAtEverySource();
  void waitForAnEvent();

  std::optional<Interruptions> interruptions_;
  std::list<Child> running_;
  std::deque<std::pair<driver::Ticket, driver::ToolchainOutcome>> done_;
  // Kept between waits, so a wait allocates nothing.
  std::vector<Child*> reading_;
#if ZOBAL_HAVE_PPOLL
  std::vector<pollfd> entries_;
#endif
  driver::Ticket nextTicket_ = 0;
  // What the commands of a run share is made once: the program's place on
  // the search path, and the environment, which stays the same for the
  // commands of one target.
  std::string programName_;
  std::optional<std::string> program_;
  bool environmentMade_ = false;
  std::vector<std::pair<std::string, std::string>> overrides_;
  std::vector<std::string> overridden_;  // "NAME=value" for each override
  std::vector<char*> environment_;
};

const std::optional<std::string>& ProcessSet::Children::programFor(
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
char* const* ProcessSet::Children::environmentFor(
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

driver::Ticket ProcessSet::Children::doneAtOnce(
    driver::ToolchainOutcome outcome) {
  done_.emplace_back(nextTicket_, std::move(outcome));
  return nextTicket_++;
}

driver::Ticket ProcessSet::Children::start(
    const driver::ToolchainCommand& command) {
  driver::ToolchainOutcome outcome;
  if (interruption != 0) {
    // Interrupted: nothing more starts; with nothing left to wait for,
    // zobal ends now.
    if (running_.empty()) Interruptions::endByInterruption();
    outcome.startError = "interrupted";
    return doneAtOnce(std::move(outcome));
  }
  if (command.arguments.empty()) {
    outcome.startError = "no program given";
    return doneAtOnce(std::move(outcome));
  }
  const std::optional<std::string>& program =
      programFor(command.arguments.front());
  if (!program) {
    outcome.startError = "executable file not found in PATH";
    return doneAtOnce(std::move(outcome));
  }
  if (nullDevice().fd < 0) {
    outcome.startError = errorText("/dev/null", nullDevice().error);
    return doneAtOnce(std::move(outcome));
  }

  Fd readEnd;
  Fd writeEnd;
  if (const int error = makePipe(readEnd, writeEnd); error != 0) {
    outcome.startError = errorText("pipe", error);
    return doneAtOnce(std::move(outcome));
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
  const StartedChild started =
      startChild(program->c_str(), argv.data(), envp, setup);
  writeEnd.reset();
  if (started.error != 0) {
    outcome.startError = errorText(program->c_str(), started.error);
    return doneAtOnce(std::move(outcome));
  }
  Child& child = running_.emplace_back();
  child.ticket = nextTicket_++;
  child.pid = started.pid;
  child.program = *program;
  child.pipe = std::move(readEnd);
  return child.ticket;
}

/// Acts on whatever has happened, whatever woke the wait: reaps the
/// children that have ended, passes a recorded signal on, closes the pipes
/// whose deadline has passed, and moves the done children to done_.
void ProcessSet::Children::lookAtEverySource() {
  if (childEnded != 0) {
    childEnded = 0;
    for (Child& child : running_) {
      if (child.reaped) continue;
      pid_t pid = -1;
      do {
        pid = ::waitpid(child.pid, &child.status, WNOHANG);
      } while (pid < 0 && errno == EINTR);
      if (pid == 0) continue;
      if (pid < 0) child.waitError = errno;
      child.reaped = true;
      if (child.pipe.get() >= 0) child.deadline = Clock::now() + kAfterExit;
    }
  }
  if (interruption != 0) {
    for (Child& child : running_) {
      if (child.reaped || child.interrupted) continue;
      ::kill(-child.pid, interruption);
      // A group stopped at the terminal (reading it) hears the signal only
      // once it goes on, as after a shell's kill.
      ::kill(-child.pid, SIGCONT);
      child.interrupted = true;
    }
  }
  if (stopAsked != 0) {
    // The children's groups are not the terminal's foreground group, so
    // they stop only if told to; they go on when zobal does.
    stopAsked = 0;
    for (const Child& child : running_) {
      if (!child.reaped) ::kill(-child.pid, SIGSTOP);
    }
    ::raise(SIGSTOP);
    for (const Child& child : running_) {
      if (!child.reaped) ::kill(-child.pid, SIGCONT);
    }
  }
  const bool anyDeadline = std::any_of(
      running_.begin(), running_.end(),
      [](const Child& child) { return child.deadline.has_value(); });
  const Clock::time_point now =
      anyDeadline ? Clock::now() : Clock::time_point{};
  for (auto child = running_.begin(); child != running_.end();) {
    if (child->deadline && *child->deadline <= now) child->pipe.reset();
    if (child->done()) {
      done_.emplace_back(child->ticket, outcomeOf(*child));
      child = running_.erase(child);
    } else {
      ++child;
    }
  }
}

/// Waits once for any event of any child: output or the end of a pipe, a
/// signal let in by the wait mask, or the nearest deadline. Returns at once
/// if a signal has been recorded and not acted on.
void ProcessSet::Children::waitForAnEvent() {
  if (childEnded != 0 ||
      (interruption != 0 &&
       std::any_of(running_.begin(), running_.end(), [](const Child& child) {
         return !child.reaped && !child.interrupted;
       }))) {
    return;
  }
  std::optional<Clock::time_point> nearest;
  std::vector<Child*>& reading = reading_;
  reading.clear();
  for (Child& child : running_) {
    if (child.pipe.get() < 0) continue;
    reading.push_back(&child);
    if (child.deadline && (!nearest || *child.deadline < *nearest)) {
      nearest = child.deadline;
    }
  }
  if (reading.empty()) {
    // Every pipe is closed: wait for a child's end, or a signal, alone.
    // The flag is clear, so a SIGCHLD since the last wait is still pending.
    int signal = 0;
    if (::sigwait(&interruptions_->awaited(), &signal) == 0) {
      noteSignal(signal);
    } else {
      childEnded = 1;  // only a bad set fails; ask the children again
    }
    return;
  }
  timespec left{};
  const timespec* timeout = nullptr;
  if (nearest) {
    const auto remaining =
        std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     *nearest - Clock::now()),
                 std::chrono::nanoseconds{0});
    left.tv_sec = static_cast<time_t>(remaining.count() / 1000000000);
    left.tv_nsec = static_cast<long>(remaining.count() % 1000000000);
    timeout = &left;
  }
  std::array<char, 64 * 1024> buffer;
  const auto readFrom = [&buffer](Child& child) {
    const ssize_t n = ::read(child.pipe.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      child.pipe.reset();
      return;
    }
    child.capture.append({buffer.data(), static_cast<std::size_t>(n)});
  };
#if ZOBAL_HAVE_PPOLL
  std::vector<pollfd>& entries = entries_;
  entries.clear();
  for (const Child* child : reading) {
    entries.push_back({child->pipe.get(), POLLIN, 0});
  }
  inWait = 1;
  const int ready = ::ppoll(entries.data(), static_cast<nfds_t>(entries.size()),
                            timeout, &interruptions_->waitMask());
  inWait = 0;
  if (ready <= 0) return;  // EINTR or the deadline: the sources tell
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if ((entries[i].revents & POLLIN) != 0) {
      readFrom(*reading[i]);
    } else if (entries[i].revents != 0) {
      // Without POLLIN the pipe is closed and empty: no read needed.
      reading[i]->pipe.reset();
    }
  }
#else
  fd_set readable;
  FD_ZERO(&readable);
  int highest = -1;
  for (Child* child : reading) {
    if (child->pipe.get() >= FD_SETSIZE) {
      child->pipe.reset();  // cannot be waited for: taken as ended
      return;
    }
    FD_SET(child->pipe.get(), &readable);
    highest = std::max(highest, child->pipe.get());
  }
  inWait = 1;
  const int ready = ::pselect(highest + 1, &readable, nullptr, nullptr, timeout,
                              &interruptions_->waitMask());
  inWait = 0;
  if (ready <= 0) return;  // EINTR or the deadline: the sources tell
  for (Child* child : reading) {
    if (FD_ISSET(child->pipe.get(), &readable)) readFrom(*child);
  }
#endif
}

std::pair<driver::Ticket, driver::ToolchainOutcome>
ProcessSet::Children::wait() {
  while (true) {
    lookAtEverySource();
    if (interruption != 0) {
      if (running_.empty()) Interruptions::endByInterruption();
    } else if (!done_.empty()) {
      std::pair<driver::Ticket, driver::ToolchainOutcome> next =
          std::move(done_.front());
      done_.pop_front();
      return next;
    }
    waitForAnEvent();
  }
}

// The null device is opened with the set, early in zobal's life (see
// nullDevice).
ProcessSet::ProcessSet(ProcessOptions /*options*/)
    : children_(std::make_unique<Children>()) {
  nullDevice();
}

ProcessSet::~ProcessSet() = default;

driver::Ticket ProcessSet::start(const driver::ToolchainCommand& command) {
  return children_->start(command);
}

std::pair<driver::Ticket, driver::ToolchainOutcome> ProcessSet::wait() {
  return children_->wait();
}

driver::ToolchainOutcome runCommand(const driver::ToolchainCommand& command) {
  ProcessSet set;
  set.start(command);
  return set.wait().second;
}

}  // namespace zobal::platform
