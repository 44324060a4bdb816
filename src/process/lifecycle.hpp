#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/host.hpp"
#include "platform/system_child.hpp"
#include "process/output_capture.hpp"

namespace zobal::process {

/// How long an exited child's pipe and job are waited for: for the output
/// still in the pipe and, on Windows, for the rest of the child's job to
/// end by itself, however long a process the build left behind would hold
/// either.
inline constexpr std::chrono::milliseconds kAfterExit{500};

/// Every decision of the process set, in one place and with no OS call:
/// the one record of every child (its queued command, its state, its pipe,
/// its deadline and what the system knows it by), what to wait for and
/// until when, what to send to whom, when a start may be made, and which
/// children are done with what outcome. The platform files only turn what
/// their system reports into these events, and these actions into system
/// calls.
///
/// A child goes through queued (not started yet), running (started, not
/// exited), exited (its exit seen; its pipe read on, and on Windows its
/// job given time to empty, until `afterExit` has passed) and done (its
/// outcome waiting to be taken).
///
/// The done rule: a child is done once it has exited, its pipe is closed
/// and, if it waits for a job, the job has emptied; or, whatever still
/// holds them, once `afterExit` has passed since its exit.
class Lifecycle {
 public:
  using Clock = std::chrono::steady_clock;
  using Ticket = driver::Ticket;

  struct Options {
    /// How long an exited child's pipe and job are waited for.
    std::chrono::milliseconds afterExit{kAfterExit};
    /// Whether an interruption after the first ends every running child
    /// (a terminate action) rather than being passed on.
    bool terminateOnRepeat = false;
    /// Set where an interruption may miss a child that has just started (a
    /// Windows child joins the console only as it begins): a child started
    /// less than this before the first interruption, or after it, and still
    /// running this long after it, is terminated.
    std::optional<std::chrono::milliseconds> missedInterruption;
  };

  /// What the platform is asked to do, in the order given.
  struct Action {
    enum class Kind {
      /// Send `signal` to the child (its process group), then let it go
      /// on if stopped (SIGCONT), so that a child stopped at the terminal
      /// hears it. A `signal` of 0 sends nothing.
      passOn,
      /// End the child and all it started, now.
      terminate,
      /// Close zobal's end of the child's pipe, ending any read of it; the
      /// lifecycle has taken it as closed already (no pipeClosed follows).
      closePipe,
      /// Stop the child (its process group).
      stop,
      /// Stop this process as the terminal's job control would, returning
      /// once it goes on (or at once where the system would not stop it).
      stopSelf,
      /// Let the child go on after `stop`.
      resume,
    };
    Kind kind = Kind::passOn;
    Ticket ticket = 0;
    int signal = 0;

    bool operator==(const Action&) const = default;
  };

  /// How a child exited, as its system reports it.
  struct Exit {
    int exitStatus = 0;
    int signal = 0;
    /// Set when the exit could not be learnt (the wait failed): the
    /// outcome is a failure that says this (its `waitError`).
    std::string error;
  };

  /// How a write that found standard output without a reader ends the
  /// run, in the platform's terms.
  struct BrokenOutput {
    /// The signal every running child is sent; 0: each is terminated, as
    /// where no signal would tell it (Windows).
    int tell = 0;
    /// What this process ends with, as an interruption's `endWith`.
    int endWith = 0;
  };

  /// One child, as the platform may look at it.
  struct View {
    Ticket ticket;
    platform::SystemChild* system;
    bool pipeOpen;  // as pipeOpen(ticket)
    bool awaitingExit;
  };

  Lifecycle() : Lifecycle(Options{}) {}
  explicit Lifecycle(Options options);

  // ---- Events ----

  /// A command to run, recorded before anything is started: queued, or
  /// done at once ("interrupted") once the set has been interrupted.
  Ticket add(driver::ToolchainCommand command = {});
  /// The queued child that may be started now, oldest first: none while
  /// a refused start waits for another child's exit, or after an
  /// interruption.
  std::optional<Ticket> nextStart() const;
  /// Whether a command added now would be the next start.
  bool startsAtOnce() const;
  /// The command a queued child was added with; `ticket` must be recorded.
  const driver::ToolchainCommand& commandOf(Ticket ticket) const;
  /// It was started: running, with its pipe open. `waitsForJob`: it is
  /// done only once jobEmptied (or the deadline) has come too.
  void started(Ticket ticket, bool waitsForJob = false,
               platform::SystemChildPtr system = {},
               Clock::time_point now = {});
  /// It could not be started: done at once, `error` saying why.
  void startFailed(Ticket ticket, std::string error);
  /// It could not be started for want of resources (a process or
  /// descriptor limit): queued again until another child is done, or done
  /// at once with `error` when no other child is left to wait for.
  /// `command`, if given, is kept for the next try.
  void startRefused(Ticket ticket, std::string error,
                    const driver::ToolchainCommand* command = nullptr);
  /// Its program could not be run after all, as it said on its pipe: if it
  /// exits with 127, its outcome is a failed start saying `error`.
  void execFailed(Ticket ticket, std::string error);
  /// Its exit was seen (once only); its pipe's deadline runs from `now`.
  void exited(Ticket ticket, const Exit& exit, Clock::time_point now);
  void pipeData(Ticket ticket, std::string_view bytes);
  /// Its pipe has reached its end, or cannot be read: the platform has
  /// closed it.
  void pipeClosed(Ticket ticket);
  /// Its job has had no process left.
  void jobEmptied(Ticket ticket);
  /// The wait for the children failed, `error` saying why: nothing it
  /// watched can be learnt any more. Every running child is terminated
  /// and taken as exited with `error`, every pipe closed, every job given
  /// up on, and a writer waiting for its output to take a write is let go
  /// (releaseWriter), its next write telling; what is queued may still
  /// start.
  void waitFailed(const std::string& error, Clock::time_point now);
  /// An interruption: `passOn` goes to every running child; no child
  /// starts from now on; once every child is done, the set ends this
  /// process with the first interruption's `endWith`.
  void interrupted(int passOn, int endWith, Clock::time_point now = {});
  void interrupted(int signal) { interrupted(signal, signal); }
  /// Standard output has lost its reader, and `how` says this ends the
  /// run: an interruption whose children are told as `how` says.
  void outputBroken(const BrokenOutput& how, Clock::time_point now = {});
  /// A request to stop (SIGTSTP): the running children are stopped, then
  /// this process, and they go on together.
  void stopRequested();
  /// The time is `now`: pipes past their deadline are closed, and children
  /// past the interruption's bound terminated.
  void timeIs(Clock::time_point now);
  /// The set goes: every child is forgotten, and what the system holds of
  /// it released while the system part still exists (a job closed ends
  /// what still runs in it).
  void forgetChildren();

  // ---- Answers ----

  /// The next thing to do, each given once, oldest first.
  std::optional<Action> nextAction();
  /// The nearest deadline, if any child has one.
  std::optional<Clock::time_point> wakeAt() const;
  /// Every child not taken yet, oldest first.
  template <class Visit>
  void forEach(Visit visit) const {
    for (const Child& child : children_) {
      visit(View{child.ticket, child.system.get(), child.pipeOpen,
                 child.state == State::running});
    }
  }
  /// What the system knows the child by, while it is recorded.
  platform::SystemChild* system(Ticket ticket) const;
  /// Whether zobal's end of the child's pipe is open and to be read: from
  /// its start until pipeClosed, or until the lifecycle gives it up (a
  /// closePipe action).
  bool pipeOpen(Ticket ticket) const;
  /// Whether the child runs and its exit is to be watched for.
  bool awaitingExit(Ticket ticket) const;
  /// Whether any child is started and not done yet.
  bool anyActive() const;
  /// The oldest done child not taken yet, with its outcome; none once
  /// interrupted, as the set then only waits to end the process.
  std::optional<std::pair<Ticket, driver::ToolchainOutcome>> takeDone();
  /// The outcome of `ticket` if it is done; it is taken.
  std::optional<driver::ToolchainOutcome> takeDone(Ticket ticket);
  /// Once interrupted and every child is done: how this process exits.
  std::optional<int> processExit() const;
  /// Whether a wait has failed since this was last asked: a writer waiting
  /// for its output to take a write then stops waiting (see waitFailed).
  bool releaseWriter();
  bool interruptedYet() const { return interruption_.has_value(); }

 private:
  enum class State { queued, running, exited, done };
  struct Child {
    Ticket ticket = 0;
    State state = State::queued;
    bool pipeOpen = false;
    bool waitsForJob = false;
    bool jobEmpty = false;
    Clock::time_point deadline{};
    Clock::time_point startedAt{};
    driver::ToolchainCommand command;  // while queued
    std::string execError;
    platform::SystemChildPtr system;
    OutputCapture capture;
    driver::ToolchainOutcome outcome;
  };

  Child* find(Ticket ticket);
  const Child* find(Ticket ticket) const;
  static bool isActive(const Child& child) {
    return child.state == State::running || child.state == State::exited;
  }
  void makeDone(Child& child);
  void finishIfDone(Child& child);
  void giveUpPipe(Child& child);
  std::optional<Clock::time_point> missedInterruptionBound() const;
  bool mayHaveMissed(const Child& child) const;
  void interrupt(std::optional<int> passOn, int endWith, Clock::time_point now);
  driver::ToolchainOutcome take(Ticket ticket);

  Options options_;
  // The children not taken yet, oldest first: a handful at a time, so a
  // search is cheaper than any index.
  std::vector<Child> children_;
  std::vector<Ticket> done_;  // in the order done
  std::vector<Action> actions_;
  std::size_t nextActionAt_ = 0;
  Ticket nextTicket_ = 0;
  bool waitingForAnExit_ = false;
  bool writerReleased_ = false;      // a wait failed since releaseWriter
  std::optional<int> interruption_;  // how to end, from the first
  // Where missedInterruption is set: when the first interruption came,
  // until the children that may have missed it are terminated.
  std::optional<Clock::time_point> interruptedAt_;
};

}  // namespace zobal::process
