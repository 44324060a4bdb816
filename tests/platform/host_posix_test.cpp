// The POSIX process runner and file status query against real children.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.hpp"
#include "process/process_set.hpp"
#include "support/run_program.hpp"

namespace zobal::platform {
namespace {

const std::string kChild = ZOBAL_TEST_CHILD;
const std::string kChildName = kChild.substr(kChild.rfind('/') + 1);
const std::string kChildDir = kChild.substr(0, kChild.rfind('/'));

/// Puts `searchPath` in PATH for one test.
class SearchPath {
 public:
  explicit SearchPath(const std::string& searchPath) {
    const char* old = std::getenv("PATH");
    if (old != nullptr) old_ = old;
    setenv("PATH", searchPath.c_str(), 1);
  }
  ~SearchPath() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

driver::ToolchainOutcome runChild(std::vector<std::string> arguments,
                                  driver::ToolchainCommand command = {}) {
  arguments.insert(arguments.begin(), kChildName);
  command.arguments = std::move(arguments);
  return runCommand(command);
}

TEST(RunCommand, ArgumentsArriveIntactAndStdinIsEmpty) {
  const SearchPath path{kChildDir};
  const driver::ToolchainOutcome args =
      runChild({"args", "a b", "say \"hi\"", "$(rm -rf x); `id` | & *", "",
                "trailing\\", "tab\there"});
  EXPECT_TRUE(args.succeeded());
  EXPECT_EQ(
      args.output,
      "3:a b\n8:say \"hi\"\n23:$(rm -rf x); `id` | & *\n0:\n9:trailing\\\n"
      "8:tab\there\n");

  const driver::ToolchainOutcome input = runChild({"stdin"});
  EXPECT_EQ(input.output, "stdin 0 bytes\n");
}

TEST(RunCommand, SetsTheCommandsVariablesAndInheritsTheRest) {
  const SearchPath path{kChildDir};
  setenv("GOOS", "js", 1);
  setenv("ZOBAL_TEST_KEPT", "kept value", 1);
  driver::ToolchainCommand command;
  command.environment = {{"GOOS", "windows"}, {"GOARCH", "386"}};
  const driver::ToolchainOutcome outcome =
      runChild({"env", "GOOS", "GOARCH", "ZOBAL_TEST_KEPT"}, command);
  unsetenv("GOOS");
  unsetenv("ZOBAL_TEST_KEPT");
  EXPECT_EQ(outcome.output,
            "GOOS=windows\nGOARCH=386\nZOBAL_TEST_KEPT=kept value\n");
}

TEST(RunCommand, TellsExitStatusSignalAndFailureToStartApart) {
  const SearchPath path{kChildDir};
  const driver::ToolchainOutcome exited = runChild({"exit", "7"});
  EXPECT_TRUE(exited.started);
  EXPECT_EQ(exited.exitStatus, 7);
  EXPECT_EQ(exited.signal, 0);
  EXPECT_FALSE(exited.succeeded());

  const driver::ToolchainOutcome killed = runChild({"signal"});
  EXPECT_TRUE(killed.started);
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_FALSE(killed.succeeded());

  driver::ToolchainCommand missing;
  missing.arguments = {"zobal-no-such-program"};
  const driver::ToolchainOutcome notFound = runCommand(missing);
  EXPECT_FALSE(notFound.started);
  EXPECT_EQ(notFound.startError, "executable file not found in PATH");
}

TEST(RunCommand, AFloodOnBothStreamsNeitherBlocksNorGrows) {
  const SearchPath path{kChildDir};
  const driver::ToolchainOutcome outcome = runChild({"flood", "40", "3"});
  EXPECT_EQ(outcome.exitStatus, 3);
  const std::string marker = "\n... omitting " +
                             std::to_string(40 * 1024 * 1024 + 5 - 64 * 1024) +
                             " bytes ...\n";
  EXPECT_EQ(outcome.output.size(), 64 * 1024 + marker.size());
  EXPECT_NE(outcome.output.find(marker), std::string::npos);
  EXPECT_EQ(outcome.output.substr(outcome.output.size() - 6), "xdone\n");
}

TEST(RunCommand, EndsWithTheChildNotWithWhatItLeftHoldingThePipe) {
  // The child ends at once; what it leaves would hold the pipe for 30 s.
  const SearchPath path{"/usr/bin:/bin"};
  driver::ToolchainCommand command;
  command.arguments = {"sh", "-c", "echo $$; sleep 30 & echo $!; exit 3"};
  const auto start = std::chrono::steady_clock::now();
  const driver::ToolchainOutcome outcome = runCommand(command);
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
  const SearchPath path{asFolder + ":" + notExecutable + ":" + kChildDir};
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
  const SearchPath path{folder};
  const driver::ToolchainOutcome outcome = runChild({"exit", "0"});
  EXPECT_FALSE(outcome.started);
  EXPECT_EQ(outcome.startError, program + ": Exec format error");
  EXPECT_EQ(outcome.exitStatus, 0);

  // The next command starts as usual: the failed child left nothing behind.
  const SearchPath good{kChildDir};
  EXPECT_TRUE(runChild({"exit", "0"}).succeeded());
}

TEST(RunCommand, TheChildGetsTheSignalStateZobalWasStartedWith) {
  // Its own process group; the signals zobal catches at their default and
  // unblocked; an ignored SIGHUP still ignored, as under nohup; a signal
  // blocked by whoever started zobal still blocked.
  const std::string child = ZOBAL_SIGNAL_CHILD;
  const SearchPath path{child.substr(0, child.rfind('/'))};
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
  const driver::ToolchainOutcome outcome = runCommand(command);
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

driver::ToolchainCommand shell(const std::string& script) {
  driver::ToolchainCommand command;
  command.arguments = {"sh", "-c", script};
  return command;
}

TEST(ProcessSet, ChildrenOverlapAndTheFirstDoneComesFirst) {
  const SearchPath path{"/usr/bin:/bin"};
  ProcessSet set;
  const auto start = std::chrono::steady_clock::now();
  const driver::Ticket slow = set.start(shell("sleep 2; echo slow; exit 4"));
  const driver::Ticket late = set.start(shell("sleep 1; echo late"));
  const driver::Ticket fast = set.start(shell("echo fast"));
  const driver::Ticket missing =
      set.start(driver::ToolchainCommand{{"zobal-no-such-program"}, {}});
  std::vector<driver::Ticket> order;
  std::map<driver::Ticket, driver::ToolchainOutcome> outcomes;
  for (int i = 0; i < 4; ++i) {
    auto [ticket, outcome] = set.wait();
    order.push_back(ticket);
    outcomes[ticket] = std::move(outcome);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(order, (std::vector<driver::Ticket>{missing, fast, late, slow}));
  EXPECT_EQ(outcomes[fast].output, "fast\n");
  EXPECT_EQ(outcomes[late].output, "late\n");
  EXPECT_EQ(outcomes[slow].output, "slow\n");
  EXPECT_EQ(outcomes[slow].exitStatus, 4);
  EXPECT_EQ(outcomes[missing].startError, "executable file not found in PATH");
  // Together, not one after another (3 s); the rest leaves time for slow
  // starts (under qemu, or a loaded machine).
  EXPECT_LT(took, std::chrono::milliseconds{2700});
}

TEST(ProcessSet, RunAnswersItsOwnCommandAndKeepsWhatEndedBefore) {
  const SearchPath path{"/usr/bin:/bin"};
  ProcessSet set;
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
  const SearchPath path{"/usr/bin:/bin"};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        ProcessSet set;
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

TEST(QueryPath, OnlyAMissingPathIsMissing) {
  const testing::TempDir scratch;
  const std::string& folder = scratch.path();
  const std::string file = folder + "/hello.go";
  std::ofstream{file} << "package main\n";
  const auto host = makeHost();
  struct Row {
    std::string path;
    driver::PathStatus status;
  };
  const Row rows[] = {
      {file, driver::PathStatus::present},
      {folder, driver::PathStatus::present},
      {folder + "/gone.go", driver::PathStatus::missing},
      {file + "/inside.go", driver::PathStatus::missing},
      {"", driver::PathStatus::missing},
      {std::string(5000, 'a'), driver::PathStatus::unknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.substr(0, 80));
    EXPECT_EQ(host->queryPath(row.path), row.status);
  }
}

}  // namespace
}  // namespace zobal::platform
