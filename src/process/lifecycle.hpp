#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/host.hpp"
#include "process/output_capture.hpp"

namespace zobal::platform {

/// The decisions of the process runner, in one place and with no OS call:
/// the state and deadline of every child, what to wait for and until when,
/// what to send to whom, when a start may be made, and which children are
/// done with what outcome. process_posix.cpp and process_windows.cpp only
/// turn what their system reports into its events, and its actions into
/// system calls.
///
/// A child goes through queued (not started yet), running (started, not
/// ended), ended (its end seen; its pipe read on, and on Windows its job
/// given time to empty, until `afterExit` has passed) and done (its
/// outcome waiting to be taken). A child is done once it has ended, its
/// pipe has reached its end and, if it waits for a job, the job has
/// emptied; or, whatever still holds them, once `afterExit` has passed
/// since its end.
class Lifecycle {
 public:
  using Clock = std::chrono::steady_clock;
  using Ticket = driver::Ticket;

  struct Options {
    /// How long an ended child's pipe and job are waited for.
    std::chrono::milliseconds afterExit{500};
    /// Whether an interruption after the first ends every running child
    /// (a terminate action) rather than being passed on.
    bool terminateOnRepeat = false;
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
      /// Stop reading the child's pipe and close it.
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

  /// How a child ended, as its system reports it.
  struct End {
    int exitStatus = 0;
    int signal = 0;
    /// Set when the end could not be learnt (the wait failed): the
    /// outcome's status is -1 and this text follows the output.
    std::string error;
  };

  Lifecycle() : Lifecycle(Options{}) {}
  explicit Lifecycle(Options options);

  // ---- Events ----

  /// A command to run, recorded before anything is started: queued, or
  /// done at once ("interrupted") once the set has been interrupted.
  Ticket add();
  /// The queued child that may be started now, oldest first: none while
  /// a refused start waits for another child's end, or after an
  /// interruption.
  std::optional<Ticket> nextStart() const;
  /// It was started: running, with its pipe open. `waitsForJob`: its end
  /// also waits for jobEmptied (or the deadline).
  void started(Ticket ticket, bool waitsForJob = false);
  /// It could not be started: done at once, `error` saying why.
  void startFailed(Ticket ticket, std::string error);
  /// It could not be started for want of resources (a process limit):
  /// queued again until another child is done, or done at once with
  /// `error` when no other child is left to wait for.
  void startRefused(Ticket ticket, std::string error);
  /// Its end was seen (once only); its pipe's deadline runs from `now`.
  void ended(Ticket ticket, const End& end, Clock::time_point now);
  void pipeData(Ticket ticket, std::string_view bytes);
  /// Its pipe has reached its end (or cannot be read): closed.
  void pipeEnded(Ticket ticket);
  /// Its job has had no process left.
  void jobEmptied(Ticket ticket);
  /// An interruption: `passOn` goes to every running child; no child
  /// starts from now on; once every child is done, the set ends this
  /// process with the first interruption's `endWith`.
  void interrupted(int passOn, int endWith);
  void interrupted(int signal) { interrupted(signal, signal); }
  /// A request to stop (SIGTSTP): the running children are stopped, then
  /// this process, and they go on together.
  void stopRequested();
  /// The time is `now`: pipes past their deadline are closed.
  void timeIs(Clock::time_point now);

  // ---- Answers ----

  /// The next thing to do, each given once, oldest first.
  std::optional<Action> nextAction();
  /// The nearest deadline, if any child has one.
  std::optional<Clock::time_point> wakeAt() const;
  /// Whether the child's pipe is open and to be read.
  bool reading(Ticket ticket) const;
  /// Whether the child runs and its end is to be watched for.
  bool awaitingEnd(Ticket ticket) const;
  /// Whether any child is started and not done yet.
  bool anyActive() const;
  /// The oldest done child not taken yet, with its outcome; none once
  /// interrupted, as the set then only waits to end the process.
  std::optional<std::pair<Ticket, driver::ToolchainOutcome>> takeDone();
  /// The outcome of `ticket` if it is done; it is taken.
  std::optional<driver::ToolchainOutcome> takeDone(Ticket ticket);
  /// Once interrupted and every child is done: how this process ends.
  std::optional<int> ending() const;
  bool interruptedYet() const { return interruption_.has_value(); }

 private:
  enum class State { queued, running, ended, done };
  struct Child {
    Ticket ticket = 0;
    State state = State::queued;
    bool pipeOpen = false;
    bool waitsForJob = false;
    bool jobEmpty = false;
    Clock::time_point deadline{};
    OutputCapture capture;
    driver::ToolchainOutcome outcome;
  };

  Child* find(Ticket ticket);
  const Child* find(Ticket ticket) const;
  static bool isActive(const Child& child) {
    return child.state == State::running || child.state == State::ended;
  }
  void makeDone(Child& child);
  void finishIfDone(Child& child);
  driver::ToolchainOutcome take(Ticket ticket);

  Options options_;
  // The children not taken yet, oldest first: a handful at a time, so a
  // search is cheaper than any index.
  std::vector<Child> children_;
  std::vector<Ticket> done_;  // in the order done
  std::vector<Action> actions_;
  std::size_t nextActionAt_ = 0;
  Ticket nextTicket_ = 0;
  bool waitingForAnEnd_ = false;
  std::optional<int> interruption_;  // how to end, from the first
};

}  // namespace zobal::platform
