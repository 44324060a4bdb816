// The process set and the file status query against real children, the
// same tests on every host; what differs between hosts stands in kHost.
#include "process/process_set.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.hpp"
#include "process/output_capture.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/host_windows.hpp"
#else
#include <sys/resource.h>
#endif

#include "support/run_child.hpp"
#include "support/start_errors.hpp"
#include "support/test_child_path.hpp"
#include "support/variable.hpp"

namespace zobal::process {
namespace {

namespace fs = std::filesystem;

/// What a host's children and file names look like.
struct HostValues {
  /// How the test child's C runtime ends a line of text.
  std::string lineEnd;
  /// How the child's "signal" (raise(SIGTERM)) ends: by the signal on
  /// POSIX; with the C runtime's exit status 3 on Windows, which has none.
  int signalExitStatus;
  int signalNumber;
  /// MiB of the flood: under wine pipes are slow, and 8 MiB is already far
  /// beyond both the pipe's buffer and the kept bytes.
  int floodMebibytes;
  /// The sleep of the overlapping children: wine starts them slowly.
  std::chrono::milliseconds sleepUnit;
  /// Between a folder and a name in it.
  std::string separator;
  /// Variables set in this process before a command sets them: on Windows
  /// in another case, which a copy that kept case would leave in place.
  std::vector<std::pair<std::string, std::string>> shadowing;
};

#ifdef _WIN32
const HostValues kHost{"\r\n",
                       3,
                       0,
                       8,
                       std::chrono::milliseconds{5000},
                       "\\",
                       {{"goos", "js"}, {"GoArch", "wasm"}}};
#else
const HostValues kHost{"\n",
                       0,
                       SIGTERM,
                       40,
                       std::chrono::milliseconds{1000},
                       "/",
                       {{"GOOS", "js"}, {"GOARCH", "wasm"}}};
#endif

/// The child's folder and its name without an extension, the form a
/// toolchain command names its program by.
using testing::kChildDir;
using testing::kChildName;
using testing::utf8;

using testing::childCommand;
using testing::runChild;
using testing::Variable;

/// A new empty folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() : path_(freshName()) { fs::create_directories(path_); }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  static fs::path freshName() {
    static int counter = 0;
    return fs::temp_directory_path() /
           ("zobal-test-" +
            std::to_string(
                std::chrono::steady_clock::now().time_since_epoch().count()) +
            "-" + std::to_string(counter++));
  }

  fs::path path_;
};

TEST(RunCommand, ArgumentsArriveIntactAndStdinIsEmpty) {
  const Variable path{"PATH", kChildDir};
  // What a shell, cmd.exe or the Windows command line's quoting would
  // change: spaces, quotes, backslashes before quotes and at the end.
  const std::vector<std::string> arguments{"a b",
                                           R"(say "hi")",
                                           "",
                                           R"(trailing\)",
                                           R"(C:\my app\)",
                                           R"(a\\"b c)",
                                           R"("")",
                                           "tab\there",
                                           R"(\"\)",
                                           R"(\\server\share\ x)",
                                           "$(rm -rf x); `id` | & *",
                                           "$(x) & | < > ^ %PATH% !x!",
                                           R"(two\\ \\)"};
  std::vector<std::string> childArguments{"args"};
  childArguments.insert(childArguments.end(), arguments.begin(),
                        arguments.end());
  const driver::ToolchainOutcome args = runChild(childArguments);
  EXPECT_TRUE(args.succeeded()) << args.startError;
  std::string printed;
  for (const std::string& argument : arguments) {
    printed += std::to_string(argument.size()) + ":" + argument + kHost.lineEnd;
  }
  EXPECT_EQ(args.output, printed);

  const driver::ToolchainOutcome input = runChild({"stdin"});
  EXPECT_EQ(input.output, "stdin 0 bytes" + kHost.lineEnd);
}

TEST(RunCommand, SetsTheCommandsVariablesAndInheritsTheRest) {
  const Variable path{"PATH", kChildDir};
  std::vector<std::unique_ptr<Variable>> shadowing;
  for (const auto& [name, value] : kHost.shadowing) {
    shadowing.push_back(std::make_unique<Variable>(name, value));
  }
  const Variable kept{"ZOBAL_TEST_KEPT", "kept value"};
  driver::ToolchainCommand command;
  command.environment = {{"GOOS", "windows"}, {"GOARCH", "386"}};
  const driver::ToolchainOutcome outcome =
      runChild({"env", "GOOS", "GOARCH", "ZOBAL_TEST_KEPT"}, command);
  const std::string& end = kHost.lineEnd;
  EXPECT_EQ(outcome.output, "GOOS=windows" + end + "GOARCH=386" + end +
                                "ZOBAL_TEST_KEPT=kept value" + end);
}

TEST(RunCommand, TellsExitStatusSignalAndFailureToStartApart) {
  const Variable path{"PATH", kChildDir};
  const driver::ToolchainOutcome exited = runChild({"exit", "7"});
  EXPECT_TRUE(exited.started);
  EXPECT_EQ(exited.exitStatus, 7);
  EXPECT_EQ(exited.signal, 0);
  EXPECT_FALSE(exited.succeeded());

  const driver::ToolchainOutcome killed = runChild({"signal"});
  EXPECT_TRUE(killed.started);
  EXPECT_EQ(killed.exitStatus, kHost.signalExitStatus);
  EXPECT_EQ(killed.signal, kHost.signalNumber);
  EXPECT_FALSE(killed.succeeded());

  driver::ToolchainCommand missing;
  missing.arguments = {"zobal-no-such-program"};
  const driver::ToolchainOutcome notFound = runCommand(missing);
  EXPECT_FALSE(notFound.started);
  EXPECT_EQ(notFound.startError, testing::kNotFoundInPath);
}

TEST(RunCommand, AFloodOnBothStreamsNeitherBlocksNorGrows) {
  const Variable path{"PATH", kChildDir};
  const driver::ToolchainOutcome outcome =
      runChild({"flood", std::to_string(kHost.floodMebibytes), "3"});
  EXPECT_EQ(outcome.exitStatus, 3);
  const std::string last = "done" + kHost.lineEnd;
  const std::size_t written =
      static_cast<std::size_t>(kHost.floodMebibytes) * 1024 * 1024 +
      last.size();
  const std::string marker =
      "\n... omitting " + std::to_string(written - OutputCapture::kKeptBytes) +
      " bytes ...\n";
  EXPECT_EQ(outcome.output.size(), OutputCapture::kKeptBytes + marker.size());
  EXPECT_NE(outcome.output.find(marker), std::string::npos);
  EXPECT_TRUE(outcome.output.ends_with("x" + last));
}

// Several children of one set at once; the first done comes first, each
// with its own outcome. One after the other, the two that sleep would take
// three units at the least, so a run shorter than that shows they
// overlapped, however slow the starts are.
TEST(ProcessSet, ChildrenOverlapAndTheFirstDoneComesFirst) {
  const Variable path{"PATH", kChildDir};
  const auto unit = kHost.sleepUnit;
  ProcessSet set;
  const auto start = std::chrono::steady_clock::now();
  const driver::Ticket slow = set.start(
      childCommand({"sleep", std::to_string((2 * unit).count()), "4"}));
  const driver::Ticket late =
      set.start(childCommand({"sleep", std::to_string(unit.count()), "5"}));
  const driver::Ticket fast = set.start(childCommand({"args", "fast"}));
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
  EXPECT_EQ(outcomes[fast].output, "4:fast" + kHost.lineEnd);
  EXPECT_EQ(outcomes[late].exitStatus, 5);
  EXPECT_EQ(outcomes[slow].exitStatus, 4);
  EXPECT_EQ(outcomes[missing].startError, testing::kNotFoundInPath);
  EXPECT_LT(took, 3 * unit);
}

#ifndef _WIN32
// The descriptor limit lowered under running children, as prlimit(1)
// lowers it from outside: the wait then watches more pipes than the limit
// lets ppoll take (EINVAL). Every child is still seen to its own end.
TEST(ProcessSet, ADescriptorLimitLoweredUnderRunningChildrenEndsNone) {
  const Variable path{"PATH", kChildDir};
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  ProcessSet set;
  std::map<driver::Ticket, int> statuses;
  for (int status = 3; status < 7; ++status) {
    statuses[set.start(
        childCommand({"sleep", "300", std::to_string(status)}))] = status;
  }
  rlimit lowered = old;
  lowered.rlim_cur = 2;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<driver::ToolchainOutcome> outcomes;
  std::vector<int> expected;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    auto [ticket, outcome] = set.wait();
    expected.push_back(statuses[ticket]);
    outcomes.push_back(std::move(outcome));
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(outcomes[i].signal, 0);
    EXPECT_EQ(outcomes[i].exitStatus, expected[i]);
    EXPECT_EQ(outcomes[i].output, "");
  }
}
#endif

TEST(QueryPath, OnlyAMissingPathIsMissingAndARegularFileIsAFile) {
  const TempDir scratch;
  // A name that is not ASCII, and a space.
  const fs::path folder = scratch.path() / u8"Zo\u00eb app";
  fs::create_directories(folder);
  // A folder named like a Go file is still a folder.
  fs::create_directories(folder / "mixed.go");
  const std::string dir = utf8(folder);
  const std::string& sep = kHost.separator;
  std::ofstream{folder / "hello.go"} << "package main\n";
  // Over MAX_PATH, so queried on Windows in the extended-length form. Wine
  // has no such limit, so there this shows that form works, not that the
  // limit is lifted.
  fs::path deep = folder;
  while (deep.native().size() < 300) deep /= "deep folder";
  fs::create_directories(deep);
  std::ofstream{deep / "hello.go"} << "package main\n";
  const std::string deepDir = utf8(deep);
  struct Row {
    std::string path;
    driver::PathStatus status;
  };
  std::vector<Row> rows = {
      {dir + sep + "hello.go", driver::PathStatus::file},
      {dir, driver::PathStatus::other},
      {dir + sep, driver::PathStatus::other},
      {dir + sep + "mixed.go", driver::PathStatus::other},
      {dir + sep + "gone.go", driver::PathStatus::missing},
      {dir + sep + "gone" + sep + "hello.go", driver::PathStatus::missing},
      {deepDir + sep + "hello.go", driver::PathStatus::file},
      {deepDir + sep + ".." + sep + "deep folder" + sep + "hello.go",
       driver::PathStatus::file},
      {deepDir + sep + "gone.go", driver::PathStatus::missing},
      {"", driver::PathStatus::missing},
  };
#ifdef _WIN32
  rows.push_back({dir + "/hello.go", driver::PathStatus::file});
  rows.push_back({deepDir + "/hello.go", driver::PathStatus::file});
  // A name Windows does not allow.
  rows.push_back({dir + "\\a<b?.go", driver::PathStatus::unknown});
#else
  rows.push_back({dir + "/hello.go/inside.go", driver::PathStatus::missing});
  // A name longer than the system takes.
  rows.push_back({std::string(5000, 'a'), driver::PathStatus::unknown});
#endif
  const auto host = platform::makeHost();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.substr(0, 400));
    EXPECT_EQ(host->queryPath(row.path), row.status);
  }
}

}  // namespace
}  // namespace zobal::process
