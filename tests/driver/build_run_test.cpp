#include "driver/build_run.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zobal::driver {
namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

/// Records every console write and command, in one log, so a test sees both
/// the bytes and what ran between them.
class RecordingHost final : public Host {
 public:
  PathStatus status = PathStatus::present;
  std::function<ToolchainOutcome(const ToolchainCommand&)> answer =
      [](const ToolchainCommand&) {
        ToolchainOutcome ok;
        ok.started = true;
        return ok;
      };

  std::map<std::string, std::string> variables;
  unsigned processors = 4;

  std::string console;
  std::string errors;
  std::vector<ToolchainCommand> commands;
  std::vector<std::string> queried;
  std::vector<std::string> log;

  void writeConsole(std::string_view text) override {
    console.append(text);
    log.emplace_back(text);
  }
  void writeError(std::string_view text) override { errors.append(text); }
  std::optional<std::string> environmentValue(std::string_view name) override {
    const auto found = variables.find(std::string{name});
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }
  unsigned usableProcessors() override { return processors; }
  PathStatus queryPath(const std::string& path) override {
    queried.push_back(path);
    return status;
  }
  ToolchainOutcome runToolchain(const ToolchainCommand& command) override {
    commands.push_back(command);
    std::string line = "$";
    for (const std::string& argument : command.arguments)
      line += " " + argument;
    log.push_back(line);
    return answer(command);
  }
};

ToolchainOutcome exited(int status, std::string output = {}) {
  ToolchainOutcome outcome;
  outcome.started = true;
  outcome.exitStatus = status;
  outcome.output = std::move(output);
  return outcome;
}

bool isBuild(const ToolchainCommand& command) {
  return command.arguments.size() > 1 && command.arguments[1] == "build";
}

std::vector<ToolchainCommand> expectedCommands(const std::string& source,
                                               const std::string& stem) {
  std::vector<ToolchainCommand> commands;
  for (const auto& [os, arch, suffix] : {std::tuple{"windows", "386", ".exe"},
                                         {"windows", "amd64", ".exe"},
                                         {"linux", "386", ""},
                                         {"linux", "amd64", ""}}) {
    const Environment environment{{"GOOS", os}, {"GOARCH", arch}};
    commands.push_back(
        {{"go", "env", "-w", std::string{"GOOS="} + os}, environment});
    commands.push_back(
        {{"go", "env", "-w", std::string{"GOARCH="} + arch}, environment});
    commands.push_back(
        {{"go", "build", "-o", stem + "-" + os + "-" + arch + suffix, source},
         environment});
  }
  return commands;
}

TEST(BuildRun, SuccessfulRunWritesSixLinesAndRunsTwelveCommands) {
  RecordingHost host;
  EXPECT_EQ(runProgram(host, {"zobal", "-p", "C:\\src\\hello.go"}), 0);
  EXPECT_EQ(host.console,
            "Dir: C:\\src\\\n"
            "File: hello.go\n"
            "1) Compiling windows-386 - (windows compiler)... Built "
            "C:\\src\\hello-windows-386.exe\n"
            "2) Compiling windows-amd64 - (windows compiler)... Built "
            "C:\\src\\hello-windows-amd64.exe\n"
            "3) Compiling linux-386 - (windows compiler)... Built "
            "C:\\src\\hello-linux-386\n"
            "4) Compiling linux-amd64 - (windows compiler)... Built "
            "C:\\src\\hello-linux-amd64\n");
  EXPECT_EQ(host.queried, std::vector<std::string>{"C:\\src\\hello.go"});
  EXPECT_EQ(host.commands,
            expectedCommands("C:\\src\\hello.go", "C:\\src\\hello"));
}

TEST(BuildRun, ProgressTextStandsOnTheConsoleWhileTheCommandsRun) {
  RecordingHost host;
  runBuilds(host, "a b/hello.go");
  const std::vector<std::string> firstTarget(host.log.begin() + 1,
                                             host.log.begin() + 7);
  EXPECT_EQ(firstTarget,
            (std::vector<std::string>{
                "1) Compiling windows-386 - ",
                "(windows compiler)... ",
                "$ go env -w GOOS=windows",
                "$ go env -w GOARCH=386",
                "$ go build -o a b/hello-windows-386.exe a b/hello.go",
                "Built a b/hello-windows-386.exe\n",
            }));
}

TEST(BuildRun, LineFeedsAreRemovedFromThePathFirst) {
  RecordingHost host;
  runBuilds(host, "C:\\a\n\nb.go\n");
  EXPECT_EQ(host.console.substr(0, 20), "Dir: C:\\\nFile: ab.go");
  EXPECT_EQ(host.queried, std::vector<std::string>{"C:\\ab.go"});
  EXPECT_EQ(host.commands, expectedCommands("C:\\ab.go", "C:\\ab"));
}

TEST(BuildRun, MissingOrEmptySourceStopsBeforeAnyCommand) {
  struct Row {
    std::string path, console;
  };
  const Row rows[] = {
      {"C:\\src\\gone.go",
       "Dir: C:\\src\\\nFile: gone.go\n[-] file does not exist!\n"},
      {"", "Dir: \nFile: \n[-] file does not exist!\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    RecordingHost host;
    host.status = PathStatus::missing;
    EXPECT_EQ(runBuilds(host, row.path), 1);
    EXPECT_EQ(host.console, row.console);
    EXPECT_TRUE(host.commands.empty());
  }
}

TEST(BuildRun, AnUnknownPathStatusLetsTheRunGoOn) {
  RecordingHost host;
  host.status = PathStatus::unknown;
  EXPECT_EQ(runBuilds(host, "locked/hello.go"), 0);
  EXPECT_EQ(host.commands.size(), 12u);
}

TEST(BuildRun, FailedBuildsAreReportedAndTheRunGoesOn) {
  RecordingHost host;
  int builds = 0;
  host.answer = [&](const ToolchainCommand& command) {
    if (!isBuild(command)) return exited(1, "go: stored settings clash\n");
    return ++builds == 2 ? exited(1,
                                  "# command-line-arguments\n"
                                  "./hello.go:3:1: syntax error\n")
                         : exited(0);
  };
  EXPECT_EQ(runBuilds(host, "hello.go"), 1);
  EXPECT_EQ(host.commands.size(), 12u);
  EXPECT_EQ(host.console,
            "Dir: \nFile: hello.go\n"
            "1) Compiling windows-386 - (windows compiler)... Built "
            "hello-windows-386.exe\n"
            "2) Compiling windows-amd64 - (windows compiler)... Failed "
            "(exit status 1)\n"
            "    # command-line-arguments\n"
            "    ./hello.go:3:1: syntax error\n"
            "3) Compiling linux-386 - (windows compiler)... Built "
            "hello-linux-386\n"
            "4) Compiling linux-amd64 - (windows compiler)... Built "
            "hello-linux-amd64\n");
}

TEST(BuildRun, MissingToolchainFailsEveryTarget) {
  RecordingHost host;
  host.answer = [](const ToolchainCommand&) {
    ToolchainOutcome outcome;
    outcome.startError = "executable file not found in PATH";
    return outcome;
  };
  EXPECT_EQ(runBuilds(host, "hello.go"), 1);
  EXPECT_EQ(host.commands.size(), 12u);
  EXPECT_EQ(host.console,
            "Dir: \nFile: hello.go\n"
            "1) Compiling windows-386 - (windows compiler)... Failed (go could "
            "not be started: executable file not found in PATH)\n"
            "2) Compiling windows-amd64 - (windows compiler)... Failed (go "
            "could not be started: executable file not found in PATH)\n"
            "3) Compiling linux-386 - (windows compiler)... Failed (go could "
            "not be started: executable file not found in PATH)\n"
            "4) Compiling linux-amd64 - (windows compiler)... Failed (go could "
            "not be started: executable file not found in PATH)\n");
}

TEST(BuildRun, SourceThatLooksLikeAFlagIsPassedAfterDoubleDash) {
  RecordingHost host;
  runBuilds(host, "-toolexec=x");
  ASSERT_EQ(host.commands.size(), 12u);
  EXPECT_EQ(host.commands[2].arguments,
            (std::vector<std::string>{"go", "build", "-o",
                                      "-toolexec=x-windows-386.exe", "--",
                                      "-toolexec=x"}));
  EXPECT_EQ(host.commands[0].arguments,
            (std::vector<std::string>{"go", "env", "-w", "GOOS=windows"}));
}

TEST(FailureReport, ShowsTwentyLinesAndCountsTheRest) {
  std::string output;
  for (int i = 1; i <= 23; ++i) output += "line " + std::to_string(i) + "\n";
  ToolchainOutcome outcome = exited(2, output);
  std::string expected = "Failed (exit status 2)\n";
  for (int i = 1; i <= 20; ++i) {
    expected += "    line " + std::to_string(i) + "\n";
  }
  expected += "    ... 3 more lines\n";
  EXPECT_EQ(failureReport(outcome), expected);

  outcome.output = "a\n\nno final line feed";
  EXPECT_EQ(failureReport(outcome),
            "Failed (exit status 2)\n    a\n    \n    no final line feed\n");

  ToolchainOutcome killed;
  killed.started = true;
  killed.signal = 9;
  EXPECT_EQ(failureReport(killed), "Failed (killed by signal 9)\n");
}

TEST(FailureReport, CutsLongLinesWithoutSplittingACharacter) {
  const std::string width(kReportedLineWidth, 'x');
  const std::string e = "\xc3\xa9";  // two bytes of UTF-8
  struct Case {
    const char* name;
    std::string line;
    std::string shown;
  };
  const std::vector<Case> cases{
      {"at the width", width, width},
      {"one byte over", width + "y", width + " ... (1 more byte)"},
      {"32 KiB", std::string(32 * 1024, 'z'),
       std::string(kReportedLineWidth, 'z') + " ... (32256 more bytes)"},
      {"character across the cut", width.substr(1) + e + "tail",
       width.substr(1) + " ... (6 more bytes)"},
      {"character ending at the cut", width.substr(2) + e + "tail",
       width.substr(2) + e + " ... (4 more bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureReport(exited(1, c.line + "\nnext\n")),
              "Failed (exit status 1)\n    " + c.shown + "\n    next\n");
  }
}

}  // namespace
}  // namespace zobal::driver
