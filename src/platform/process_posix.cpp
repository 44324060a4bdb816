// The process runner on POSIX systems: a set of children, each started by
// spawn_posix.cpp with one pipe for both of its output streams, and the one
// loop that waits for all of them, with ppoll, or pselect where CMake's
// feature check finds no ppoll (ZOBAL_HAVE_PPOLL). What the loop does next
// is decided by a Lifecycle (lifecycle.hpp); this file only reports what
// the system says and carries out its actions.
//
// Each child runs in a process group of its own, so that zobal alone decides
// what reaches it. SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP and SIGCHLD
// (and SIGPIPE, unless ignored from the start) stay blocked while the set
// exists, except inside the loop's ppoll (or pselect), where the handler
// only counts which came; so none can come between starting a child and
// noting it, and none reaches a vfork child.
//
// Signals reach the loop as data it reads, by one rule that holds on every
// kernel: after every return of the wait, the handler's counts are read;
// and after a return that was not an interruption (ready descriptors or
// the timeout), if the next wait would again watch descriptors, the
// signals still pending are taken with sigpending and sigwait. Kernels
// differ here: the BSDs run the handler on the way out of the wait even
// when descriptors are ready; Linux and macOS run it only when the call
// fails with EINTR, and when descriptors are ready they return them and
// leave the signal pending. Without the second step a pipe that always
// has data would hide a child's end and a Ctrl+C for as long as it flows.
// A wait that watches no descriptor takes a pending signal itself: it is
// sigwait on the same signals.

#include <poll.h>
#include <sys/select.h>
#include <sys/wait.h>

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
#include "process/lifecycle.hpp"
#include "process/process_set.hpp"
#include "process/search_path.hpp"
#include "platform/spawn_posix.hpp"

// Not every C library declares it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace zobal::platform {

namespace {

// ---- Signals --------------------------------------------------------------

/// The signals the loop watches: those passed on, then SIGCHLD.
constexpr std::array<int, 6> kWatchedSignals = {SIGINT,  SIGTERM, SIGHUP,
                                                SIGQUIT, SIGTSTP, SIGCHLD};

/// How many of each watched signal the handler has seen.
volatile std::sig_atomic_t received[kWatchedSignals.size()] = {};
/// Set only around the loop's ppoll or pselect.
volatile std::sig_atomic_t inWait = 0;

constexpr std::size_t indexOf(int signal) {
  std::size_t index = 0;
  while (index + 1 < kWatchedSignals.size() &&
         kWatchedSignals[index] != signal) {
    ++index;
  }
  return index;
}

extern "C" void onSignal(int signal) {
  const int savedErrno = errno;
  if (inWait != 0 || signal == SIGCHLD) {
    const std::size_t index = indexOf(signal);
    received[index] = received[index] + 1;
  } else {
    // No set is waiting (the signals are let in for good): do as the
    // default would. A SIGTSTP raised here arrives once the handler
    // returns, by the kernel's rules (none in an orphaned process group).
    restoreDefault(signal);
    ::raise(signal);
  }
  errno = savedErrno;
}

/// Catches the forwarded signals (those not ignored from the start, which
/// stay ignored for zobal and its children, as under nohup) and SIGCHLD,
/// and blocks them, with SIGPIPE, until it is destroyed. One exists at a
/// time; the handlers stay installed afterwards, doing what the default
/// would.
class Interruptions {
 public:
  Interruptions() {
    // Blocked first, so that no moment passes with an ignored signal
    // caught: one that comes meanwhile stays pending, and is dropped when
    // its SIG_IGN is put back (a SIGHUP under nohup would end zobal
    // otherwise). SIGPIPE is blocked too: a write to a pipe without a
    // reader then fails with EPIPE, and outputBroken decides.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : kWatchedSignals) sigaddset(&blocked, signal);
    sigaddset(&blocked, SIGPIPE);
    ::sigprocmask(SIG_BLOCK, &blocked, &original_);

    sigemptyset(&caught_);
    for (const int signal : kForwardedSignals) {
      const struct sigaction old = catchForwarded(signal);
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
    // The waits let in what zobal was started with, and SIGCHLD even if
    // that was blocked, but never SIGPIPE; sigwait takes the same signals.
    waitMask_ = original_;
    sigdelset(&waitMask_, SIGCHLD);
    sigaddset(&waitMask_, SIGPIPE);
    sigemptyset(&awaited_);
    for (const int signal : kWatchedSignals) {
      if (sigismember(&caught_, signal) == 1 &&
          sigismember(&waitMask_, signal) == 0) {
        sigaddset(&awaited_, signal);
      }
    }
    for (std::size_t i = 0; i < kWatchedSignals.size(); ++i) {
      seen_[i] = received[i];
    }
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
  /// Whether a write to a pipe without a reader ends the run: SIGPIPE at
  /// its default, and not blocked, when zobal started.
  bool pipeEnds() const {
    struct sigaction pipe {};
    ::sigaction(SIGPIPE, nullptr, &pipe);
    return pipe.sa_handler == SIG_DFL && sigismember(&original_, SIGPIPE) == 0;
  }

  /// Waits for one of the watched signals and counts it.
  void waitForOne() {
    int signal = 0;
    if (::sigwait(&awaited_, &signal) == 0) {
      count(signal);
    } else {
      count(SIGCHLD);  // only a bad set fails; ask the children again
    }
  }

  /// Takes the watched signals pending but not delivered, and counts them.
  void takePending() {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return;
    for (const int signal : kWatchedSignals) {
      if (sigismember(&awaited_, signal) != 1 ||
          sigismember(&pending, signal) != 1) {
        continue;
      }
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, signal);
      int taken = 0;
      if (::sigwait(&only, &taken) == 0) count(taken);
    }
  }

  /// How many of `signal` came since it was last asked.
  bool came(int signal) {
    const std::size_t index = indexOf(signal);
    const std::sig_atomic_t now = received[index];
    if (now == seen_[index]) return false;
    seen_[index] = now;
    return true;
  }

  /// Stops this process as SIGTSTP's default would, where the system would
  /// stop it (not in an orphaned process group); returns once it goes on.
  static void stopSelf() {
    restoreDefault(SIGTSTP);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    ::raise(SIGTSTP);
    // Pending until let in here (cppcheck takes raise for noreturn).
    // cppcheck-suppress unreachableCode
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::sigprocmask(SIG_BLOCK, &only, nullptr);
    catchForwarded(SIGTSTP);
  }

  /// Ends this process by `signal`; every child is done.
  [[noreturn]] static void endBy(int signal) {
    restoreDefault(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::raise(signal);
    // Pending until let in here (cppcheck takes raise for noreturn).
    // cppcheck-suppress unreachableCode
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // Not reached unless the default action did not end zobal after all.
    ::_exit(128 + signal);
  }

 private:
  /// Gives a forwarded signal onSignal, the others blocked while it runs;
  /// returns what it had.
  static struct sigaction catchForwarded(int signal) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int forwarded : kForwardedSignals) {
      sigaddset(&action.sa_mask, forwarded);
    }
    struct sigaction old {};
    ::sigaction(signal, &action, &old);
    return old;
  }

  static void count(int signal) {
    const std::size_t index = indexOf(signal);
    received[index] = received[index] + 1;
  }

  sigset_t caught_{};
  sigset_t original_{};
  sigset_t waitMask_{};
  sigset_t awaited_{};
  std::array<std::sig_atomic_t, kWatchedSignals.size()> seen_{};
};

/// How a reaped child ended, from its wait status.
Lifecycle::End endOf(int status) {
  Lifecycle::End end;
  if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  } else {
    end.exitStatus = WEXITSTATUS(status);
  }
  return end;
}

/// What one read takes from a pipe at most.
using Buffer = std::array<char, 64 * 1024>;

/// What zobal holds of one child besides its lifecycle state.
struct Child {
  driver::Ticket ticket = 0;
  pid_t pid = -1;  // also its process group
  Fd pipe;         // zobal's end, while the lifecycle reads it
  std::string program;
  /// Kept only while its start waits (queued behind a refused one).
  std::optional<driver::ToolchainCommand> command;
};

}  // namespace

class ProcessSet::Children {
 public:
  explicit Children(ProcessOptions options) : options_(std::move(options)) {
    children_.reserve(8);
    reading_.reserve(8);
  }

  driver::Ticket start(const driver::ToolchainCommand& command);
  std::pair<driver::Ticket, driver::ToolchainOutcome> wait();
  driver::ToolchainOutcome run(const driver::ToolchainCommand& command);
  void awaitWritable(int descriptor);
  void outputBroken();

 private:
  const std::optional<std::string>& programFor(const std::string& name);
  char* const* environmentFor(
      const std::vector<std::pair<std::string, std::string>>& overrides);
  void spawn(driver::Ticket ticket, const driver::ToolchainCommand& command);
  void settle();
  void perform(const Lifecycle::Action& action);
  bool waitOnce(int writable = -1);
  void readFrom(driver::Ticket ticket, Buffer& buffer);
  void noteWhatCame(bool takePending);
  driver::ToolchainOutcome finish(driver::Ticket ticket,
                                  driver::ToolchainOutcome outcome);

  ProcessOptions options_;
  std::optional<Interruptions> interruptions_;
  Lifecycle life_{Lifecycle::Options{kAfterExit, false}};
  Child& at(driver::Ticket ticket);

  // The children not answered yet: a handful at a time.
  std::vector<Child> children_;
  // Kept between waits, so a wait allocates nothing.
  std::vector<driver::Ticket> reading_;
#if ZOBAL_HAVE_PPOLL
  std::vector<pollfd> entries_;
#endif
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

Child& ProcessSet::Children::at(driver::Ticket ticket) {
  return *std::find_if(
      children_.begin(), children_.end(),
      [ticket](const Child& child) { return child.ticket == ticket; });
}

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

driver::Ticket ProcessSet::Children::start(
    const driver::ToolchainCommand& command) {
  if (!interruptions_) interruptions_.emplace();
  const driver::Ticket ticket = life_.add();
  children_.emplace_back().ticket = ticket;
  if (life_.nextStart() == ticket) {
    spawn(ticket, command);
  } else if (!life_.interruptedYet()) {
    at(ticket).command = command;  // started once its turn comes
  }
  settle();
  return ticket;
}

/// Starts one child. Everything it needs is made before the child exists,
/// so that nothing can fail between its start and its record.
void ProcessSet::Children::spawn(driver::Ticket ticket,
                                 const driver::ToolchainCommand& command) {
  if (command.arguments.empty()) {
    life_.startFailed(ticket, "no program given");
    return;
  }
  const std::optional<std::string>& program =
      programFor(command.arguments.front());
  if (!program) {
    life_.startFailed(ticket, "executable file not found in PATH");
    return;
  }
  if (nullDevice().fd < 0) {
    life_.startFailed(ticket, errorText("/dev/null", nullDevice().error));
    return;
  }
  Fd readEnd;
  Fd writeEnd;
  if (const int error = makePipe(readEnd, writeEnd); error != 0) {
    life_.startFailed(ticket, errorText("pipe", error));
    return;
  }
  // execve takes non-const pointers but changes nothing through them.
  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 1);
  for (const std::string& argument : command.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  char* const* envp = environmentFor(command.environment);
  Child& child = at(ticket);
  child.program = *program;

  const ChildSetup setup{nullDevice().fd, writeEnd.get(),
                         &interruptions_->caught(),
                         &interruptions_->originalMask()};
  const StartedChild started =
      startChild(child.program.c_str(), argv.data(), envp, setup);
  writeEnd.reset();
  if (started.error == EAGAIN) {
    // A process limit: tried again once another child has ended.
    if (!child.command) child.command = command;
    life_.startRefused(ticket, errorText(child.program.c_str(), EAGAIN));
    return;
  }
  if (started.error != 0) {
    life_.startFailed(ticket, errorText(child.program.c_str(), started.error));
    return;
  }
  child.pid = started.pid;
  child.pipe = std::move(readEnd);
  child.command.reset();
  life_.started(ticket);
}

/// Carries out what the lifecycle asks, starts what may start, and ends
/// this process once an interruption has let every child finish.
void ProcessSet::Children::settle() {
  while (true) {
    if (const std::optional<Lifecycle::Action> action = life_.nextAction()) {
      perform(*action);
    } else if (const std::optional<driver::Ticket> next = life_.nextStart()) {
      Child& child = at(*next);
      const driver::ToolchainCommand command = std::move(*child.command);
      child.command.reset();
      spawn(*next, command);
    } else {
      break;
    }
  }
  if (const std::optional<int> signal = life_.ending()) {
    if (options_.beforeEnding) options_.beforeEnding();
    Interruptions::endBy(*signal);
  }
}

void ProcessSet::Children::perform(const Lifecycle::Action& action) {
  if (action.kind == Lifecycle::Action::Kind::stopSelf) {
    Interruptions::stopSelf();
    return;
  }
  const pid_t pid = at(action.ticket).pid;
  if (pid <= 0) return;  // never a group of the caller's or init's
  const pid_t group = -pid;
  switch (action.kind) {
    case Lifecycle::Action::Kind::passOn:
      if (action.signal != 0) ::kill(group, action.signal);
      // A group stopped at the terminal (reading it) hears the signal only
      // once it goes on, as after a shell's kill.
      ::kill(group, SIGCONT);
      break;
    case Lifecycle::Action::Kind::terminate:
      ::kill(group, SIGKILL);
      break;
    case Lifecycle::Action::Kind::closePipe:
      at(action.ticket).pipe.reset();
      break;
    case Lifecycle::Action::Kind::stop:
      // The children's groups are not the terminal's foreground group, so
      // they stop only if told to; they go on when zobal does.
      ::kill(group, SIGSTOP);
      break;
    case Lifecycle::Action::Kind::stopSelf:
      break;
    case Lifecycle::Action::Kind::resume:
      ::kill(group, SIGCONT);
      break;
  }
}

/// Reads what one ready pipe holds.
void ProcessSet::Children::readFrom(driver::Ticket ticket, Buffer& buffer) {
  Child& child = at(ticket);
  const ssize_t n = ::read(child.pipe.get(), buffer.data(), buffer.size());
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    child.pipe.reset();
    life_.pipeEnded(ticket);
    return;
  }
  life_.pipeData(ticket, {buffer.data(), static_cast<std::size_t>(n)});
}

/// Turns what has come since the last look into the lifecycle's events:
/// the signals (and, if asked, those still pending), the children that
/// have ended, and the time.
void ProcessSet::Children::noteWhatCame(bool takePending) {
  Interruptions& signals = *interruptions_;
  if (takePending) signals.takePending();
  for (const int signal : kForwardedSignals) {
    if (!signals.came(signal)) continue;
    if (signal == SIGTSTP) {
      life_.stopRequested();
    } else {
      life_.interrupted(signal);
    }
  }
  std::optional<Lifecycle::Clock::time_point> now;
  if (signals.came(SIGCHLD)) {
    for (const Child& child : children_) {
      const driver::Ticket ticket = child.ticket;
      if (!life_.awaitingEnd(ticket)) continue;
      int status = 0;
      pid_t pid = -1;
      do {
        pid = ::waitpid(child.pid, &status, WNOHANG);
      } while (pid < 0 && errno == EINTR);
      if (pid == 0) continue;
      if (!now) now = Lifecycle::Clock::now();
      Lifecycle::End end = endOf(status);
      if (pid < 0) end.error = errorText("waitpid", errno);
      life_.ended(ticket, end, *now);
    }
  }
  if (life_.wakeAt()) life_.timeIs(now ? *now : Lifecycle::Clock::now());
}

/// Waits once for any event of any child: output or the end of a pipe, a
/// signal, or the nearest deadline; and, given `writable`, for that
/// descriptor to take a write. Returns whether it can take one now.
bool ProcessSet::Children::waitOnce(int writable) {
  std::vector<driver::Ticket>& reading = reading_;
  reading.clear();
  for (const Child& child : children_) {
    if (life_.reading(child.ticket)) reading.push_back(child.ticket);
  }
  const std::optional<Lifecycle::Clock::time_point> nearest = life_.wakeAt();
  if (reading.empty() && writable < 0 && !nearest) {
    // Nothing to read and no deadline: a signal (a child's end among them)
    // is all that can come.
    interruptions_->waitForOne();
    noteWhatCame(false);
    return false;
  }
  timespec left{};
  const timespec* timeout = nullptr;
  if (nearest) {
    const auto remaining =
        std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     *nearest - Lifecycle::Clock::now()),
                 std::chrono::nanoseconds{0});
    left.tv_sec = static_cast<time_t>(remaining.count() / 1000000000);
    left.tv_nsec = static_cast<long>(remaining.count() % 1000000000);
    timeout = &left;
  }
  int ready = 0;
  bool canWrite = false;
  Buffer buffer;  // left unset: only what read fills is used
#if ZOBAL_HAVE_PPOLL
  std::vector<pollfd>& entries = entries_;
  entries.clear();
  for (const driver::Ticket ticket : reading) {
    entries.push_back({at(ticket).pipe.get(), POLLIN, 0});
  }
  if (writable >= 0) entries.push_back({writable, POLLOUT, 0});
  inWait = 1;
  ready = ::ppoll(entries.data(), static_cast<nfds_t>(entries.size()), timeout,
                  &interruptions_->waitMask());
  inWait = 0;
  if (ready > 0) {
    for (std::size_t i = 0; i < reading.size(); ++i) {
      if ((entries[i].revents & POLLIN) != 0) {
        readFrom(reading[i], buffer);
      } else if (entries[i].revents != 0) {
        // Without POLLIN the pipe is closed and empty: no read needed.
        at(reading[i]).pipe.reset();
        life_.pipeEnded(reading[i]);
      }
    }
    canWrite = writable >= 0 && entries.back().revents != 0;
  }
#else
  fd_set readable;
  fd_set writes;
  FD_ZERO(&readable);
  FD_ZERO(&writes);
  int highest = writable;
  for (const driver::Ticket ticket : reading) {
    const int fd = at(ticket).pipe.get();
    if (fd >= FD_SETSIZE) {
      // Cannot be waited for: taken as ended.
      at(ticket).pipe.reset();
      life_.pipeEnded(ticket);
      return false;
    }
    FD_SET(fd, &readable);
    highest = std::max(highest, fd);
  }
  if (writable >= 0) FD_SET(writable, &writes);
  inWait = 1;
  ready = ::pselect(highest + 1, &readable, &writes, nullptr, timeout,
                    &interruptions_->waitMask());
  inWait = 0;
  if (ready > 0) {
    for (const driver::Ticket ticket : reading) {
      if (FD_ISSET(at(ticket).pipe.get(), &readable)) {
        readFrom(ticket, buffer);
      }
    }
    canWrite = writable >= 0 && FD_ISSET(writable, &writes);
  }
#endif
  // After a return that was not an interruption, a signal may be pending
  // undelivered; it is taken before the next wait on descriptors, which
  // could return ready ones again.
  bool descriptorsNext = false;
  if (ready >= 0) {
    for (const driver::Ticket ticket : reading) {
      descriptorsNext = descriptorsNext || life_.reading(ticket);
    }
    descriptorsNext = descriptorsNext || (writable >= 0 && !canWrite);
  }
  noteWhatCame(descriptorsNext);
  return canWrite;
}

/// A done child's outcome, as the driver is given it; its record goes.
driver::ToolchainOutcome ProcessSet::Children::finish(
    driver::Ticket ticket, driver::ToolchainOutcome outcome) {
  // A vfork child that could not run its program says why on its pipe.
  if (outcome.started && outcome.signal == 0 && outcome.exitStatus == 127) {
    if (const int error = execFailureIn(outcome.output); error != 0) {
      outcome = driver::ToolchainOutcome{};
      outcome.startError = errorText(at(ticket).program.c_str(), error);
    }
  }
  children_.erase(std::find_if(
      children_.begin(), children_.end(),
      [ticket](const Child& child) { return child.ticket == ticket; }));
  return outcome;
}

std::pair<driver::Ticket, driver::ToolchainOutcome>
ProcessSet::Children::wait() {
  while (true) {
    settle();
    if (auto done = life_.takeDone()) {
      return {done->first, finish(done->first, std::move(done->second))};
    }
    waitOnce();
  }
}

driver::ToolchainOutcome ProcessSet::Children::run(
    const driver::ToolchainCommand& command) {
  const driver::Ticket ticket = start(command);
  while (true) {
    settle();
    if (auto done = life_.takeDone(ticket)) {
      return finish(ticket, std::move(*done));
    }
    waitOnce();
  }
}

void ProcessSet::Children::awaitWritable(int descriptor) {
  if (!interruptions_) {
    pollfd entry{descriptor, POLLOUT, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  do {
    settle();
  } while (!waitOnce(descriptor));
}

void ProcessSet::Children::outputBroken() {
  if (!interruptions_ || !interruptions_->pipeEnds()) return;
  // As an interruption: every build is stopped and waited for, then this
  // process ends by the SIGPIPE its write raised.
  life_.interrupted(SIGTERM, SIGPIPE);
  while (true) {
    settle();
    waitOnce();
  }
}

ProcessSet::ProcessSet(ProcessOptions options)
    : children_(std::make_unique<Children>(std::move(options))) {
  // The null device is opened with the set, early in zobal's life (see
  // nullDevice).
  nullDevice();
}

ProcessSet::~ProcessSet() = default;

driver::Ticket ProcessSet::start(const driver::ToolchainCommand& command) {
  return children_->start(command);
}

std::pair<driver::Ticket, driver::ToolchainOutcome> ProcessSet::wait() {
  return children_->wait();
}

driver::ToolchainOutcome ProcessSet::run(
    const driver::ToolchainCommand& command) {
  return children_->run(command);
}

void ProcessSet::awaitWritable(int descriptor) {
  children_->awaitWritable(descriptor);
}

void ProcessSet::outputBroken() { children_->outputBroken(); }

driver::ToolchainOutcome runCommand(const driver::ToolchainCommand& command) {
  ProcessSet set;
  return set.run(command);
}

}  // namespace zobal::platform
