#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "driver/toolchain.hpp"
#include "platform/system_child.hpp"
#include "process/lifecycle.hpp"

namespace zobal::process {
struct ProcessOptions;
}  // namespace zobal::process

namespace zobal::platform {

/// What a start gave: the child, or why there is none.
struct SpawnResult {
  /// The child's system record; the start succeeded when `error` is empty
  /// (a test's fake system starts children without one).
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
  bool pipeUnreadable = false;

  static SpawnResult failed(std::string why, bool forWantOfResources) {
    SpawnResult result;
    result.error = std::move(why);
    result.refused = forWantOfResources;
    return result;
  }
};

/// The system part of a ProcessSet: it starts a child, carries out an
/// action, waits once and turns what the system said into the lifecycle's
/// events, and ends this process. Each platform implements it
/// (process_posix.cpp with wait_posix.cpp, and process_windows.cpp) and
/// makes it with makeProcessSystem; a test may hand the set a fake of its
/// own. A handful of calls per child: their indirection costs nothing worth
/// measuring.
class ProcessSystem {
 public:
  ProcessSystem() = default;
  virtual ~ProcessSystem() = default;
  ProcessSystem(const ProcessSystem&) = delete;
  ProcessSystem& operator=(const ProcessSystem&) = delete;
  ProcessSystem(ProcessSystem&&) = delete;
  ProcessSystem& operator=(ProcessSystem&&) = delete;

  /// Called before each start: from the first on, interruptions come to
  /// the lifecycle as events.
  virtual void watchInterruptions() = 0;
  /// Reports to the lifecycle the interruptions that came since the last
  /// wait, those still pending included; none before the first start.
  virtual void noteInterruptions() = 0;
  /// Lets interruptions break into the write that follows, one that a
  /// terminal may hold for ever: it then fails with EINTR. Returns whether
  /// they were let in: not before the first start, and never where a
  /// platform's interruptions do not come by signal.
  virtual bool openToInterruptions() = 0;
  /// Closes what openToInterruptions opened; returns whether an
  /// interruption came meanwhile (noteInterruptions reports it).
  virtual bool closeToInterruptions() = 0;
  /// Whether an interruption came since the last report, as far as this
  /// process has counted it (no system call).
  virtual bool interruptionCame() const = 0;
  /// The run is over: reports the interruptions not reported yet, those
  /// still pending included; those that come afterwards are ignored.
  virtual void finish() = 0;
  /// Starts one command (it names a program), named `ticket` in what the
  /// system reports.
  virtual SpawnResult spawn(driver::Ticket ticket,
                            const driver::ToolchainCommand& command) = 0;
  virtual void carryOut(const process::Lifecycle::Action& action) = 0;
  /// Waits once for any event of any child, a signal or the nearest
  /// deadline and, given `writable` (not -1), for that descriptor to take
  /// a write; reports what came to the lifecycle. Returns whether
  /// `writable` takes a write now.
  virtual bool waitOnce(int writable) = 0;
  /// How a write that found standard output without a reader ends the
  /// run; nothing where the run goes on with its writes failing.
  virtual std::optional<process::Lifecycle::BrokenOutput> brokenOutputEnding()
      const = 0;
  /// Ends this process with `status` as the lifecycle gave it.
  [[noreturn]] virtual void exitProcess(int status) = 0;
  /// The time the set gives the lifecycle for a start or a broken output
  /// (a wait reports its own).
  virtual process::Lifecycle::Clock::time_point now() const {
    return process::Lifecycle::Clock::now();
  }
};

/// This platform's system part, reporting to `life`.
std::unique_ptr<ProcessSystem> makeProcessSystem(
    process::Lifecycle& life, const process::ProcessOptions& options);

/// The rules of this platform's lifecycle.
process::Lifecycle::Options platformLifecycleOptions();

}  // namespace zobal::platform
