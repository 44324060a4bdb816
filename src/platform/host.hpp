#pragma once

#include <chrono>
#include <memory>

#include "driver/host.hpp"

namespace zobal::platform {

/// The host of this process: the console is standard output, paths are the
/// file system's, commands run as real child processes.
std::unique_ptr<driver::Host> makeHost();

/// How long runCommand goes on once the child has ended: for the output
/// still in the pipe and, on Windows, for the rest of the child's job to end
/// by itself, however long a process the build left behind would hold either.
inline constexpr std::chrono::milliseconds kAfterExit{500};

/// Runs `command.arguments[0]`, looked up by its bare name in the search
/// path, with the arguments element by element, the inherited environment
/// updated by `command.environment`, standard input from the null device,
/// and standard output and standard error captured together (capped, see
/// OutputCapture). Returns once the child has ended, reading its output
/// for at most kAfterExit more, whatever else still holds it. On POSIX the
/// child runs in a process group of its own; a SIGINT, SIGTERM, SIGHUP or
/// SIGQUIT meanwhile is passed on to that group and, once the child has
/// been reaped, ends this process by the same signal instead of returning
/// (SIGCONT follows the signal, for a child stopped at the terminal).
/// On Windows it runs in a kill-on-close job, closed once empty or after
/// kAfterExit; a Ctrl+C ends this process with 0xC000013A. A ProcessSet of
/// one child (process.hpp), which the host uses for several at once.
driver::ToolchainOutcome runCommand(const driver::ToolchainCommand& command);

}  // namespace zobal::platform
