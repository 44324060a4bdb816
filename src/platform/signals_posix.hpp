#pragma once
// The signals zobal's process set watches on POSIX systems (see
// signals_posix.cpp); only the POSIX implementation files include this.

#include <array>
#include <csignal>
#include <cstddef>

namespace zobal::platform {

/// The signals the wait watches: those that interrupt or stop the run, then
/// SIGCHLD.
inline constexpr std::array<int, 7> kWatchedSignals = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGCHLD};

/// The watched signals, caught and blocked from the first start until this
/// goes, except inside the wait and around a write to a stream that may hold
/// it for ever (a terminal, a pipe, a socket), where the handler only counts
/// which came.
/// A signal ignored from the start stays ignored, for zobal and its
/// children, as under nohup. The handlers stay afterwards, doing what the
/// default would.
class Signals {
 public:
  Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;
  /// Puts back the mask zobal was started with, unless keepBlocked was
  /// called: a signal that came after the last wait is delivered here.
  ~Signals();

  /// The signals whose disposition a child must have reset to the default.
  const sigset_t& caught() const { return caught_; }
  /// The mask zobal was started with: the child's.
  const sigset_t& originalMask() const { return original_; }
  /// The mask to wait in ppoll or pselect with, between enterWait and
  /// leaveWait.
  const sigset_t& waitMask() const { return waitMask_; }
  static void enterWait();
  static void leaveWait();
  /// Lets the watched signals but SIGCHLD in around a write that its
  /// stream may hold for ever, counted as in the wait: one that comes
  /// makes the write fail with EINTR (or return what it took by then), as
  /// no handler restarts it.
  void enterWrite();
  /// Blocks them again; returns whether any came since enterWrite.
  bool leaveWrite();
  /// Whether a watched signal but SIGCHLD was counted and not asked for
  /// yet with `came`.
  bool cameSinceLook() const;
  /// From now on the watched signals stay blocked, past this object's
  /// end: this process is about to exit, and drops what comes.
  void keepBlocked() { keepBlocked_ = true; }
  /// Whether a write to a pipe without a reader ends the run: SIGPIPE was
  /// at its default, and not blocked, when zobal started.
  bool pipeIsFatal() const { return sigismember(&caught_, SIGPIPE) == 1; }

  /// Waits for one watched signal and counts it.
  void waitForOne();
  /// Takes the watched signals pending but not delivered, and counts them.
  void takePending();
  /// Whether `signal` came since it was last asked.
  bool came(int signal);

  /// Stops this process as SIGTSTP's default would, where the system would
  /// stop it (not in an orphaned process group); returns once it goes on.
  static void stopSelf();
  /// Ends this process by `signal`.
  [[noreturn]] static void exitBy(int signal);

 private:
  sigset_t caught_{};
  sigset_t original_{};
  sigset_t waitMask_{};
  sigset_t writeMask_{};
  sigset_t blocked_{};  // the mask outside the wait and the write
  sigset_t awaited_{};
  std::array<std::sig_atomic_t, kWatchedSignals.size()> seen_{};
  bool keepBlocked_ = false;
};

}  // namespace zobal::platform
