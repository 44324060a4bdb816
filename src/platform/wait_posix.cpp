// The process set's system part on POSIX systems, its second half: one wait
// for every child's pipe (read by process_posix.cpp), a signal and the
// nearest deadline, with ppoll, or pselect where CMake's feature check
// finds no ppoll (ZOBAL_HAVE_PPOLL) or where ppoll refuses the descriptors;
// the children's exits reaped, the watched signals reported, and what the
// Lifecycle sends to a child's group sent.

// Where the system reads it (macOS), pselect takes descriptors past
// FD_SETSIZE in a larger set; the others take them as they are.
#define _DARWIN_UNLIMITED_SELECT 1  // NOLINT(bugprone-reserved-identifier)

#include <sys/select.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include "platform/process_posix.hpp"

namespace zobal::platform {

namespace {

/// How a reaped child exited, from its wait status.
process::Lifecycle::Exit exitOf(int status) {
  process::Lifecycle::Exit exit;
  if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  } else {
    exit.exitStatus = WEXITSTATUS(status);
  }
  return exit;
}

/// How standard output without a reader ends the run, whether the write
/// found it (EPIPE) or SIGPIPE came: the children are told as by a kill,
/// and zobal ends by SIGPIPE, as its default would have ended it.
constexpr process::Lifecycle::BrokenOutput kBrokenOutput{SIGTERM, SIGPIPE};

}  // namespace

void PosixProcessSystem::watchInterruptions() {
  // What comes from here on is taken at the next wait, which follows every
  // start at once.
  if (!state_->signals) state_->signals.emplace();
}

void PosixProcessSystem::noteInterruptions() {
  if (state_->signals) state_->reportSignalsAndExits(true);
}

bool PosixProcessSystem::openToInterruptions() {
  if (!state_->signals) return false;
  state_->signals->enterWrite();
  return true;
}

bool PosixProcessSystem::closeToInterruptions() {
  return state_->signals && state_->signals->leaveWrite();
}

bool PosixProcessSystem::interruptionCame() const {
  return state_->signals && state_->signals->cameSinceLook();
}

void PosixProcessSystem::finish() {
  if (!state_->signals) return;
  state_->reportSignalsAndExits(true);
  state_->signals->keepBlocked();
}

void PosixProcessSystem::carryOut(const process::Lifecycle::Action& action) {
  using Kind = process::Lifecycle::Action::Kind;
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
      // A group stopped by the terminal (SIGTTIN, SIGTTOU) hears the signal
      // only once it goes on, as after a shell's kill.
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

/// Reaps every child whose exit has come.
void PosixProcessSystem::State::reapExited() {
  exits.clear();
  life.forEach([&](const process::Lifecycle::View& view) {
    if (!view.awaitingExit || view.system == nullptr) return;
    int status = 0;
    pid_t pid = -1;
    do {
      pid = ::waitpid(view.system->pid, &status, WNOHANG);
    } while (pid < 0 && errno == EINTR);
    if (pid == 0) return;
    process::Lifecycle::Exit exit = exitOf(status);
    if (pid < 0) exit.error = errorText("waitpid", errno);
    exits.emplace_back(view.ticket, std::move(exit));
  });
  if (exits.empty()) return;
  const auto now = process::Lifecycle::Clock::now();
  for (const auto& [ticket, exit] : exits) life.exited(ticket, exit, now);
}

/// Turns what has come since the last look into the lifecycle's events:
/// the signals (and, if asked, those still pending), the children that
/// have exited, and the time.
void PosixProcessSystem::State::reportSignalsAndExits(bool takePending) {
  if (takePending) signals->takePending();
  for (const int signal : kWatchedSignals) {
    if (signal == SIGCHLD || !signals->came(signal)) continue;
    if (signal == SIGTSTP) {
      life.stopRequested();
    } else if (signal == SIGPIPE) {
      life.outputBroken(kBrokenOutput, process::Lifecycle::Clock::now());
    } else {
      life.interrupted(signal);
    }
  }
  if (signals->came(SIGCHLD)) reapExited();
  if (life.wakeAt()) life.timeIs(process::Lifecycle::Clock::now());
}

#if ZOBAL_HAVE_PPOLL
int PosixProcessSystem::State::pollDescriptors(int writable,
                                               const timespec* timeout,
                                               bool& canWrite) {
  waitCall = "ppoll";
  entries.clear();
  for (const auto& [ticket, fd] : watched) entries.push_back({fd, POLLIN, 0});
  if (writable >= 0) entries.push_back({writable, POLLOUT, 0});
  Signals::enterWait();
  const int ready = ::ppoll(entries.data(), static_cast<nfds_t>(entries.size()),
                            timeout, &signals->waitMask());
  Signals::leaveWait();
  if (ready <= 0) return ready;
  Buffer buffer;  // left unset: only what read fills is used
  for (std::size_t i = 0; i < watched.size(); ++i) {
    SystemChild* child = life.system(watched[i].first);
    if ((entries[i].revents & POLLIN) != 0) {
      readFrom(watched[i].first, *child, buffer);
    } else if (entries[i].revents != 0) {
      // Without POLLIN the pipe is closed and empty: no read needed.
      pipeEnded(watched[i].first, *child);
    }
  }
  canWrite = writable >= 0 && entries.back().revents != 0;
  return ready;
}
#endif

int PosixProcessSystem::State::selectDescriptors(int writable,
                                                 const timespec* timeout,
                                                 bool& canWrite) {
  waitCall = "pselect";
  readable.clear();
  writes.clear();
  int highest = writable;
  for (const auto& [ticket, fd] : watched) {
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
  for (const auto& [ticket, fd] : watched) {
    if (readable.has(fd)) readFrom(ticket, *life.system(ticket), buffer);
  }
  canWrite = writable >= 0 && writes.has(writable);
  return ready;
}

/// ppoll takes no more descriptors than the descriptor limit lets this
/// process open, and the limit may be lowered under a running zobal
/// (prlimit --nofile): then the wait is made by pselect, which the limit
/// does not bound, rather than failed.
int PosixProcessSystem::State::waitOnDescriptors(int writable,
                                                 const timespec* timeout,
                                                 bool& canWrite) {
#if ZOBAL_HAVE_PPOLL
  const int ready = pollDescriptors(writable, timeout, canWrite);
  if (ready >= 0 || errno != EINVAL) return ready;
#endif
  return selectDescriptors(writable, timeout, canWrite);
}

bool PosixProcessSystem::waitOnce(int writable) {
  State& s = *state_;
  s.watched.clear();
  s.life.forEach([&](const process::Lifecycle::View& view) {
    if (view.pipeOpen && view.system != nullptr) {
      s.watched.emplace_back(view.ticket, view.system->pipe.get());
    }
  });
  const std::optional<process::Lifecycle::Clock::time_point> nearest =
      s.life.wakeAt();
  if (s.watched.empty() && writable < 0 && !nearest) {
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
                     *nearest - process::Lifecycle::Clock::now()),
                 std::chrono::nanoseconds{0});
    left.tv_sec = static_cast<time_t>(remaining.count() / 1000000000);
    left.tv_nsec = static_cast<long>(remaining.count() % 1000000000);
    timeout = &left;
  }
  bool canWrite = false;
  const int ready = s.waitOnDescriptors(writable, timeout, canWrite);
  const bool failed = ready < 0 && errno != EINTR;
  if (failed) {
    s.life.waitFailed(errorText(s.waitCall, errno),
                      process::Lifecycle::Clock::now());
  }
  // After a return that was not an interruption, a signal may be pending
  // undelivered; it is taken before a next wait on descriptors (one on
  // signals alone takes it itself).
  bool descriptorsNext = writable >= 0 && !canWrite;
  for (const auto& [ticket, fd] : s.watched) {
    descriptorsNext = descriptorsNext || s.life.pipeOpen(ticket);
  }
  s.reportSignalsAndExits(failed || (ready >= 0 && descriptorsNext));
  return canWrite;
}

std::optional<process::Lifecycle::BrokenOutput>
PosixProcessSystem::brokenOutputEnding() const {
  // Before the first start SIGPIPE is not caught: a write that found no
  // reader has either ended zobal by SIGPIPE's default already, or found it
  // ignored or blocked, and the run goes on.
  if (!state_->signals || !state_->signals->pipeIsFatal()) return std::nullopt;
  return kBrokenOutput;
}

void PosixProcessSystem::exitProcess(int status) { Signals::exitBy(status); }

}  // namespace zobal::platform
