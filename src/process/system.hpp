#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "driver/toolchain.hpp"
#include "process/lifecycle.hpp"
#include "process/system_child.hpp"

namespace zobal::platform {

struct ProcessOptions;

/// What a start gave: the child, or why there is none.
struct SpawnResult {
  SystemChildPtr child;
  /// It is done only once its job has emptied too (see Lifecycle).
  bool waitsForJob = false;
  /// Why it did not start; empty once started.
  std::string error;
  /// The system refused for want of resources (a process, memory or
  /// descriptor limit), which another child's exit may free.
  bool refused = false;
  /// zobal's end of the child's pipe could not be read from the start, and
  /// is closed already (so that a child that writes on never blocks on
  /// it): the lifecycle is told at once.
  bool pipeUnread = false;

  static SpawnResult failed(std::string why, bool forWantOfResources) {
    SpawnResult result;
    result.error = std::move(why);
    result.refused = forWantOfResources;
    return result;
  }
};

/// The one platform part of a ProcessSet, declared once and defined by
/// process_posix.cpp with wait_posix.cpp, and process_windows.cpp: it starts a
/// child, carries out an action, waits once and turns what the system said into
/// the lifecycle's events, and ends this process.
class ProcessSystem {
 public:
  ProcessSystem(Lifecycle& life, const ProcessOptions& options);
  ~ProcessSystem();
  ProcessSystem(const ProcessSystem&) = delete;
  ProcessSystem& operator=(const ProcessSystem&) = delete;

  /// The rules of this platform's lifecycle.
  static Lifecycle::Options lifecycleOptions();

  /// Called before each start: from the first on, interruptions come to
  /// the lifecycle as events.
  void watchInterruptions();
  /// Reports to the lifecycle the interruptions that came since the last
  /// wait, those still pending included; none before the first start.
  void noteInterruptions();
  /// Lets interruptions break into the write that follows, one that a
  /// terminal may hold for ever: it then fails with EINTR. Returns whether
  /// they were let in: not before the first start, and never where a
  /// platform's interruptions do not come by signal.
  bool openToInterruptions();
  /// Closes what openToInterruptions opened; returns whether an
  /// interruption came meanwhile (noteInterruptions reports it).
  bool closeToInterruptions();
  /// Whether an interruption came since the last report, as far as this
  /// process has counted it (no system call).
  bool interruptionCame() const;
  /// The run is over: reports the interruptions not reported yet, those
  /// still pending included; those that come afterwards are ignored.
  void finish();
  /// Starts one command (it names a program), named `ticket` in what the
  /// system reports.
  SpawnResult spawn(driver::Ticket ticket,
                    const driver::ToolchainCommand& command);
  void carryOut(const Lifecycle::Action& action);
  /// Waits once for any event of any child, a signal or the nearest
  /// deadline and, given `writable` (not -1), for that descriptor to take
  /// a write; reports what came to the lifecycle. Returns whether
  /// `writable` takes a write now.
  bool waitOnce(int writable);
  /// How a write that found standard output without a reader ends the
  /// run; nothing where the run goes on with its writes failing.
  std::optional<Lifecycle::BrokenOutput> brokenOutputEnding() const;
  /// Ends this process with `status` as the lifecycle gave it.
  [[noreturn]] static void exitProcess(int status);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zobal::platform
