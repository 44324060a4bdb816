// The process set's system part on POSIX systems: children started by
// spawn_posix.cpp with one pipe for both of their output streams, and one
// wait for all of them, with ppoll, or pselect where CMake's feature check
// finds no ppoll (ZOBAL_HAVE_PPOLL). What happens next is the Lifecycle's
// decision; this file reports what the system says and carries out its
// actions.
//
// Each child runs in a process group of its own, so that zobal alone decides
// what reaches it. The watched signals (signals_posix.hpp) stay blocked from
// the first start on, except inside the wait and around a write to a
// terminal; so none can come between starting a child and noting it, and
// none reaches a vfork child.

// Where the system reads it (macOS), pselect takes descriptors past
// FD_SETSIZE in a larger set; the others take them as they are.
#define _DARWIN_UNLIMITED_SELECT 1  // NOLINT(bugprone-reserved-identifier)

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
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/signals_posix.hpp"
#include "platform/spawn_posix.hpp"
#include "process/process_set.hpp"
#include "process/search_path.hpp"
#include "process/system.hpp"

// Not every C library declares it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace zobal::platform {

struct SystemChild {
  pid_t pid = -1;  // also its process group
  Fd pipe;         // zobal's end, open while the lifecycle reads it
  std::string program;
  bool readYet = false;
};

void SystemChildDeleter::operator()(SystemChild* child) const noexcept {
  delete child;  // NOLINT(cppcoreguidelines-owning-memory)
}

namespace {

/// How a reaped child exited, from its wait status.
Lifecycle::Exit exitOf(int status) {
  Lifecycle::Exit exit;
  if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  } else {
    exit.exitStatus = WEXITSTATUS(status);
  }
  return exit;
}

/// Errors of a start that another child's exit may cure: a process limit,
/// or no descriptor left for its pipe.
bool isWantOfResources(int error) {
  return error == EAGAIN || error == EMFILE || error == ENFILE;
}

SpawnResult failedStart(std::string error, int errorNumber = 0) {
  return SpawnResult::failed(std::move(error), isWantOfResources(errorNumber));
}

/// What one read takes from a pipe at most.
using Buffer = std::array<char, 64 * 1024>;

/// A set of descriptors for pselect of any size: one past FD_SETSIZE is
/// marked in words beyond the fd_set's own, which the systems read as far
/// as the count given (macOS once _DARWIN_UNLIMITED_SELECT is set).
class DescriptorSet {
 public:
  using Word = std::remove_reference_t<decltype(fd_set{}.fds_bits[0])>;
  static constexpr std::size_t kBits = 8 * sizeof(Word);

  DescriptorSet() : words_(sizeof(fd_set) / sizeof(Word), Word{0}) {}

  void clear() { std::fill(words_.begin(), words_.end(), Word{0}); }
  void add(int fd) {
    const auto at = static_cast<std::size_t>(fd);
    if (words_.size() <= at / kBits) words_.resize(at / kBits + 1, Word{0});
    words_[at / kBits] |= Word{1} << (at % kBits);
  }
  bool has(int fd) const {
    const auto at = static_cast<std::size_t>(fd);
    return at / kBits < words_.size() &&
           (words_[at / kBits] & (Word{1} << (at % kBits))) != 0;
  }
  fd_set* get() { return reinterpret_cast<fd_set*>(words_.data()); }

 private:
  std::vector<Word> words_;
};

}  // namespace

struct ProcessSystem::State {
  explicit State(Lifecycle& lifecycle) : life(lifecycle) {}

  Lifecycle& life;
  std::optional<Signals> signals;
  // Kept between waits, so a wait allocates nothing.
  std::vector<std::pair<driver::Ticket, int>> reading;
  std::vector<std::pair<driver::Ticket, Lifecycle::Exit>> exits;
#if ZOBAL_HAVE_PPOLL
  std::vector<pollfd> entries;
#else
  DescriptorSet readable;
  DescriptorSet writes;
#endif
  // What the commands of a run share is made once: the program's place on
  // the search path, and the environment, which stays the same for the
  // commands of one target.
  std::string programName;
  std::optional<std::string> program;
  bool environmentMade = false;
  std::vector<std::pair<std::string, std::string>> overrides;
  std::vector<std::string> overridden;  // "NAME=value" for each override
  std::vector<char*> environment;

  const std::optional<std::string>& programFor(const std::string& name);
  char* const* environmentFor(
      const std::vector<std::pair<std::string, std::string>>& variables);
  void readFrom(driver::Ticket ticket, SystemChild& child, Buffer& buffer);
  void closePipe(driver::Ticket ticket, SystemChild& child);
  void reportSignalsAndExits(bool takePending);
  void reapExited();
  int waitOnDescriptors(int writable, const timespec* timeout, bool& canWrite);
};

const std::optional<std::string>& ProcessSystem::State::programFor(
    const std::string& name) {
  if (programName != name || name.empty()) {
    const char* searchPath = std::getenv("PATH");
    program = findProgramPosix(name, searchPath == nullptr ? "" : searchPath,
                               isStartableProgram);
    programName = name;
  }
  return program;
}

/// The inherited entries point into `environ`, which zobal never changes.
char* const* ProcessSystem::State::environmentFor(
    const std::vector<std::pair<std::string, std::string>>& variables) {
  if (environmentMade && variables == overrides) return environment.data();
  overrides = variables;
  overridden.clear();
  environment.clear();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!isOverridden(*entry, overrides)) environment.push_back(*entry);
  }
  for (const auto& [name, value] : overrides) {
    overridden.push_back(name);
    overridden.back().append("=").append(value);
  }
  for (std::string& entry : overridden) environment.push_back(entry.data());
  environment.push_back(nullptr);
  environmentMade = true;
  return environment.data();
}

ProcessSystem::ProcessSystem(Lifecycle& life, const ProcessOptions& /*options*/)
    : state_(std::make_unique<State>(life)) {
  // The null device is opened with the set, early in zobal's life (see
  // nullDevice).
  nullDevice();
  state_->reading.reserve(8);
  state_->exits.reserve(8);
}

ProcessSystem::~ProcessSystem() = default;

Lifecycle::Options ProcessSystem::lifecycleOptions() { return {}; }

void ProcessSystem::watchInterruptions() {
  // What comes from here on is taken at the next wait, which follows every
  // start at once.
  if (!state_->signals) state_->signals.emplace();
}

void ProcessSystem::noteInterruptions() {
  if (state_->signals) state_->reportSignalsAndExits(true);
}

bool ProcessSystem::openToInterruptions() {
  if (!state_->signals) return false;
  state_->signals->enterWrite();
  return true;
}

bool ProcessSystem::closeToInterruptions() {
  return state_->signals && state_->signals->leaveWrite();
}

bool ProcessSystem::interruptionCame() const {
  return state_->signals && state_->signals->cameSinceLook();
}

void ProcessSystem::finish() {
  if (!state_->signals) return;
  state_->reportSignalsAndExits(true);
  state_->signals->keepBlocked();
}

/// Starts one child. Everything it needs is made before the child exists,
/// so that nothing can fail between its start and its record.
SpawnResult ProcessSystem::spawn(driver::Ticket /*ticket*/,
                                 const driver::ToolchainCommand& command) {
  const std::optional<std::string>& program =
      state_->programFor(command.arguments.front());
  if (!program) return failedStart("executable file not found in PATH");
  if (nullDevice().fd < 0) {
    return failedStart(errorText("/dev/null", nullDevice().error));
  }
  Fd readEnd;
  Fd writeEnd;
  if (const int error = makePipe(readEnd, writeEnd); error != 0) {
    return failedStart(errorText("pipe", error), error);
  }
  // execve takes non-const pointers but changes nothing through them.
  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 1);
  for (const std::string& argument : command.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  char* const* envp = state_->environmentFor(command.environment);
  SystemChildPtr child{
      new SystemChild{}};  // NOLINT(cppcoreguidelines-owning-memory)
  child->program = *program;
  const ChildSetup setup{nullDevice().fd, writeEnd.get(),
                         &state_->signals->caught(),
                         &state_->signals->originalMask()};
  const StartedChild started =
      startChild(child->program.c_str(), argv.data(), envp, setup);
  if (started.error != 0) {
    return failedStart(errorText(child->program.c_str(), started.error),
                       started.error);
  }
  child->pid = started.pid;
  child->pipe = std::move(readEnd);
  SpawnResult result;
  result.child = std::move(child);
  return result;
}

void ProcessSystem::carryOut(const Lifecycle::Action& action) {
  using Kind = Lifecycle::Action::Kind;
  if (action.kind == Kind::stopSelf) {
    // Stopped as SIGTSTP's default would, where the system would stop it
    // (not in an orphaned process group); returns once it goes on.
    Signals::stopSelf();
    return;
  }
  SystemChild* child = state_->life.system(action.ticket);
  if (child == nullptr || child->pid <= 0) return;  // never a group of ours
  const pid_t group = -child->pid;
  switch (action.kind) {
    case Kind::passOn:
      if (action.signal != 0) ::kill(group, action.signal);
      // A group stopped at the terminal (reading it) hears the signal only
      // once it goes on, as after a shell's kill.
      ::kill(group, SIGCONT);
      break;
    case Kind::terminate:
      ::kill(group, SIGKILL);
      break;
    case Kind::closePipe:
      child->pipe.reset();
      break;
    case Kind::stop:
      // The children's groups are not the terminal's foreground group, so
      // they stop only if told to; they go on when zobal does.
      ::kill(group, SIGSTOP);
      break;
    case Kind::stopSelf:
      break;
    case Kind::resume:
      ::kill(group, SIGCONT);
      break;
  }
}

/// Closes a pipe that reached its end or cannot be read, and says so.
void ProcessSystem::State::closePipe(driver::Ticket ticket,
                                     SystemChild& child) {
  child.pipe.reset();
  life.pipeClosed(ticket);
}

/// Reads what one ready pipe holds. A vfork child that could not run its
/// program says why in the first bytes it writes.
void ProcessSystem::State::readFrom(driver::Ticket ticket, SystemChild& child,
                                    Buffer& buffer) {
  const ssize_t n = ::read(child.pipe.get(), buffer.data(), buffer.size());
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    closePipe(ticket, child);
    return;
  }
  const std::string_view bytes{buffer.data(), static_cast<std::size_t>(n)};
  if (!child.readYet) {
    child.readYet = true;
    if (const int error = execFailureIn(bytes); error != 0) {
      life.execFailed(ticket, errorText(child.program.c_str(), error));
    }
  }
  life.pipeData(ticket, bytes);
}

/// Reaps every child whose exit has come.
void ProcessSystem::State::reapExited() {
  exits.clear();
  life.forEach([&](const Lifecycle::View& view) {
    if (!view.awaitingExit || view.system == nullptr) return;
    int status = 0;
    pid_t pid = -1;
    do {
      pid = ::waitpid(view.system->pid, &status, WNOHANG);
    } while (pid < 0 && errno == EINTR);
    if (pid == 0) return;
    Lifecycle::Exit exit = exitOf(status);
    if (pid < 0) exit.error = errorText("waitpid", errno);
    exits.emplace_back(view.ticket, std::move(exit));
  });
  if (exits.empty()) return;
  const auto now = Lifecycle::Clock::now();
  for (const auto& [ticket, exit] : exits) life.exited(ticket, exit, now);
}

/// Turns what has come since the last look into the lifecycle's events:
/// the signals (and, if asked, those still pending), the children that
/// have exited, and the time.
void ProcessSystem::State::reportSignalsAndExits(bool takePending) {
  if (takePending) signals->takePending();
  for (const int signal : kWatchedSignals) {
    if (signal == SIGCHLD || !signals->came(signal)) continue;
    if (signal == SIGTSTP) {
      life.stopRequested();
    } else if (signal == SIGPIPE) {
      // The children are told as they are of a broken output.
      life.interrupted(SIGTERM, SIGPIPE);
    } else {
      life.interrupted(signal);
    }
  }
  if (signals->came(SIGCHLD)) reapExited();
  if (life.wakeAt()) life.timeIs(Lifecycle::Clock::now());
}

#if ZOBAL_HAVE_PPOLL
int ProcessSystem::State::waitOnDescriptors(int writable,
                                            const timespec* timeout,
                                            bool& canWrite) {
  entries.clear();
  for (const auto& [ticket, fd] : reading) entries.push_back({fd, POLLIN, 0});
  if (writable >= 0) entries.push_back({writable, POLLOUT, 0});
  Signals::enterWait();
  const int ready = ::ppoll(entries.data(), static_cast<nfds_t>(entries.size()),
                            timeout, &signals->waitMask());
  Signals::leaveWait();
  if (ready <= 0) return ready;
  Buffer buffer;  // left unset: only what read fills is used
  for (std::size_t i = 0; i < reading.size(); ++i) {
    SystemChild* child = life.system(reading[i].first);
    if ((entries[i].revents & POLLIN) != 0) {
      readFrom(reading[i].first, *child, buffer);
    } else if (entries[i].revents != 0) {
      // Without POLLIN the pipe is closed and empty: no read needed.
      closePipe(reading[i].first, *child);
    }
  }
  canWrite = writable >= 0 && entries.back().revents != 0;
  return ready;
}
#else
int ProcessSystem::State::waitOnDescriptors(int writable,
                                            const timespec* timeout,
                                            bool& canWrite) {
  readable.clear();
  writes.clear();
  int highest = writable;
  for (const auto& [ticket, fd] : reading) {
    readable.add(fd);
    highest = std::max(highest, fd);
  }
  if (writable >= 0) writes.add(writable);
  Signals::enterWait();
  const int ready = ::pselect(highest + 1, readable.get(), writes.get(),
                              nullptr, timeout, &signals->waitMask());
  Signals::leaveWait();
  if (ready <= 0) return ready;
  Buffer buffer;  // left unset: only what read fills is used
  for (const auto& [ticket, fd] : reading) {
    if (readable.has(fd)) readFrom(ticket, *life.system(ticket), buffer);
  }
  canWrite = writable >= 0 && writes.has(writable);
  return ready;
}
#endif

bool ProcessSystem::waitOnce(int writable) {
  State& s = *state_;
  s.reading.clear();
  s.life.forEach([&](const Lifecycle::View& view) {
    if (view.reading && view.system != nullptr) {
      s.reading.emplace_back(view.ticket, view.system->pipe.get());
    }
  });
  const std::optional<Lifecycle::Clock::time_point> nearest = s.life.wakeAt();
  if (s.reading.empty() && writable < 0 && !nearest) {
    // Nothing to read and no deadline: a signal (a child's exit among
    // them) is all that can come.
    s.signals->waitForOne();
    s.reportSignalsAndExits(false);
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
  bool canWrite = false;
  const int ready = s.waitOnDescriptors(writable, timeout, canWrite);
  const bool failed = ready < 0 && errno != EINTR;
  if (failed) {
    // Nothing watched can be learnt any more; a writer waiting for the
    // output is let go, its next write telling.
    s.life.waitFailed(errorText(ZOBAL_HAVE_PPOLL ? "ppoll" : "pselect", errno),
                      Lifecycle::Clock::now());
    canWrite = writable >= 0;
  }
  // After a return that was not an interruption, a signal may be pending
  // undelivered; it is taken before a next wait on descriptors (one on
  // signals alone takes it itself).
  bool descriptorsNext = writable >= 0 && !canWrite;
  for (const auto& [ticket, fd] : s.reading) {
    descriptorsNext = descriptorsNext || s.life.reading(ticket);
  }
  s.reportSignalsAndExits(failed || (ready >= 0 && descriptorsNext));
  return canWrite;
}

std::optional<std::pair<int, int>> ProcessSystem::brokenOutputEnding() const {
  // Before the first start SIGPIPE is not caught: a write that found no
  // reader has either ended zobal by SIGPIPE's default already, or found it
  // ignored or blocked, and the run goes on.
  if (!state_->signals || !state_->signals->pipeIsFatal()) return std::nullopt;
  return std::pair{SIGTERM, SIGPIPE};
}

void ProcessSystem::exitProcess(int status) { Signals::exitBy(status); }

}  // namespace zobal::platform
