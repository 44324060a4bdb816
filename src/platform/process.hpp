#pragma once

#include <memory>
#include <utility>

#include "driver/host.hpp"

namespace zobal::platform {

/// What a ProcessSet may be told to do otherwise than usual, for tests.
struct ProcessOptions {
  /// False: each Windows child's job is made but taken as refused by
  /// AssignProcessToJobObject, so the child runs without one. No effect on
  /// POSIX.
  bool jobs = true;
};

/// The running children of this process, each with its output pipe, its
/// state and its deadline, and the one loop that waits for any event of
/// any of them (see process_posix.cpp and process_windows.cpp). Each child
/// is started as runCommand describes: in a process group (POSIX) or a
/// kill-on-close job (Windows) of its own. A child is done once it has
/// ended and been reaped and its pipe has reached its end, or kAfterExit
/// has passed since its end, whatever still holds the pipe.
///
/// Interruptions: on POSIX a SIGINT, SIGTERM, SIGHUP or SIGQUIT is passed
/// on to every running child's group (then SIGCONT, so a child stopped at
/// the terminal hears it), no child starts after it, and once every child
/// is done this process ends by the same signal; on Windows a Ctrl+C or
/// Ctrl+Break reaches the children through the console, and once every
/// child is done this process ends with 0xC000013A.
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

 private:
  class Children;
  std::unique_ptr<Children> children_;
};

}  // namespace zobal::platform
