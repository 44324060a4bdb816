// The signals of zobal's process set on POSIX systems, and the rule by
// which they reach it as data.

#include "platform/signals_posix.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/spawn_posix.hpp"

namespace zobal::platform {

namespace {

/// How many of each watched signal the handler has seen.
volatile std::sig_atomic_t received[kWatchedSignals.size()] = {};
/// Set only around the wait and a write that its stream may hold for ever.
volatile std::sig_atomic_t inWait = 0;

constexpr std::size_t indexOf(int signal) {
  std::size_t index = 0;
  while (index + 1 < kWatchedSignals.size() &&
         kWatchedSignals[index] != signal) {
    ++index;
  }
  return index;
}

void count(int signal) {
  const std::size_t index = indexOf(signal);
  received[index] = received[index] + 1;
}

extern "C" void onSignal(int signal) {
  const int savedErrno = errno;
  if (inWait != 0 || signal == SIGCHLD) {
    count(signal);
  } else {
    // No set is waiting (the signals are let in for good): do as the
    // default would. A SIGTSTP raised here arrives once the handler
    // returns, by the kernel's rules (none in an orphaned process group).
    restoreDefault(signal);
    ::raise(signal);
  }
  errno = savedErrno;
}

/// Gives a watched signal onSignal, the others blocked while it runs;
/// returns what it had. SIGCHLD alone restarts what it breaks into once it
/// is let in for good; the wait itself is never restarted.
struct sigaction catchSignal(int signal) {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (const int watched : kWatchedSignals) {
    sigaddset(&action.sa_mask, watched);
  }
  action.sa_flags = signal == SIGCHLD ? SA_NOCLDSTOP | SA_RESTART : 0;
  struct sigaction old {};
  ::sigaction(signal, &action, &old);
  return old;
}

/// Raises `signal` at its default action and lets it in: stops this process
/// (SIGTSTP), or ends it.
void raiseByDefault(int signal) {
  restoreDefault(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  // Pending until let in here (cppcheck takes raise for noreturn).
  // cppcheck-suppress unreachableCode
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::sigprocmask(SIG_BLOCK, &only, nullptr);
}

}  // namespace

Signals::Signals() {
  // Blocked first, so that no moment passes with an ignored signal caught:
  // one that comes meanwhile stays pending, and is dropped when its SIG_IGN
  // is put back (a SIGHUP under nohup would end zobal otherwise). With
  // SIGPIPE blocked a write to a pipe without a reader fails with EPIPE,
  // and the set decides.
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal : kWatchedSignals) sigaddset(&blocked, signal);
  ::sigprocmask(SIG_BLOCK, &blocked, &original_);
  blocked_ = original_;
  for (const int signal : kWatchedSignals) sigaddset(&blocked_, signal);
  sigemptyset(&caught_);
  for (const int signal : kWatchedSignals) {
    const struct sigaction old = catchSignal(signal);
    // SIGCHLD is caught even if ignored from the start, where waitpid would
    // find no child; SIGPIPE only if it was at its default and let in.
    const bool keepsOld =
        signal != SIGCHLD &&
        (old.sa_handler == SIG_IGN ||
         (signal == SIGPIPE && (old.sa_handler != SIG_DFL ||
                                sigismember(&original_, SIGPIPE) == 1)));
    if (keepsOld) {
      ::sigaction(signal, &old, nullptr);
    } else {
      sigaddset(&caught_, signal);
    }
  }
  // The wait lets in what it watches, and SIGCHLD even if blocked when
  // zobal started; sigwait takes the same signals.
  waitMask_ = original_;
  sigdelset(&waitMask_, SIGCHLD);
  sigemptyset(&awaited_);
  for (const int signal : kWatchedSignals) {
    if (sigismember(&caught_, signal) != 1) {
      sigaddset(&waitMask_, signal);
    } else if (sigismember(&waitMask_, signal) == 0) {
      sigaddset(&awaited_, signal);
    }
  }
  // A child's exit stays out of a write: it is taken at the next wait.
  writeMask_ = waitMask_;
  sigaddset(&writeMask_, SIGCHLD);
  for (std::size_t i = 0; i < kWatchedSignals.size(); ++i) {
    seen_[i] = received[i];
  }
}

Signals::~Signals() {
  if (!keepBlocked_) ::sigprocmask(SIG_SETMASK, &original_, nullptr);
}

void Signals::enterWait() { inWait = 1; }
void Signals::leaveWait() { inWait = 0; }

void Signals::enterWrite() {
  inWait = 1;
  ::sigprocmask(SIG_SETMASK, &writeMask_, nullptr);
}

bool Signals::leaveWrite() {
  ::sigprocmask(SIG_SETMASK, &blocked_, nullptr);
  inWait = 0;
  return cameSinceLook();
}

bool Signals::cameSinceLook() const {
  // Every wait reads what came, so what is unread came since.
  for (std::size_t i = 0; i < kWatchedSignals.size(); ++i) {
    if (kWatchedSignals[i] != SIGCHLD && received[i] != seen_[i]) return true;
  }
  return false;
}

void Signals::waitForOne() {
  int signal = 0;
  if (::sigwait(&awaited_, &signal) == 0) {
    count(signal);
  } else {
    count(SIGCHLD);  // only a bad set fails; ask the children again
  }
}

/// The rule by which signals reach the set as data, on every kernel: after
/// every return of the wait, the handler's counts are read; and after a
/// return that was not an interruption, the signals still pending are
/// taken here, with sigpending and sigwait. Kernels differ: the BSDs run
/// the handler on the way out of the wait even when descriptors are ready;
/// Linux and macOS run it only when the call fails with EINTR, and when
/// descriptors are ready they return them and leave the signal pending.
/// Without this step a pipe that always has data would hide a child's exit
/// and a Ctrl+C for as long as it flows. It runs too after a console write
/// that took long (host_posix.cpp), so that a signal that came while the
/// output was blocked is taken before anything more starts or is written.
/// Several that came while blocked are taken in kWatchedSignals' order:
/// which came first is not known.
void Signals::takePending() {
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

bool Signals::came(int signal) {
  const std::size_t index = indexOf(signal);
  const std::sig_atomic_t now = received[index];
  if (now == seen_[index]) return false;
  seen_[index] = now;
  return true;
}

void Signals::stopSelf() {
  raiseByDefault(SIGTSTP);
  catchSignal(SIGTSTP);
}

void Signals::exitBy(int signal) {
  raiseByDefault(signal);
  // Not reached unless the default action did not end zobal after all.
  ::_exit(128 + signal);
}

}  // namespace zobal::platform
