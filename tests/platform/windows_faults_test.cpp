// The Windows process set where the system does not do what is usual: a
// job whose messages never come, a pipe that cannot be read, a broken
// output.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host_windows.hpp"
#include "process/lifecycle.hpp"
#include "process/process_set.hpp"
#include "support/run_child.hpp"
#include "support/test_child_path.hpp"
#include "support/variable.hpp"

namespace zobal::platform {
namespace {

namespace fs = std::filesystem;

using testing::kChildDir;
using testing::kChildName;

using testing::childCommand;
using testing::Variable;

/// PATH set to the child's folder for one test, and restored.
struct ChildOnPath : Variable {
  ChildOnPath() : Variable{"PATH", kChildDir} {}
};

using Milliseconds = std::chrono::milliseconds;

Milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<Milliseconds>(
      std::chrono::steady_clock::now() - start);
}

/// Runs `run` on a thread of its own; a run that outlasts `limit` would
/// wait for ever, so the test fails and this process ends, as the thread
/// cannot be taken back.
template <typename Run>
void within(Milliseconds limit, Run run) {
  std::future<void> done = std::async(std::launch::async, std::move(run));
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting after " << limit.count() << " ms";
    std::fflush(stdout);
    std::_Exit(1);
  }
  done.get();
}

// A child in a job is done from its process handle's exit; the job's
// messages only add its emptying. Windows does not promise to deliver them
// (JOBOBJECT_ASSOCIATE_COMPLETION_PORT, Remarks: "delivery to the
// completion port is not guaranteed"): with none at all (the job made
// without its port), each child is still done within kAfterExit of its
// exit, with its status and output. A seam test: no system here loses the
// messages on its own.
TEST(WindowsFaults, AJobWhoseMessagesNeverComeHoldsNoChildPastTheBound) {
  const ChildOnPath path;
  process::ProcessOptions options;
  options.jobMessages = false;
  process::ProcessSet set{std::move(options)};
  constexpr Milliseconds kSleep{300};
  // Room for wine's slow starts; a lost exit would wait for ever.
  constexpr Milliseconds kSlack{3000};
  within(Milliseconds{30000}, [&] {
    const auto start = std::chrono::steady_clock::now();
    const driver::ToolchainOutcome slept =
        set.run(childCommand({"sleep", std::to_string(kSleep.count())}));
    EXPECT_TRUE(slept.succeeded());
    EXPECT_LT(since(start), kSleep + process::kAfterExit + kSlack);
    const driver::ToolchainOutcome printed =
        set.run(childCommand({"args", "x"}));
    EXPECT_EQ(printed.output, "1:x\r\n");
    const driver::Ticket a = set.start(childCommand({"exit", "3"}));
    const driver::Ticket b = set.start(childCommand({"exit", "4"}));
    for (int i = 0; i < 2; ++i) {
      const auto [ticket, outcome] = set.wait();
      EXPECT_EQ(outcome.exitStatus, ticket == a ? 3 : 4);
      EXPECT_TRUE(ticket == a || ticket == b);
    }
  });
}

// A pipe that cannot be read from the start is closed at once, and the
// lifecycle told: the child is done at its exit, not kAfterExit after it.
// A seam test: no system here refuses the first read on its own. Each
// figure is the fastest of three runs, the start and the exit alone,
// however slow wine's starts are at times; and the same child with its
// pipe read is the measure, as under an emulator (wine for arm64 in qemu)
// a start and an exit alone can take kAfterExit.
TEST(WindowsFaults, APipeThatCannotBeReadAtStartHoldsNoChildPastItsExit) {
  const ChildOnPath path;
  const auto fastestRun = [](bool pipeReads) {
    process::ProcessOptions options;
    options.pipeReads = pipeReads;
    process::ProcessSet set{std::move(options)};
    Milliseconds fastest = Milliseconds::max();
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const driver::ToolchainOutcome outcome =
          set.run(childCommand({"exit", "3"}));
      fastest = std::min(fastest, since(start));
      EXPECT_EQ(outcome.exitStatus, 3);
      EXPECT_EQ(outcome.output, "");
    }
    return fastest;
  };
  within(Milliseconds{60000}, [&] {
    const Milliseconds read = fastestRun(true);
    const Milliseconds unread = fastestRun(false);
    EXPECT_LT(unread, read + process::kAfterExit / 2)
        << "with its pipe read: " << read.count() << " ms";
  });
}

// A broken standard output ends the run: each running child, with its job
// or (the job refused) without one, is ended by TerminateJobObject or
// TerminateProcess, and zobal exits with 1, well before the child would
// have ended by itself. The child has run 2.5 s first, so that it is not
// taken for one that may have missed an interruption (which is ended 2 s
// after the interruption anyway).
TEST(WindowsFaultsDeathTest, ABrokenOutputEndsEachChildJobOrNot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool jobs : {true, false}) {
    SCOPED_TRACE(jobs ? "in its job" : "without a job");
    EXPECT_EXIT(
        {
          const ChildOnPath path;
          auto broken = std::chrono::steady_clock::now();
          process::ProcessOptions options;
          options.jobs = jobs;
          options.beforeExiting = [&broken] {
            // The child sleeps a minute; ended, it is done at once.
            std::fprintf(stderr, since(broken) < Milliseconds{20000}
                                     ? "ended in time\n"
                                     : "ended late\n");
          };
          process::ProcessSet set{std::move(options)};
          set.start(childCommand({"sleep", "60000"}));
          std::this_thread::sleep_for(Milliseconds{2500});
          broken = std::chrono::steady_clock::now();
          set.outputBroken();
        },
        ::testing::ExitedWithCode(1), "ended in time");
  }
}

}  // namespace
}  // namespace zobal::platform
