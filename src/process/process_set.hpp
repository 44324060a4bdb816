#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "driver/host.hpp"

namespace zobal::platform {

/// What a ProcessSet may be told to do otherwise than usual, for tests.
struct ProcessOptions {
  /// False: each Windows child is taken as refused a job, so it runs
  /// without one, its end watched on its process handle. No effect on
  /// POSIX.
  bool jobs = true;
  /// Called once every child is done after an interruption, right before
  /// this process ends (the host ends the console's open line there).
  std::function<void()> beforeEnding;
  /// False: the job-list attribute is taken as refused, so each Windows
  /// child is created outside its job and assigned to it before it runs.
  /// No effect on POSIX.
  bool jobList = true;
};

/// The running children of this process, each with its output pipe, and
/// the one loop that waits for any event of any of them (see
/// process_posix.cpp and process_windows.cpp), its decisions made by a
/// Lifecycle (lifecycle.hpp). Each child
/// is started as runCommand describes: in a process group (POSIX) or a
/// kill-on-close job (Windows) of its own. A child is done once it has
/// ended and been reaped and its pipe has reached its end, or kAfterExit
/// has passed since its end, whatever still holds the pipe.
///
/// Interruptions: on POSIX a SIGINT, SIGTERM, SIGHUP or SIGQUIT is passed
/// on to every running child's group (then SIGCONT, so a child stopped at
/// the terminal hears it), no child starts after it, and once every child
/// is done this process ends by the same signal; on Windows a Ctrl+C or
/// Ctrl+Break reaches the children through the console, a second one ends
/// every running child's job, and once every child is done this process
/// ends with 0xC000013A. A start refused for
/// want of resources (EAGAIN) while other children run is made again once
/// one of them is done.
class ProcessSet {
 public:
  explicit ProcessSet(ProcessOptions options = {});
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

  /// POSIX: waits until `descriptor` (a non-blocking standard output)
  /// takes a write, handling the children's events meanwhile. Not used on
  /// Windows.
  void awaitWritable(int descriptor);

  /// A write found standard output without a reader. POSIX, where SIGPIPE
  /// was at its default when zobal started: every running child is sent
  /// SIGTERM and waited for, then this process ends by SIGPIPE, as it
  /// would have at once with no child running. Otherwise it returns, and
  /// the run goes on with its writes failing quietly.
  void outputBroken();

 private:
  class Children;
  std::unique_ptr<Children> children_;
};

}  // namespace zobal::platform
