#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "driver/host.hpp"
#include "process/lifecycle.hpp"

namespace zobal::platform {
class ProcessSystem;
}  // namespace zobal::platform

namespace zobal::process {

/// What a ProcessSet does at its end, and the switches that make a Windows
/// set act as on a system that refuses what zobal asks for, for tests.
/// Set by name: `ProcessOptions{.beforeExiting = ...}`.
struct ProcessOptions {
  /// Called once every child is done after an interruption, right before
  /// this process ends (the host ends its console there).
  std::function<void()> beforeExiting;
  /// False: each Windows child is taken as refused a job, so it runs
  /// without one. No effect on POSIX.
  bool jobs = true;
  /// False: the job-list attribute is taken as refused, so each Windows
  /// child is created outside its job and assigned to it before it runs.
  /// No effect on POSIX.
  bool jobList = true;
  /// False: each Windows child's job is made without its completion port,
  /// so none of its messages arrive (Windows does not promise them). No
  /// effect on POSIX.
  bool jobMessages = true;
  /// False: each Windows child's pipe is taken as one that cannot be read
  /// from the start. No effect on POSIX.
  bool pipeReads = true;
};

/// The running children of this process, each with its output pipe, and
/// the one loop that waits for any event of any of them. Every decision is
/// its Lifecycle's (lifecycle.hpp, where the done rule stands); the
/// platform's ProcessSystem (system.hpp) starts, acts and waits. Each child
/// runs in a process group (POSIX) or a kill-on-close job (Windows) of its
/// own.
class ProcessSet {
 public:
  /// Makes the system part, reporting to the set's lifecycle.
  using MakeSystem = std::function<std::unique_ptr<platform::ProcessSystem>(
      Lifecycle&, const ProcessOptions&)>;

  /// A set on this platform's system part, under its rules.
  explicit ProcessSet(ProcessOptions options = {});
  /// A set on the system part `makeSystem` makes, under `rules`: a test's
  /// fake, which sees the same loop as the platform's part.
  ProcessSet(ProcessOptions options, Lifecycle::Options rules,
             const MakeSystem& makeSystem);
  ~ProcessSet();
  ProcessSet(const ProcessSet&) = delete;
  ProcessSet& operator=(const ProcessSet&) = delete;

  /// Starts one command without waiting for it. A command that cannot
  /// start is done at once, its outcome saying why.
  driver::Ticket start(const driver::ToolchainCommand& command);

  /// Waits until one started command not answered yet is done, and returns
  /// its ticket and outcome; the first done comes first. Only called while
  /// such a command exists.
  std::pair<driver::Ticket, driver::ToolchainOutcome> wait();

  /// Starts one command and waits for that one to be done; what others
  /// finish meanwhile is kept for wait.
  driver::ToolchainOutcome run(const driver::ToolchainCommand& command);

  /// Waits until `descriptor` (a non-blocking standard output) takes a
  /// write, handling the children's events and interruptions meanwhile.
  void awaitWritable(int descriptor);

  /// A write found standard output without a reader. Where the platform
  /// says this ends the run (Windows; POSIX with SIGPIPE at its default
  /// when zobal started): every running child is told so and waited for,
  /// nothing more starts, and this process ends as the platform says.
  /// Otherwise it returns, and the run goes on with its writes failing
  /// quietly.
  void outputBroken();

  /// Takes the interruptions that came since the last wait, those still
  /// pending included, as the wait would: after one, every running child
  /// is told, waited for, and this process ends; otherwise (none came, or
  /// a stop request, carried out) it returns. Nothing before the first
  /// start, while the defaults still apply.
  void handleInterruptions();

  /// Lets interruptions break into the next write, to a terminal that may
  /// hold it for ever (its output stopped, or this process stopped by
  /// SIGTTOU in the background): the write fails with EINTR. Returns
  /// whether they were let in (see ProcessSystem::openToInterruptions).
  bool openToInterruptions();
  /// Closes what openToInterruptions opened; returns whether an
  /// interruption came meanwhile, for handleInterruptions.
  bool closeToInterruptions();
  /// Whether an interruption has come that handleInterruptions has not
  /// taken yet, as far as it is known without a system call: a write that
  /// it would break into is then not made.
  bool interruptionCame() const;

  /// The run is over. An interruption that came before and was not taken
  /// yet is taken as any other (every child waited for, then this process
  /// ends by it); one that comes from now on is ignored, as this process
  /// ends with the run's status. Only the host's last call.
  void finish();

 private:
  void followLifecycle();
  void startQueued(const driver::ToolchainCommand& command);
  [[noreturn]] void waitForTheEnd();

  ProcessOptions options_;
  Lifecycle life_;
  std::unique_ptr<platform::ProcessSystem> system_;
};

/// Runs one command to its end in a set of its own.
driver::ToolchainOutcome runCommand(const driver::ToolchainCommand& command);

}  // namespace zobal::process
