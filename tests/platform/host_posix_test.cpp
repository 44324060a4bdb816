// The POSIX process runner against real children: what only POSIX has
// (process groups, signals, exec and its search); the tests every host
// shares are in tests/process/process_set_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.hpp"
#include "process/process_set.hpp"
#include "support/run_child.hpp"
#include "support/run_program.hpp"
#include "support/test_child_path.hpp"
#include "support/variable.hpp"

namespace zobal::platform {
namespace {

using testing::kChildDir;
using testing::kChildName;
using testing::runChild;
using testing::Variable;

TEST(RunCommand, EndsWithTheChildNotWithWhatItLeftHoldingThePipe) {
  // The child ends at once; what it leaves would hold the pipe for 30 s.
  const Variable path{"PATH", "/usr/bin:/bin"};
  driver::ToolchainCommand command;
  command.arguments = {"sh", "-c", "echo $$; sleep 30 & echo $!; exit 3"};
  const auto start = std::chrono::steady_clock::now();
  const driver::ToolchainOutcome outcome = process::runCommand(command);
  const auto took = std::chrono::steady_clock::now() - start;
  std::istringstream lines{outcome.output};
  pid_t child = 0;
  pid_t leftover = 0;
  lines >> child >> leftover;
  if (leftover > 0) kill(leftover, SIGKILL);
  EXPECT_EQ(outcome.exitStatus, 3);
  EXPECT_GT(child, 0);
  EXPECT_EQ(outcome.output,
            std::to_string(child) + "\n" + std::to_string(leftover) + "\n");
  EXPECT_LT(took, std::chrono::seconds{10});
}

TEST(RunCommand, PassesOverEntriesThatCannotBeStarted) {
  const testing::TempDir scratch;
  const std::string& folder = scratch.path();
  // Earlier on the search path: a folder, a file without execute
  // permission, and a file that is not a program at all.
  const std::string asFolder = folder + "/a";
  const std::string notExecutable = folder + "/b";
  mkdir(asFolder.c_str(), 0755);
  mkdir((asFolder + "/" + kChildName).c_str(), 0755);
  mkdir(notExecutable.c_str(), 0755);
  std::ofstream{notExecutable + "/" + kChildName} << "#!/bin/sh\nexit 9\n";
  const Variable path{"PATH", asFolder + ":" + notExecutable + ":" + kChildDir};
  const driver::ToolchainOutcome outcome = runChild({"exit", "0"});
  EXPECT_TRUE(outcome.succeeded()) << outcome.startError;
}

TEST(RunCommand, AFailedExecIsAStartErrorWithItsReason) {
  // Found on the search path, but execve refuses it: the child's errno must
  // come back as the reason, and no status of the child's own.
  const testing::TempDir scratch;
  const std::string& folder = scratch.path();
  const std::string program = folder + "/" + kChildName;
  std::ofstream{program} << "not a program\n";
  chmod(program.c_str(), 0755);
  const Variable path{"PATH", folder};
  const driver::ToolchainOutcome outcome = runChild({"exit", "0"});
  EXPECT_FALSE(outcome.started);
  EXPECT_EQ(outcome.startError, program + ": Exec format error");
  EXPECT_EQ(outcome.exitStatus, 0);

  // The next command starts as usual: the failed child left nothing behind.
  const Variable good{"PATH", kChildDir};
  EXPECT_TRUE(runChild({"exit", "0"}).succeeded());
}

TEST(RunCommand, TheChildGetsTheSignalStateZobalWasStartedWith) {
  // Its own process group; the signals zobal catches at their default and
  // unblocked; an ignored SIGHUP still ignored, as under nohup; a signal
  // blocked by whoever started zobal still blocked.
  const std::string child = ZOBAL_SIGNAL_CHILD;
  const Variable path{"PATH", child.substr(0, child.rfind('/'))};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldHangup {};
  sigaction(SIGHUP, &ignore, &oldHangup);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &usr1, &before);

  driver::ToolchainCommand command;
  command.arguments = {child.substr(child.rfind('/') + 1)};
  const driver::ToolchainOutcome outcome = process::runCommand(command);
  sigset_t after;
  sigprocmask(SIG_SETMASK, &before, &after);
  sigaction(SIGHUP, &oldHangup, nullptr);

  EXPECT_EQ(outcome.output,
            "INT default unblocked\nTERM default unblocked\n"
            "HUP ignored unblocked\nQUIT default unblocked\n"
            "TSTP default unblocked\nCHLD default unblocked\n"
            "USR1 default blocked\nown group yes\n");
  // And zobal's own mask is as it was once the command is done.
  for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGTSTP, SIGCHLD}) {
    EXPECT_EQ(sigismember(&after, signal), 0) << signal;
  }
  EXPECT_EQ(sigismember(&after, SIGUSR1), 1);
}

// The script travels as one argument, so sh alone interprets it. PATH must lead to sh when the
// command starts.
driver::ToolchainCommand shell(const std::string& script) {
  driver::ToolchainCommand command;
  command.arguments = {"sh", "-c", script};
  return command;
}

TEST(ProcessSet, RunAnswersItsOwnCommandAndKeepsWhatEndedBefore) {
  const Variable path{"PATH", "/usr/bin:/bin"};
  process::ProcessSet set;
  const driver::Ticket early = set.start(shell("echo early"));
  const driver::ToolchainOutcome own = set.run(shell("sleep 0.3; echo own"));
  EXPECT_EQ(own.output, "own\n");
  const auto [ticket, outcome] = set.wait();
  EXPECT_EQ(ticket, early);
  EXPECT_EQ(outcome.output, "early\n");
}

TEST(ProcessSet, OneInterruptionReachesEveryChildThenEndsZobalByIt) {
  // Three children that would run for 30 s, one of them stopped (as at the
  // terminal); one SIGINT must end all three, then this process by SIGINT.
  const Variable path{"PATH", "/usr/bin:/bin"};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        process::ProcessSet set;
        set.start(shell("exec sleep 30"));
        set.start(shell("kill -STOP $$; exec sleep 30"));
        set.start(shell("exec sleep 30 >/dev/null"));
        std::this_thread::sleep_for(std::chrono::milliseconds{200});
        raise(SIGINT);  // pending until the set waits
        set.wait();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{10});
}

// The run's end (ProcessSet::finish, the host's last call): a signal still
// pending then is an interruption like any other, the console ended first,
// then this process by it; one that comes after it is dropped, and the
// process exits with the run's own status.
TEST(ProcessSet, ASignalPendingAtTheEndIsAnInterruptionOneAfterIsDropped) {
  const Variable path{"PATH", "/usr/bin:/bin"};
  const auto ended = [] { std::fputs("console ended\n", stderr); };
  EXPECT_EXIT(
      {
        process::ProcessSet set{
            process::ProcessOptions{.beforeExiting = ended}};
        set.run(shell("exit 0"));
        raise(SIGTERM);  // pending: the signals are blocked between waits
        set.finish();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "console ended");
  EXPECT_EXIT(
      {
        process::ProcessSet set{
            process::ProcessOptions{.beforeExiting = ended}};
        set.run(shell("exit 0"));
        set.finish();
        raise(SIGTERM);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), "^$");
}

}  // namespace
}  // namespace zobal::platform
