// The process runner on POSIX systems: a set of children, each started by
// spawn_posix.cpp with one pipe for both of its output streams, and the one
// loop that waits for all of them, with ppoll, or pselect where CMake's
// feature check finds no ppoll (ZOBAL_HAVE_PPOLL).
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
#include "platform/spawn_posix.hpp"

// Not every C library declares it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace zobal::platform {

namespace {

// ---- Signals --------------------------------------------------------------

/// The first SIGINT, SIGTERM, SIGHUP or SIGQUIT that came while a set
/// waited; from then on no child starts.
volatile std::sig_atomic_t interruption = 0;
/// How many of those signals have come, and the latest: each one is passed
/// on, as a second Ctrl+C may reach a child that let the first pass.
volatile std::sig_atomic_t interruptions = 0;
volatile std::sig_atomic_t latestInterruption = 0;
/// Set when a SIGTSTP came while a set waited.
volatile std::sig_atomic_t stopAsked = 0;
/// Set when a SIGCHLD came: some child (not always ours) has ended.
volatile std::sig_atomic_t childEnded = 0;
/// Set only around the loop's ppoll or pselect.
volatile std::sig_atomic_t inWait = 0;

/// Records a signal for the loop to act on.
void noteSignal(int signal) {
  if (signal == SIGCHLD) {
    childEnded = 1;
  } else if (signal == SIGTSTP) {
    stopAsked = 1;
  } else {
    if (interruption == 0) interruption = signal;
    latestInterruption = signal;
    interruptions = interruptions + 1;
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
  std::sig_atomic_t passedOn = 0;  // how many interruptions reached it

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
  if (interruptions != 0) {
    for (Child& child : running_) {
      if (child.reaped || child.passedOn == interruptions) continue;
      ::kill(-child.pid, latestInterruption);
      // A group stopped at the terminal (reading it) hears the signal only
      // once it goes on, as after a shell's kill.
      ::kill(-child.pid, SIGCONT);
      child.passedOn = interruptions;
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
    // raise returns once zobal is continued (cppcheck takes it for noreturn).
    // cppcheck-suppress unreachableCode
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
         return !child.reaped && child.passedOn != interruptions;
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
