/*
 * Checks how runBuilds and runProgram print, order and report the cross-builds, by handing them a
 * RecordingHost in place of a real system. The host answers each command from a test's `answer`
 * function and keeps what was written, queried, started and ended, so a test can compare both the
 * bytes and their order. Helpers such as expectedCommands, consoleFor and closingLine rebuild the
 * expected results from buildTargets, while a few tests spell the text out literally. With
 * `endOrder` set the host also lets builds overlap and end in a chosen order, and one-job runs
 * serve as the reference for those. The remaining tests cover readJobsRequest, automaticJobs, the
 * ZOBAL_TARGETS list, the interruption note and failureReport. Each run needs a fresh host,
 * because its records accumulate.
 */
#include "driver/build_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/jobs.hpp"
#include "driver/targets.hpp"

namespace zobal::driver {
namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

/// A run's commands: two settings (GOOS, GOARCH) per target, then a build
/// per target.
constexpr std::size_t kTargets = buildTargets.size();
constexpr std::size_t kCommands = 3 * kTargets;
/// Jobs enough to run every build at once.
constexpr auto kAllJobs = static_cast<unsigned>(kTargets);

// Puts a space before each argument, the first included, so callers glue an event word straight
// on: "$" gives "$ go env -w GOOS=linux" and "start" gives "start go build ...". Nothing is
// quoted, so a path with a space reads as two words in the log; compare `commands` where argument
// borders matter.
std::string joined(const ToolchainCommand& command) {
  std::string line;
  for (const std::string& argument : command.arguments) line += " " + argument;
  return line;
}

/// Records every console write and command, in one log, so a test sees both
/// the bytes and what ran between them. Started commands run to their end
/// at once, unless `endOrder` is set: then they run until waitToolchain
/// ends the first one it names (counting started commands from 0) that is
/// still running.
class RecordingHost final : public Host {
 public:
  /// What queryPath says of the first path it is asked about, the source;
  /// of any later one, a file when `files` holds it, else missing.
  PathStatus status = PathStatus::file;
  // Decides the outcome of settings and builds alike, so a replacement that should fail just one
  // kind must ask isBuild. An outcome whose `started` stays unset is reported as go not having
  // been started, which is why even the plain success sets it.
  std::function<ToolchainOutcome(const ToolchainCommand&)> answer =
      [](const ToolchainCommand&) {
        ToolchainOutcome ok;
        ok.started = true;
        return ok;
      };

  // A name missing here reads as unset, while a name mapped to "" reads as set but empty; the jobs
  // and targets tests exercise both.
  std::map<std::string, std::string> variables;
  unsigned processors = 4;
  // Counted so that a test can show that the processor number is asked for with "auto" and not
  // with a plain number.
  unsigned processorQueries = 0;
  // Has three states. Unset, starts and waits go to the base Host and nothing overlaps. Set but
  // empty, as after emplace(), builds overlap and the longest-running one ends first. With numbers
  // in it, those are preferred in their order and the longest-running build is the fallback.
  std::optional<std::vector<std::size_t>> endOrder;
  // Positions in `started_`, not tickets, oldest start first, so front() is the build that has run
  // longest.
  std::vector<std::size_t> running;
  // Stays 0 unless `endOrder` is set and a build goes through startToolchain, so "greater than 0"
  // tells that the run took the overlapping path, and the exact value tells how many builds stood
  // side by side.
  std::size_t mostRunning = 0;

  /// What readFileStart finds; removeFile takes a file out of it, unless
  /// `removable` is false.
  std::map<std::string, std::string> files;
  // When false, removeFile reports failure and leaves `files` as it was, which brings out the
  // message about an archive that stays.
  bool removable = true;

  // Console text run together; `log` holds the same writes as separate entries, so it also shows
  // where one write stopped and what ran before the next.
  std::string console;
  std::string errors;
  bool lost = false;  // what outputLost says
  /// The interruption note when each command began.
  std::vector<std::string> notes;
  // Grows in step with `notes`, in the order the commands began: notes[i] was taken as commands[i]
  // began. This holds for commands run to their end and for started ones.
  std::vector<ToolchainCommand> commands;
  std::vector<std::string> queried;
  // Entries are told apart by how they begin: "$" for a command run to its end, "start" and "end"
  // for an overlapping build, "rm" for a removal, and anything else is a console write. Error text
  // is not logged here, so its place among the commands can't be checked.
  std::vector<std::string> log;

  void writeConsole(std::string_view text) override {
    console.append(text);
    log.emplace_back(text);
  }
  void writeError(std::string_view text) override { errors.append(text); }
  bool outputLost() const override { return lost; }
  std::optional<std::string> environmentValue(std::string_view name) override {
    const auto found = variables.find(std::string{name});
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }
  unsigned usableProcessors() override {
    ++processorQueries;
    return processors;
  }
  // Goes by the number of queries, not by the path: the first query gets `status` whatever it
  // names. A second run on the same host would have its source looked up in `files` instead, so
  // each run needs its own host.
  PathStatus queryPath(const std::string& path) override {
    queried.push_back(path);
    if (queried.size() == 1) return status;
    return files.count(path) == 1 ? PathStatus::file : PathStatus::missing;
  }
  // Gives "" for a path not in `files`. Most tests put no outputs there, so a successful build's
  // output reads as empty, which the run does not take for an archive and reports as built.
  std::string readFileStart(const std::string& path,
                            std::size_t count) override {
    const auto found = files.find(path);
    return found == files.end() ? "" : found->second.substr(0, count);
  }
  // Logs the attempt before deciding, so the log shows refused removals too. The result is true
  // just when the file was there and has been taken out.
  bool removeFile(const std::string& path) override {
    log.push_back("rm " + path);
    return removable && files.erase(path) == 1;
  }
  // Settings come this way, and so do builds that don't overlap. The check fails a run that stores
  // a setting or runs a build to its end while started builds are still going. The note is taken
  // before `answer` is asked, so it shows what an interruption during the command would report.
  ToolchainOutcome runToolchain(const ToolchainCommand& command) override {
    EXPECT_TRUE(running.empty()) << "ran beside a started command";
    commands.push_back(command);
    notes.push_back(storedSettings().interruptionNote());
    log.push_back("$" + joined(command));
    return answer(command);
  }
  // Without `endOrder` the base class takes over and runs the command to its end, so the command
  // is then recorded by runToolchain and no "start" entry appears. With it, the command is merely
  // noted here; its outcome is asked for when waitToolchain ends it.
  Ticket startToolchain(const ToolchainCommand& command) override {
    if (!endOrder) return Host::startToolchain(command);
    log.push_back("start" + joined(command));
    // Must come before the command is added to `started_`: the size is still the position the
    // command is about to take. After the addition the ticket subtracts 1 for the same reason, so
    // the first build is position 0 and ticket 70.
    running.push_back(started_.size());
    mostRunning = std::max(mostRunning, running.size());
    started_.push_back(command);
    commands.push_back(command);
    notes.push_back(storedSettings().interruptionNote());
    // Tickets are the host's own numbers, not positions.
    return kFirstTicket + started_.size() - 1;
  }
  // Searches `endOrder` from its start on each call, passing over numbers that have ended or have
  // not started yet. With two jobs and the order 2, 0, 3, 1, builds 0 and 1 run first, so 0 ends;
  // then 2 has started and ends, then 3, then 1. `answer` is called here, so an answer that counts
  // its calls counts ends, not starts.
  std::pair<Ticket, ToolchainOutcome> waitToolchain() override {
    if (!endOrder) return Host::waitToolchain();
    EXPECT_FALSE(running.empty()) << "waited with nothing running";
    std::size_t which = running.front();
    for (const std::size_t named : *endOrder) {
      if (std::find(running.begin(), running.end(), named) != running.end()) {
        which = named;
        break;
      }
    }
    running.erase(std::find(running.begin(), running.end(), which));
    log.push_back("end" + joined(started_[which]));
    return {kFirstTicket + which, answer(started_[which])};
  }

 private:
  // Not 0, so a run that mistook a ticket for a position in its own list of builds would not get
  // the right answer by chance.
  static constexpr Ticket kFirstTicket = 70;
  std::vector<ToolchainCommand> started_;
};

// An outcome of a command that did start; startError and signal keep their defaults. An outcome
// for a killed build is made from this by setting `signal` afterwards.
ToolchainOutcome exited(int status, std::string output = {}) {
  ToolchainOutcome outcome;
  outcome.started = true;
  outcome.exitStatus = status;
  outcome.output = std::move(output);
  return outcome;
}

// The commands are "go env -w ..." or "go build -o ...", so the second word tells them apart. The
// size check keeps the index valid for a shorter command.
bool isBuild(const ToolchainCommand& command) {
  return command.arguments.size() > 1 && command.arguments[1] == "build";
}

/// The output of `target` built from a source of stem `stem`: the stem, the
/// target's os and arch, and ".exe" for Windows.
std::string outputOf(const std::string& stem, const BuildTarget& target) {
  return stem + "-" + std::string{target.os()} + "-" +
         std::string{target.arch()} +
         std::string{executableSuffix(target.os())};
}

// The commands of a one-job run, in order: both settings and then the build, target by target.
// `stem` carries the folder and lacks ".go", as in "C:\src\hello" for "C:\src\hello.go". The three
// commands also carry the target's GOOS and GOARCH as their environment, besides what is stored.
// For more jobs, settingsFirst reorders this list.
std::vector<ToolchainCommand> expectedCommands(const std::string& source,
                                               const std::string& stem) {
  std::vector<ToolchainCommand> commands;
  for (const BuildTarget& target : buildTargets) {
    const std::string os{target.os()};
    const std::string arch{target.arch()};
    const Environment environment{{"GOOS", os}, {"GOARCH", arch}};
    commands.push_back({{"go", "env", "-w", "GOOS=" + os}, environment});
    commands.push_back({{"go", "env", "-w", "GOARCH=" + arch}, environment});
    commands.push_back(
        {{"go", "build", "-o", outputOf(stem, target), source}, environment});
  }
  return commands;
}

/// What a target's line ends with, given its position (from 0) and output.
using Report = std::function<std::string(std::size_t, const std::string&)>;

/// The console of a run on `dir` + `file` whose builds end as `report` says;
/// the outputs' stem is `file` less ".go".
std::string consoleFor(const std::string& dir, const std::string& file,
                       const Report& report) {
  // A name without ".go" is its own stem, so "lib" gives "lib-linux-386" and "mixed.go" gives
  // "mixed-linux-386".
  const std::string stem =
      file.ends_with(".go") ? file.substr(0, file.size() - 3) : file;
  std::string console = "Dir: " + dir + "\nFile: " + file + "\n";
  // Lines are numbered from 1 while `report` gets the position from 0, so a test that fails `i ==
  // 1` means the line "2)". The output passed on includes the folder, as the console shows it.
  for (std::size_t i = 0; i < kTargets; ++i) {
    console += std::to_string(i + 1) + ") Compiling " +
               std::string{buildTargets[i].label} +
               " - (windows compiler)... " +
               report(i, outputOf(dir + stem, buildTargets[i]));
  }
  return console;
}

// Shorthand for the source name used most here; `dir` must bring its own trailing separator, or be
// empty for a bare file name.
std::string consoleFor(const std::string& dir, const Report& report) {
  return consoleFor(dir, "hello.go", report);
}

/// The closing line after a run in which the builds at `failed` (positions
/// in buildTargets, in turn) failed.
std::string closingLine(const std::vector<std::size_t>& failed) {
  // For {1} this gives "zobal: 1 of 4 targets failed: windows-amd64". The total is the size of the
  // default table, so a run on chosen targets needs its line written out. An empty list has no
  // closing line at all, and callers expect "" then instead of calling this.
  std::string line = "zobal: " + std::to_string(failed.size()) + " of " +
                     std::to_string(kTargets) + " targets failed: ";
  for (std::size_t k = 0; k < failed.size(); ++k) {
    if (k > 0) line += ", ";
    line += buildTargets[failed[k]].label;
  }
  return line + "\n";
}

/// The positions of every build target, in turn.
std::vector<std::size_t> allTargets() {
  // Serves both as an end order, where builds end as they were started, and as the list of
  // failures when no target succeeds.
  std::vector<std::size_t> positions(kTargets);
  for (std::size_t i = 0; i < kTargets; ++i) positions[i] = i;
  return positions;
}

/// The positions of every build target, the last first.
std::vector<std::size_t> lastFirst() {
  // As an end order with all builds running, this makes the first target's build end last, so
  // results have to be held back until their lines' turn comes.
  std::vector<std::size_t> positions = allTargets();
  std::reverse(positions.begin(), positions.end());
  return positions;
}

/// The four targets the interruption note's tests spell out, chosen as a
/// user would, so that the default table can grow without them.
const BuildTarget kNoteTargets[] = {
    {"windows-386"}, {"windows-amd64"}, {"linux-386"}, {"linux-amd64"}};

// Has the shape of a Report so that a test's own report can fall back on it for the targets that
// succeed; the position doesn't matter to the text.
std::string builtLine(std::size_t /*index*/, const std::string& output) {
  return "Built " + output + "\n";
}

// The console is spelled out here instead of built by consoleFor, which ties that helper's wording
// to fixed text. ZOBAL_JOBS is unset, so this is a one-job run. The single queried path shows that
// a successful build's output is not looked up with queryPath.
TEST(BuildRun, SuccessfulRunWritesALinePerTargetAndThreeCommandsEach) {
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
  EXPECT_EQ(host.errors, "");
}

TEST(BuildRun, ProgressTextStandsOnTheConsoleWhileTheCommandsRun) {
  RecordingHost host;
  runBuilds(host, "a b/hello.go");
  // Entry 0 is the "Dir:" and "File:" text, written in one piece. The next five belong to the
  // first target: its progress text, two settings, the build and the result. That the progress
  // text is an entry of its own before the commands proves it isn't held back until the result is
  // known.
  const std::vector<std::string> firstTarget(host.log.begin() + 1,
                                             host.log.begin() + 6);
  EXPECT_EQ(firstTarget,
            (std::vector<std::string>{
                "1) Compiling windows-386 - (windows compiler)... ",
                "$ go env -w GOOS=windows",
                "$ go env -w GOARCH=386",
                "$ go build -o a b/hello-windows-386.exe a b/hello.go",
                "Built a b/hello-windows-386.exe\n",
            }));
}

// The path is cleaned before it is split, queried or handed to go, so the three agree. "C:\a", two
// line feeds, "b.go" and a line feed become "C:\ab.go".
TEST(BuildRun, LineFeedsAreRemovedFromThePathFirst) {
  RecordingHost host;
  runBuilds(host, "C:\\a\n\nb.go\n");
  // 20 characters are the 8 of "Dir: C:\", a line feed and the 11 of "File: ab.go", which reaches
  // just to the end of the name.
  EXPECT_EQ(host.console.substr(0, 20), "Dir: C:\\\nFile: ab.go");
  EXPECT_EQ(host.queried, std::vector<std::string>{"C:\\ab.go"});
  EXPECT_EQ(host.commands, expectedCommands("C:\\ab.go", "C:\\ab"));
}

// The folder and file lines are still written before the refusal, and the message goes to the
// console, not to the error text. An empty path takes the same way, with both parts left empty.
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

// A source whose state can't be told may still be readable by go, so the run leaves the verdict to
// the build. Of the statuses tried in these tests, `missing` is the one that stops a run.
TEST(BuildRun, AnUnknownPathStatusLetsTheRunGoOn) {
  RecordingHost host;
  host.status = PathStatus::unknown;
  EXPECT_EQ(runBuilds(host, "locked/hello.go"), 0);
  EXPECT_EQ(host.commands.size(), kCommands);
}

TEST(BuildRun, FailedBuildsAreReportedAndTheRunGoesOn) {
  RecordingHost host;
  int builds = 0;
  // Here both settings fail for each target, yet their output shows up nowhere and no target fails
  // for it: the build's own outcome decides. Counting builds to pick the second works because one
  // job asks in target order; overlapping runs have to recognize the target by its output name
  // instead.
  host.answer = [&](const ToolchainCommand& command) {
    if (!isBuild(command)) return exited(1, "go: stored settings clash\n");
    return ++builds == 2 ? exited(1,
                                  "# command-line-arguments\n"
                                  "./hello.go:3:1: syntax error\n")
                         : exited(0);
  };
  EXPECT_EQ(runBuilds(host, "hello.go"), 1);
  EXPECT_EQ(host.commands.size(), kCommands);
  EXPECT_EQ(host.console,
            consoleFor("", [](std::size_t i, const std::string& output) {
              return i == 1 ? "Failed (exit status 1)\n"
                              "    # command-line-arguments\n"
                              "    ./hello.go:3:1: syntax error\n"
                            : builtLine(i, output);
            }));
  EXPECT_EQ(host.errors, closingLine({1}));
}

// A failed build may leave a file from an earlier run at the same path, which a user could take
// for the new one, so the failure line points to it. The file is neither read as an archive nor
// removed, and a file belonging to a different target must not bring out the hint.
TEST(BuildRun, AFailedTargetSaysWhenAnOlderOutputStaysAndLeavesIt) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> files;
    std::string second;  // windows-amd64's line, after its "... "
  };
  const std::string goSaid = "    go: unsupported GOOS/GOARCH pair\n";
  const Row rows[] = {
      {"none there", {}, "Failed (exit status 2)\n" + goSaid},
      {"an older output",
       {{"a/hello-windows-amd64.exe", "MZ old"}},
       "Failed (exit status 2; an older output stays at "
       "a/hello-windows-amd64.exe)\n" +
           goSaid},
      {"another target's output only",
       {{"a/hello-windows-386.exe", "MZ old"}},
       "Failed (exit status 2)\n" + goSaid},
  };
  for (const unsigned jobs : {1u, kAllJobs}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string{row.name} + ", " + std::to_string(jobs) +
                   " jobs");
      RecordingHost host;
      host.files = row.files;
      if (jobs > 1) host.endOrder = lastFirst();
      // In "go build -o <output> <source>" the output is argument 3, so one target can be picked
      // whatever order the builds end in.
      host.answer = [](const ToolchainCommand& command) {
        return isBuild(command) &&
                       command.arguments[3] == "a/hello-windows-amd64.exe"
                   ? exited(2, "go: unsupported GOOS/GOARCH pair\n")
                   : exited(0);
      };
      EXPECT_EQ(runBuilds(host, "a/hello.go", jobs), 1);
      EXPECT_EQ(host.console,
                consoleFor("a/", [&](std::size_t i, const std::string& output) {
                  return i == 1 ? row.second : builtLine(i, output);
                }));
      // Only the failed target's output is looked for, and nothing goes.
      EXPECT_EQ(host.queried, (std::vector<std::string>{
                                  "a/hello.go", "a/hello-windows-amd64.exe"}));
      EXPECT_EQ(host.files, row.files);
      EXPECT_EQ(std::count_if(host.log.begin(), host.log.end(),
                              [](const std::string& entry) {
                                return entry.starts_with("rm ");
                              }),
                0);
      EXPECT_EQ(host.errors, closingLine({1}));
    }
  }
}

// For a package that isn't main, `go build -o` can exit with 0 and write a package archive instead
// of a program. Such an output begins with the archive mark, a line feed and the member name
// "__.PKGDEF"; it is removed and its target fails. The other rows stop short of that beginning or
// go on differently, as a c-archive does, and must stay untouched. The source "lib" doesn't end in
// ".go", so one good output does not vouch for the others.
TEST(BuildRun, OnlyAGoPackageArchiveIsNoProgramAndGoes) {
  const std::string archive = "!<arch>\n__.PKGDEF       0           0     0";
  struct Row {
    const char* name;
    std::map<std::string, std::string> files;
    bool removable;
    int status;
    std::string second;  // windows-amd64's line, after its "... "
    std::vector<std::string> left;
  };
  const std::string built = "Built lib-windows-amd64.exe\n";
  const std::string refused =
      "Failed (not a program: the package is not main)\n";
  const Row rows[] = {
      {"a program",
       {{"lib-windows-amd64.exe", "MZ\x90"}},
       true,
       0,
       built,
       {"lib-windows-amd64.exe"}},
      {"too short for the mark",
       {{"lib-windows-amd64.exe", "!<arch>"}},
       true,
       0,
       built,
       {"lib-windows-amd64.exe"}},
      {"the archive mark alone",
       {{"lib-windows-amd64.exe", "!<arch>\n"}},
       true,
       0,
       built,
       {"lib-windows-amd64.exe"}},
      {"a c-archive, its symbol table first",
       {{"lib-windows-amd64.exe", "!<arch>\n/               0"}},
       true,
       0,
       built,
       {"lib-windows-amd64.exe"}},
      {"a c-archive of one object",
       {{"lib-windows-amd64.exe", "!<arch>\ngo.o/           0"}},
       true,
       0,
       built,
       {"lib-windows-amd64.exe"}},
      {"package data's name cut short",
       {{"lib-windows-amd64.exe", "!<arch>\n__.PKGDE"}},
       true,
       0,
       built,
       {"lib-windows-amd64.exe"}},
      {"an archive",
       {{"lib-windows-amd64.exe", archive}},
       true,
       1,
       refused,
       {}},
      {"an archive that stays",
       {{"lib-windows-amd64.exe", archive}},
       false,
       1,
       "Failed (not a program: the package is not main; its archive stays "
       "at lib-windows-amd64.exe)\n",
       {"lib-windows-amd64.exe"}},
  };
  for (const unsigned jobs : {1u, kAllJobs}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string{row.name} + ", " + std::to_string(jobs) +
                   " jobs");
      RecordingHost host;
      host.files = row.files;
      host.removable = row.removable;
      if (jobs > 1) host.endOrder = lastFirst();
      EXPECT_EQ(runBuilds(host, "lib", jobs), row.status);
      EXPECT_EQ(
          host.console,
          consoleFor("", "lib", [&](std::size_t i, const std::string& output) {
            return i == 1 ? row.second : builtLine(i, output);
          }));
      // The map's keys in sorted order; with at most one file set up, this is either that output
      // or nothing. It checks the fake disk itself, not just the wording of the report.
      std::vector<std::string> left;
      for (const auto& file : host.files) left.push_back(file.first);
      EXPECT_EQ(left, row.left);
      EXPECT_EQ(host.errors, row.status == 0 ? "" : closingLine({1}));
    }
  }
}

// A single Go file counts as proof for the later targets just when its name ends in ".go" and its
// status is `file`. The first three rows break one or both conditions, so the Linux archives are
// found; the last row meets both and stops looking after the first program.
TEST(BuildRun, OnlyAGoFileThatIsAFileProvesEveryOutputAProgram) {
  // main for Windows, a library for the rest: in a folder (even one named
  // like a Go file) each output is looked at; one Go file is the same
  // package for every target, so after the first program none is.
  const std::string program = "MZ\x90";
  const std::string archive = "!<arch>\n__.PKGDEF       0";
  const std::string refused =
      "Failed (not a program: the package is not main)\n";
  struct Row {
    const char* source;
    PathStatus status;
    bool oneFile;  // only the outputs up to the first program are looked at
  };
  const Row rows[] = {
      {"./mixed.go", PathStatus::other, false},
      {"./mixed", PathStatus::other, false},
      {"./mixed.go", PathStatus::unknown, false},
      {"./mixed.go", PathStatus::file, true},
  };
  for (const unsigned jobs : {1u, kAllJobs}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string{row.source} + ", " + std::to_string(jobs) +
                   " jobs, status " +
                   std::to_string(static_cast<int>(row.status)));
      RecordingHost host;
      host.status = row.status;
      // Ends the builds in target order so that the first program is seen at the same point as
      // with one job; which outputs are still looked at depends on that.
      if (jobs > 1) host.endOrder = allTargets();
      std::vector<bool> isArchive;
      for (const BuildTarget& target : buildTargets) {
        isArchive.push_back(target.os() != "windows");
        host.files[outputOf("./mixed", target)] =
            isArchive.back() ? archive : program;
      }
      // Works out which targets should fail. With windows-386, windows-amd64, linux-386 and
      // linux-amd64, a folder gives {2, 3}. One Go file meets a program at position 0 and leaves
      // the loop at 1, so nothing fails and the status is 0, although archives lie at the Linux
      // outputs.
      std::vector<std::size_t> failed;
      bool programSeen = false;
      for (std::size_t i = 0; i < kTargets; ++i) {
        if (row.oneFile && programSeen) break;
        if (isArchive[i]) failed.push_back(i);
        programSeen = programSeen || !isArchive[i];
      }
      EXPECT_EQ(runBuilds(host, row.source, jobs), failed.empty() ? 0 : 1);
      EXPECT_EQ(host.console,
                consoleFor("./", std::string{row.source}.substr(2),
                           [&](std::size_t i, const std::string& output) {
                             // Used as a membership test: a position appears in `failed` at most
                             // once, so the count is 1 or 0.
                             return std::count(failed.begin(), failed.end(),
                                               i) == 1
                                        ? refused
                                        : builtLine(i, output);
                           }));
      EXPECT_EQ(host.errors, failed.empty() ? "" : closingLine(failed));
    }
  }
}

// Looks at the order of events inside a two-job run. The archive has to go as soon as its build
// ends, not when its line is written, which may be later. What go printed is kept with the refusal
// even though go itself exited with 0.
TEST(BuildRun, AnArchiveGoesAsItsBuildEndsAndGoSaysWhatItSaid) {
  static_assert(kTargets >= 2, "the end order names two builds");
  // Two at a time; the second ends first, then the rest in turn.
  std::vector<std::size_t> endOrder = allTargets();
  // Turns 0, 1, 2, 3 into 1, 0, 2, 3, so the second build has ended while the first line is still
  // waiting for its own.
  std::swap(endOrder[0], endOrder[1]);
  RecordingHost host;
  host.endOrder = endOrder;
  host.answer = [](const ToolchainCommand& command) {
    return exited(0, isBuild(command) ? "go: warning: a note\n" : "");
  };
  for (const BuildTarget& target : buildTargets)
    host.files[outputOf("lib", target)] = "!<arch>\n__.PKGDEF       0";
  EXPECT_EQ(runBuilds(host, "lib", 2), 1);
  const std::string refused =
      "Failed (not a program: the package is not main)\n"
      "    go: warning: a note\n";
  const auto build = [](const char* event, std::size_t i) {
    return std::string{event} + " go build -o " +
           outputOf("lib", buildTargets[i]) + " lib";
  };
  const auto line = [](std::size_t i) {
    std::string start = std::to_string(i + 1);
    start += ") Compiling " + std::string{buildTargets[i].label} +
             " - (windows compiler)... ";
    return start;
  };
  // Each end takes the archive away and starts the next build at once; the
  // lines follow in turn, the first two once both have ended.
  std::vector<std::string> expected;
  // `i` is the target whose build ends and `k` the number of builds that ended before it. Two
  // builds start up front, so end number k makes room for build k + 2. With four targets, ends(1,
  // 0) starts build 2, ends(0, 1) starts build 3, and later ends start none.
  const auto ends = [&](std::size_t i, std::size_t k) {
    expected.push_back(build("end", i));
    expected.push_back("rm " + outputOf("lib", buildTargets[i]));
    if (k + 2 < kTargets) expected.push_back(build("start", k + 2));
  };
  ends(1, 0);
  ends(0, 1);
  // Result of the first target. Its progress text was written before the builds began and so lies
  // ahead of the part compared here, which is why no line(0) comes before it.
  expected.push_back(refused);
  expected.push_back(line(1));
  expected.push_back(refused);
  for (std::size_t i = 2; i < kTargets; ++i) {
    expected.push_back(line(i));
    ends(i, i);
    expected.push_back(refused);
  }
  // The comparison begins at the first end; the header, the settings and the first two starts come
  // before it and are covered by other tests.
  const auto firstEnd =
      std::find(host.log.begin(), host.log.end(), build("end", 1));
  EXPECT_EQ(std::vector<std::string>(firstEnd, host.log.end()), expected);
  EXPECT_TRUE(host.files.empty());
  EXPECT_EQ(host.errors, closingLine(allTargets()));
}

// Failing to start go is handled like a failed build and doesn't cut the run short: the settings
// and builds of the remaining targets are still tried, and each line gives the reason from
// startError.
TEST(BuildRun, MissingToolchainFailsEveryTarget) {
  RecordingHost host;
  host.answer = [](const ToolchainCommand&) {
    ToolchainOutcome outcome;
    outcome.startError = "executable file not found in PATH";
    return outcome;
  };
  EXPECT_EQ(runBuilds(host, "hello.go"), 1);
  EXPECT_EQ(host.commands.size(), kCommands);
  EXPECT_EQ(host.console, consoleFor("", [](std::size_t, const std::string&) {
              return "Failed (go could not be started: executable file not "
                     "found in PATH)\n";
            }));
  EXPECT_EQ(host.errors, closingLine(allTargets()));
}

TEST(BuildRun, AStandardOutputThatLostLinesFailsEveryKindOfRun) {
  // Builds that succeed, one job or all at once, and help: only the lost
  // output makes the status.
  struct Row {
    std::vector<std::string> arguments;
    std::string jobs;
  };
  const Row rows[] = {{{"zobal", "-p", "hello.go"}, "1"},
                      {{"zobal", "-p", "hello.go"}, std::to_string(kTargets)},
                      {{"zobal", "-h"}, "1"}};
  for (const Row& row : rows) {
    for (const bool lost : {false, true}) {
      SCOPED_TRACE(row.arguments.back() + " jobs " + row.jobs +
                   (lost ? " lost" : " kept"));
      // The host still records the text it is given; outputLost alone says that it didn't arrive.
      // The status therefore has to turn from 0 to 1 although no build failed, and for help
      // although no build ran.
      RecordingHost host;
      host.variables["ZOBAL_JOBS"] = row.jobs;
      host.lost = lost;
      EXPECT_EQ(runProgram(host, row.arguments), lost ? 1 : 0);
    }
  }
}

TEST(BuildRun, SourceThatLooksLikeAFlagIsPassedAfterDoubleDash) {
  RecordingHost host;
  runBuilds(host, "-toolexec=x");
  ASSERT_EQ(host.commands.size(), kCommands);
  // Command 2 is the first build, after the first target's two settings. Without "--", go would
  // read the source as its own -toolexec flag. The output may begin with a dash as it stands,
  // because it follows -o and is taken as that flag's value.
  EXPECT_EQ(host.commands[2].arguments,
            (std::vector<std::string>{"go", "build", "-o",
                                      "-toolexec=x-windows-386.exe", "--",
                                      "-toolexec=x"}));
  EXPECT_EQ(host.commands[0].arguments,
            (std::vector<std::string>{"go", "env", "-w", "GOOS=windows"}));
}

// Digits alone make a number, leading zeros allowed, so "04" is 4. Signs, blanks, fractions and
// other spellings of "auto" are refused, and so is any zero. Unset and empty both mean one build
// at a time. `count` is 1 for "auto" and for refusals too, so a caller must look at `kind` first.
TEST(Jobs, TheVariableIsANumberOfOneOrMoreOrAuto) {
  using Kind = JobsRequest::Kind;
  struct Row {
    std::optional<std::string> value;
    Kind kind;
    unsigned count;
  };
  const Row rows[] = {
      {std::nullopt, Kind::count, 1}, {"", Kind::count, 1},
      {"1", Kind::count, 1},          {"2", Kind::count, 2},
      {"04", Kind::count, 4},         {"16", Kind::count, 16},
      {"auto", Kind::automatic, 1},   {"0", Kind::refused, 1},
      {"00", Kind::refused, 1},       {"-1", Kind::refused, 1},
      {"+2", Kind::refused, 1},       {" 2", Kind::refused, 1},
      {"2 ", Kind::refused, 1},       {"1.5", Kind::refused, 1},
      {"4x", Kind::refused, 1},       {"AUTO", Kind::refused, 1},
      {"auto ", Kind::refused, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.value_or("(unset)"));
    const JobsRequest request = readJobsRequest(row.value);
    EXPECT_EQ(request.kind, row.kind);
    EXPECT_EQ(request.count, row.count);
    EXPECT_EQ(request.error.empty(), row.kind != Kind::refused);
  }
  // Too many digits for the type still means "all at once".
  EXPECT_GE(readJobsRequest("99999999999999999999999").count, kTargets);
}

TEST(Jobs, ARefusedValueIsQuotedOnOneLine) {
  EXPECT_EQ(readJobsRequest("two").error,
            "zobal: ZOBAL_JOBS=\"two\" is neither a number of builds (1 or "
            "more) nor auto\n");
  EXPECT_EQ(readJobsRequest("4\n\x1b[2J").error,
            "zobal: ZOBAL_JOBS=\"4??[2J\" is neither a number of builds (1 or "
            "more) nor auto\n");
  EXPECT_EQ(readJobsRequest(std::string(50, 'x') + "\n").error,
            "zobal: ZOBAL_JOBS=\"" + std::string(40, 'x') +
                "...\" is neither a number of builds (1 or more) nor auto\n");
}

// The choice is between one at a time and the whole list; the processor number isn't used as the
// job count. 128 processors still give 4 jobs for 4 targets, and 2 processors give 7 for 7.
TEST(Jobs, AutoRunsAllFromTwoProcessorsAndOneOnOne) {
  for (const auto& [processors, jobs] : {std::pair{1u, 1u},
                                         {2u, kAllJobs},
                                         {3u, kAllJobs},
                                         {4u, kAllJobs},
                                         {6u, kAllJobs},
                                         {128u, kAllJobs}}) {
    SCOPED_TRACE(processors);
    EXPECT_EQ(automaticJobs(processors, kTargets), jobs);
  }
  // All of a chosen list of targets, however long.
  EXPECT_EQ(automaticJobs(2, 7), 7u);
  EXPECT_EQ(automaticJobs(1, 7), 1u);
}

// The variable is read before the source is queried and before the header is written, so a refusal
// leaves the console empty. Help is printed without regard to it: the same text and status as on a
// host where it isn't set.
TEST(Jobs, ABadValueIsRefusedBeforeAnythingRunsAndHelpStaysAsItIs) {
  RecordingHost host;
  host.variables["ZOBAL_JOBS"] = "many";
  EXPECT_EQ(runProgram(host, {"zobal", "-p", "hello.go"}), 1);
  EXPECT_EQ(host.errors,
            "zobal: ZOBAL_JOBS=\"many\" is neither a number of builds (1 or "
            "more) nor auto\n");
  EXPECT_EQ(host.console, "");
  EXPECT_TRUE(host.queried.empty());
  EXPECT_TRUE(host.commands.empty());

  RecordingHost help;
  help.variables["ZOBAL_JOBS"] = "many";
  EXPECT_EQ(runProgram(help, {"zobal", "-h"}), 0);
  RecordingHost plain;
  runProgram(plain, {"zobal", "-h"});
  EXPECT_EQ(help.console, plain.console);
  EXPECT_EQ(help.errors, "");
}

// A number given by the user is followed as it is: "3" overlaps builds even on one processor, and
// the processors aren't asked for. For "auto" the host is asked once, and the answer decides
// between overlapping and one at a time.
TEST(Jobs, OnlyAutoAsksForTheProcessorsAndOneProcessorRunsOneAtATime) {
  struct Row {
    std::optional<std::string> value;
    unsigned processors;
    bool overlaps;
    unsigned queries;
  };
  const Row rows[] = {
      {std::nullopt, 8, false, 0}, {"", 8, false, 0},     {"1", 8, false, 0},
      {"3", 1, true, 0},           {"auto", 1, false, 1}, {"auto", 2, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.value_or("(unset)") + " on " +
                 std::to_string(row.processors));
    RecordingHost host;
    // An empty order is enough to let builds overlap. Left unset, the base class would run each
    // build to its end and mostRunning would stay 0 for any number of jobs.
    host.endOrder.emplace();
    host.processors = row.processors;
    if (row.value) host.variables["ZOBAL_JOBS"] = *row.value;
    EXPECT_EQ(runProgram(host, {"zobal", "-p", "hello.go"}), 0);
    EXPECT_EQ(host.mostRunning > 0, row.overlaps);
    EXPECT_EQ(host.processorQueries, row.queries);
    EXPECT_EQ(host.commands.size(), kCommands);
  }
}

/// The commands of a run with jobs > 1: the settings, then the builds.
std::vector<ToolchainCommand> settingsFirst(
    const std::vector<ToolchainCommand>& inTurn) {
  std::vector<ToolchainCommand> commands;
  // The first pass takes the commands that aren't builds, the second the builds, each keeping its
  // order. Overlapping runs need this split because `go env -w` changes settings that all builds
  // share, so storing must be over before the first build starts.
  for (const bool builds : {false, true}) {
    for (const ToolchainCommand& command : inTurn) {
      if (isBuild(command) == builds) commands.push_back(command);
    }
  }
  return commands;
}

// Checks the whole log of an overlapping run, so a write that comes too early or too late shows up
// even when the final console text is right.
TEST(Jobs, SettingsComeFirstAndEachLineIsWrittenInTurnWhateverEndsFirst) {
  static_assert(kTargets >= 3, "the end order names three builds");
  // All at once; the last build ends first, then the second, the first and
  // the rest in turn.
  std::vector<std::size_t> endOrder{kTargets - 1, 1, 0};
  // Stops before the last target, which is already named first. With four targets the order
  // becomes 3, 1, 0, 2.
  for (std::size_t i = 2; i + 1 < kTargets; ++i) endOrder.push_back(i);
  RecordingHost host;
  host.endOrder = endOrder;
  EXPECT_EQ(runBuilds(host, "a/hello.go", kAllJobs), 0);
  const auto build = [](const char* event, std::size_t i) {
    return std::string{event} + " go build -o " +
           outputOf("a/hello", buildTargets[i]) + " a/hello.go";
  };
  const auto line = [](std::size_t i) {
    std::string text = std::to_string(i + 1);
    text.append(") Compiling ")
        .append(buildTargets[i].label)
        .append(" - (windows compiler)... ");
    return text;
  };
  const auto built = [](std::size_t i) {
    return "Built " + outputOf("a/hello", buildTargets[i]) + "\n";
  };
  // The first progress line comes before the settings, as in a one-job run, so the console isn't
  // left silent while they are stored.
  std::vector<std::string> expected{"Dir: a/\nFile: hello.go\n", line(0)};
  for (const BuildTarget& target : buildTargets) {
    expected.push_back("$ go env -w GOOS=" + std::string{target.os()});
    expected.push_back("$ go env -w GOARCH=" + std::string{target.arch()});
  }
  for (std::size_t i = 0; i < kTargets; ++i)
    expected.push_back(build("start", i));
  // The first line waits for the first build; the second is done by then;
  // from the third on each waits for its own build, the last one's long
  // ended.
  for (const std::size_t i : {kTargets - 1, std::size_t{1}, std::size_t{0}})
    expected.push_back(build("end", i));
  expected.push_back(built(0));
  for (std::size_t i = 1; i < kTargets; ++i) {
    expected.push_back(line(i));
    // Builds 1 and 0 and the last one ended while the first line was waiting, so their lines need
    // no further wait. With four targets, build 2 is the one whose end falls between its own
    // progress text and result.
    if (i >= 2 && i + 1 < kTargets) expected.push_back(build("end", i));
    expected.push_back(built(i));
  }
  EXPECT_EQ(host.log, expected);
  EXPECT_EQ(host.commands,
            settingsFirst(expectedCommands("a/hello.go", "a/hello")));
}

TEST(Jobs, NoMoreThanTheGivenNumberRunAndTheNextStartsWhenOneEnds) {
  // Two at a time, each pair ending the later-started first: 1, 0, 3, 2, ...
  std::vector<std::size_t> endOrder;
  // Flipping the lowest bit swaps neighbours: 0 and 1, 2 and 3. With an odd number of targets the
  // last one has no partner, so it keeps its own number instead of naming a build that doesn't
  // exist.
  for (std::size_t i = 0; i < kTargets; ++i)
    endOrder.push_back((i ^ 1) < kTargets ? i ^ 1 : i);
  RecordingHost host;
  host.endOrder = endOrder;
  EXPECT_EQ(runBuilds(host, "hello.go", 2), 0);
  EXPECT_EQ(host.mostRunning, 2u);
  // Each start and end, by the output it names.
  std::vector<std::string> order;
  for (const std::string& line : host.log) {
    // Keeps just the overlapping builds' entries and shortens them: "start go build -o
    // hello-linux-386 hello.go" becomes "start linux-386". The 6 is the length of "hello-", and
    // the source "hello.go" can't be found by mistake since it has no dash.
    if (!line.starts_with("start") && !line.starts_with("end")) continue;
    const std::size_t dash = line.find("hello-");
    order.push_back(line.substr(0, line.find(' ')) + " " +
                    line.substr(dash + 6, line.find(' ', dash) - dash - 6));
  }
  // The first two start at once, and each end starts the next.
  const auto named = [](const char* event, std::size_t i) {
    return std::string{event} + " " +
           outputOf("hello", buildTargets[i]).substr(6);
  };
  // For four targets this is start 0, start 1, end 1, start 2, end 0, start 3, end 3, end 2.
  // Starts follow target order whichever build made the room, and the last two ends start nothing.
  std::vector<std::string> expected{named("start", 0), named("start", 1)};
  for (std::size_t k = 0; k < kTargets; ++k) {
    expected.push_back(named("end", endOrder[k]));
    if (k + 2 < kTargets) expected.push_back(named("start", k + 2));
  }
  EXPECT_EQ(order, expected);
}

// Takes a one-job run as the reference and demands the same console, error text and status from
// overlapping runs, for several job counts, end orders and kinds of failure. Just the order of
// commands may differ, and that in the one way settingsFirst describes.
TEST(Jobs, TheConsoleAndStatusAreThoseOfOneJobWhateverTheOrderOfEnds) {
  const auto builds =
      [](const std::function<ToolchainOutcome(std::size_t)>& build) {
        // Turns a function of the target's position into an `answer`. The position is found by the
        // output name, not by counting calls, because overlapping builds are answered in the order
        // they end. A name matching no target runs the search to kTargets and fails the check
        // there.
        return [build](const ToolchainCommand& command) {
          if (!isBuild(command)) return exited(0);
          const std::string& output = command.arguments[3];
          std::size_t index = 0;
          while (index < kTargets &&
                 output != outputOf("C:\\src\\hello", buildTargets[index]))
            ++index;
          EXPECT_LT(index, kTargets) << output;
          return build(index);
        };
      };
  struct Scenario {
    const char* name;
    std::function<ToolchainOutcome(const ToolchainCommand&)> answer;
  };
  const Scenario scenarios[] = {
      {"all built", builds([](std::size_t) { return exited(0); })},
      {"the second fails", builds([](std::size_t index) {
         return index == 1 ? exited(2,
                                    "# command-line-arguments\n"
                                    "./hello.go:3:1: syntax error\n")
                           : exited(0);
       })},
      {"the first and last fail, one killed", builds([](std::size_t index) {
         // Exit status 0 together with a signal: the build must count as failed because of the
         // signal, although the status alone would read as success.
         ToolchainOutcome killed = exited(0, "signal: killed\n");
         killed.signal = 9;
         return index == 0              ? exited(1, "a\nb\n")
                : index == kTargets - 1 ? killed
                                        : exited(0);
       })},
      {"settings fail, builds succeed",
       [](const ToolchainCommand& command) {
         return exited(isBuild(command) ? 0 : 1, "go: GOENV=off\n");
       }},
      {"go cannot be started",
       [](const ToolchainCommand&) {
         ToolchainOutcome outcome;
         outcome.startError = "executable file not found in PATH";
         return outcome;
       }},
  };
  // In turn, backwards, and two orders of the first four (the rest, if
  // any, end in turn after them).
  std::vector<std::size_t> inTurn(kTargets);
  for (std::size_t i = 0; i < kTargets; ++i) inTurn[i] = i;
  // The two short orders name positions 0 to 3, so the table must hold at least four targets for
  // them to make sense as written. With fewer jobs than targets an order can't be met in full; the
  // host then ends the first named build that is running.
  const std::vector<std::vector<std::size_t>> endOrders{
      inTurn, {inTurn.rbegin(), inTurn.rend()}, {1, 3, 0, 2}, {2, 0, 3, 1}};
  for (const Scenario& scenario : scenarios) {
    // No end order is set, so this host runs each command to its end, target by target.
    RecordingHost one;
    one.answer = scenario.answer;
    const int status = runBuilds(one, "C:\\src\\hello.go", 1);
    for (const unsigned jobs : {2u, 3u, kAllJobs, kAllJobs + 5}) {
      for (const std::vector<std::size_t>& endOrder : endOrders) {
        SCOPED_TRACE(std::string{scenario.name} + ", " + std::to_string(jobs) +
                     " jobs, end order " + std::to_string(endOrder[0]) +
                     std::to_string(endOrder[1]) + std::to_string(endOrder[2]));
        RecordingHost many;
        many.answer = scenario.answer;
        many.endOrder = endOrder;
        EXPECT_EQ(runBuilds(many, "C:\\src\\hello.go", jobs), status);
        EXPECT_EQ(many.console, one.console);
        EXPECT_EQ(many.errors, one.errors);
        // More jobs than targets are no use: kAllJobs + 5 is 9 with four targets, yet 4 is the
        // most that can run together. The exact match also catches a run that overlaps less than
        // it was allowed to.
        EXPECT_EQ(many.mostRunning, std::min<std::size_t>(jobs, kTargets));
        EXPECT_EQ(many.commands, settingsFirst(one.commands));
      }
    }
  }
}

TEST(Jobs, AHostThatCannotOverlapGivesTheSameRun) {
  // The Host's own start runs each build to its end.
  RecordingHost one;
  RecordingHost many;
  EXPECT_EQ(runBuilds(one, "hello.go", 1), 0);
  EXPECT_EQ(runBuilds(many, "hello.go", kAllJobs), 0);
  EXPECT_EQ(many.console, one.console);
  // The settings still come first though nothing overlapped: the order of commands follows from
  // the number of jobs asked for, not from what the host is able to do.
  EXPECT_EQ(many.commands, settingsFirst(one.commands));
}

// Blanks and tabs separate entries, and a comma with blanks round it counts as one separator; a
// comma with no entry on one side is refused. An entry is lowercase letters and digits on both
// sides of a single "-" or "/". Names aren't checked against a list, so "windows2-x" passes and go
// has the last word; it gets no ".exe", as its os isn't exactly "windows".
TEST(Targets, TheVariableListsTargetsOrIsRefusedBeforeAnythingRuns) {
  std::string defaults;
  for (const BuildTarget& target : buildTargets) {
    if (!defaults.empty()) defaults += " ";
    defaults += outputOf("hello", target);
  }
  const std::string notTarget = "zobal: ZOBAL_TARGETS entry ";
  const std::string notTargetEnd = " is not os-arch or os/arch\n";
  const std::string empty =
      "zobal: ZOBAL_TARGETS has an empty entry between separators\n";
  struct Row {
    std::optional<std::string> value;
    std::string outputs;  // the builds' outputs in turn, or empty
    std::string error;    // the refusal, or empty
  };
  // The order of faults matters: "bad linux-386,," reports "bad" and "linux-386,, bad" the empty
  // entry, whichever comes first from the left. Duplicates are found after "/" and "-" are made
  // alike, so linux/amd64 repeats linux-amd64. A line feed is no separator and is shown as "?". In
  // the long entry "linux-" and 34 letters make up the 40 characters shown.
  const Row rows[] = {
      {std::nullopt, defaults, ""},
      {"", defaults, ""},
      {" \t  ", defaults, ""},
      {"linux-arm64", "hello-linux-arm64", ""},
      {"linux/arm64", "hello-linux-arm64", ""},
      {"darwin-arm64,windows-arm64",
       "hello-darwin-arm64 hello-windows-arm64.exe", ""},
      {"  linux-arm64 , darwin/arm64\twindows-arm64,linux/riscv64\t",
       "hello-linux-arm64 hello-darwin-arm64 hello-windows-arm64.exe "
       "hello-linux-riscv64",
       ""},
      {"windows-386   linux-386,\tlinux-amd64",
       "hello-windows-386.exe hello-linux-386 hello-linux-amd64", ""},
      {"plan9-arm64 js/wasm", "hello-plan9-arm64 hello-js-wasm", ""},
      {"windows2-x", "hello-windows2-x", ""},
      {",", "", empty},
      {" , ", "", empty},
      {",linux-386", "", empty},
      {"linux-386,", "", empty},
      {"linux-386 ,", "", empty},
      {"linux-386,,linux-amd64", "", empty},
      {"linux-386, ,linux-amd64", "", empty},
      {"linux-386 , \t, linux-amd64", "", empty},
      {"linux", "", notTarget + "\"linux\"" + notTargetEnd},
      {"linux-", "", notTarget + "\"linux-\"" + notTargetEnd},
      {"/amd64", "", notTarget + "\"/amd64\"" + notTargetEnd},
      {"linux-386 Linux-amd64", "",
       notTarget + "\"Linux-amd64\"" + notTargetEnd},
      {"linux-arm-7", "", notTarget + "\"linux-arm-7\"" + notTargetEnd},
      {"linux/arm/7", "", notTarget + "\"linux/arm/7\"" + notTargetEnd},
      {"linux_amd64", "", notTarget + "\"linux_amd64\"" + notTargetEnd},
      {"../x-y", "", notTarget + "\"../x-y\"" + notTargetEnd},
      {"linux-amd64;rm", "", notTarget + "\"linux-amd64;rm\"" + notTargetEnd},
      {"linux-amd64\n", "", notTarget + "\"linux-amd64?\"" + notTargetEnd},
      {"linux-amd64\x1b[2J", "",
       notTarget + "\"linux-amd64?[2J\"" + notTargetEnd},
      {"linux-" + std::string(50, 'A'), "",
       notTarget + "\"linux-" + std::string(34, 'A') + "...\"" + notTargetEnd},
      {"bad linux-386,,", "", notTarget + "\"bad\"" + notTargetEnd},
      {"linux-386,, bad", "", empty},
      {"linux/amd64 linux-amd64", "",
       "zobal: ZOBAL_TARGETS names linux-amd64 twice\n"},
      {"linux-amd64,linux-386 linux/386", "",
       "zobal: ZOBAL_TARGETS names linux-386 twice\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.value_or("(unset)"));
    RecordingHost host;
    if (row.value) host.variables["ZOBAL_TARGETS"] = *row.value;
    EXPECT_EQ(runProgram(host, {"zobal", "-p", "hello.go"}),
              row.error.empty() ? 0 : 1);
    EXPECT_EQ(host.errors, row.error);
    // Gathers the outputs in the order the builds began and joins them with spaces, the same form
    // as `defaults`, so one string checks both the choice of targets and their order.
    std::string outputs;
    for (const ToolchainCommand& command : host.commands) {
      if (!isBuild(command)) continue;
      if (!outputs.empty()) outputs += " ";
      outputs += command.arguments[3];
    }
    EXPECT_EQ(outputs, row.outputs);
    // A refused list must leave no trace: no header, no look at the source, no command, and an
    // empty interruption note because no setting was touched.
    if (!row.error.empty()) {
      EXPECT_EQ(host.console, "");
      EXPECT_TRUE(host.queried.empty());
      EXPECT_TRUE(host.commands.empty());
      EXPECT_EQ(host.storedSettings().interruptionNote(), "");
    }
  }
}

// The chosen list replaces the default table and keeps the user's order, for the console as well
// as the commands. Both ways of running are compared, since they order the commands differently
// but have to end with the same settings stored.
TEST(Targets, ChosenTargetsAreBuiltInTheirOrderAndTheLastStaysStored) {
  for (const char* jobs : {"1", "auto"}) {
    SCOPED_TRACE(jobs);
    RecordingHost host;
    host.variables["ZOBAL_TARGETS"] =
        "linux/riscv64 windows-arm64, darwin-arm64";
    host.variables["ZOBAL_JOBS"] = jobs;
    if (std::string{jobs} == "auto") host.endOrder.emplace();
    EXPECT_EQ(runProgram(host, {"zobal", "-p", "src/cmd/tool/main.go"}), 0);
    EXPECT_EQ(host.console,
              "Dir: src/cmd/tool/\n"
              "File: main.go\n"
              "1) Compiling linux-riscv64 - (windows compiler)... Built "
              "src/cmd/tool/main-linux-riscv64\n"
              "2) Compiling windows-arm64 - (windows compiler)... Built "
              "src/cmd/tool/main-windows-arm64.exe\n"
              "3) Compiling darwin-arm64 - (windows compiler)... Built "
              "src/cmd/tool/main-darwin-arm64\n");
    const Environment riscv{{"GOOS", "linux"}, {"GOARCH", "riscv64"}};
    const Environment windows{{"GOOS", "windows"}, {"GOARCH", "arm64"}};
    const Environment darwin{{"GOOS", "darwin"}, {"GOARCH", "arm64"}};
    const ToolchainCommand settings[] = {
        {{"go", "env", "-w", "GOOS=linux"}, riscv},
        {{"go", "env", "-w", "GOARCH=riscv64"}, riscv},
        {{"go", "env", "-w", "GOOS=windows"}, windows},
        {{"go", "env", "-w", "GOARCH=arm64"}, windows},
        {{"go", "env", "-w", "GOOS=darwin"}, darwin},
        {{"go", "env", "-w", "GOARCH=arm64"}, darwin},
    };
    const ToolchainCommand builds[] = {
        {{"go", "build", "-o", "src/cmd/tool/main-linux-riscv64",
          "src/cmd/tool/main.go"},
         riscv},
        {{"go", "build", "-o", "src/cmd/tool/main-windows-arm64.exe",
          "src/cmd/tool/main.go"},
         windows},
        {{"go", "build", "-o", "src/cmd/tool/main-darwin-arm64",
          "src/cmd/tool/main.go"},
         darwin},
    };
    // One job alternates two settings and their build; the overlapping list below has the same
    // nine commands with the six settings moved to the front.
    const std::vector<ToolchainCommand> inTurn{
        settings[0], settings[1], builds[0],   settings[2], settings[3],
        builds[1],   settings[4], settings[5], builds[2]};
    const std::vector<ToolchainCommand> overlapping{
        settings[0], settings[1], settings[2], settings[3], settings[4],
        settings[5], builds[0],   builds[1],   builds[2]};
    EXPECT_EQ(host.commands,
              std::string{jobs} == "auto" ? overlapping : inTurn);
    // auto runs the three at once.
    EXPECT_EQ(host.mostRunning, std::string{jobs} == "auto" ? 3u : 0u);
    // darwin-arm64 is last in the list, so its settings are the last to be stored in either order,
    // and the run does not put back what was there before.
    EXPECT_EQ(host.storedSettings().interruptionNote(),
              "zobal: interrupted; go's stored settings are now GOOS=darwin "
              "GOARCH=arm64; to undo: go env -u GOOS GOARCH\n");
    EXPECT_EQ(host.errors, "");
  }
}

// With both variables bad, just the jobs message appears: it is checked first and ends the run, so
// the user sees one fault at a time.
TEST(Targets, ABadJobsValueIsRefusedFirstAndHelpIgnoresBoth) {
  RecordingHost host;
  host.variables["ZOBAL_JOBS"] = "many";
  host.variables["ZOBAL_TARGETS"] = "linux";
  EXPECT_EQ(runProgram(host, {"zobal", "-p", "hello.go"}), 1);
  EXPECT_EQ(host.errors,
            "zobal: ZOBAL_JOBS=\"many\" is neither a number of builds (1 or "
            "more) nor auto\n");
  RecordingHost help;
  help.variables["ZOBAL_TARGETS"] = "linux";
  EXPECT_EQ(runProgram(help, {"zobal", "-h"}), 0);
  EXPECT_EQ(help.errors, "");
}

// The builds end in reverse, yet the console and the closing line keep the order of the list. The
// total is the number of chosen targets, 3, not the size of the default table.
TEST(Targets, TheClosingLineNamesTheFailedInTheirOrder) {
  RecordingHost host;
  host.variables["ZOBAL_TARGETS"] = "plan9-arm64 linux-arm64 windows-arm64";
  host.variables["ZOBAL_JOBS"] = "3";
  host.endOrder = {2, 1, 0};
  host.answer = [](const ToolchainCommand& command) {
    // The first environment entry is GOOS, for settings and builds alike. Plan 9's settings fail
    // here as well, but it is counted as failed once, through its build.
    const bool plan9 = command.environment[0].second == "plan9";
    if (!isBuild(command)) return exited(plan9 ? 1 : 0);
    if (plan9)
      return exited(2, "go: unsupported GOOS/GOARCH pair plan9/arm64\n");
    return command.arguments[3] == "hello-windows-arm64.exe"
               ? exited(1, "# hello\n./hello.go:1:1: oops\n")
               : exited(0);
  };
  EXPECT_EQ(runProgram(host, {"zobal", "-p", "hello.go"}), 1);
  EXPECT_EQ(host.console,
            "Dir: \nFile: hello.go\n"
            "1) Compiling plan9-arm64 - (windows compiler)... Failed (exit "
            "status 2)\n"
            "    go: unsupported GOOS/GOARCH pair plan9/arm64\n"
            "2) Compiling linux-arm64 - (windows compiler)... Built "
            "hello-linux-arm64\n"
            "3) Compiling windows-arm64 - (windows compiler)... Failed (exit "
            "status 1)\n"
            "    # hello\n"
            "    ./hello.go:1:1: oops\n");
  EXPECT_EQ(host.errors,
            "zobal: 2 of 3 targets failed: plan9-arm64, windows-arm64\n");
}

/// The line an interruption would leave, for the settings named.
std::string note(const std::string& settings, const std::string& names) {
  // `names` is what the undo command has to unset: just GOOS while the very first setting is being
  // stored, both from the second command on.
  return "zobal: interrupted; go's stored settings are now " + settings +
         "; to undo: go env -u " + names + "\n";
}

// While a setting is being stored nobody can say whether it has taken effect, so the note gives
// the new value and, in brackets, the one it replaces. "as before" stands for a value from before
// the run, which the run doesn't know. Storing the same value again needs no brackets:
// GOOS=windows for the second target leaves a plain note.
TEST(Interruption, TheNoteNamesWhatIsStoredWhileEachCommandRuns) {
  const std::string both = "GOOS GOARCH";
  const std::string windows386 = note("GOOS=windows GOARCH=386", both);
  const std::string linuxAmd64 = note("GOOS=linux GOARCH=amd64", both);
  // The eight settings' commands in turn, one job or several alike.
  const std::vector<std::string> whileStoring{
      note("GOOS=windows (or as before)", "GOOS"),
      note("GOOS=windows GOARCH=386 (or as before)", both),
      windows386,
      note("GOOS=windows GOARCH=amd64 (or 386)", both),
      note("GOOS=linux (or windows) GOARCH=amd64", both),
      note("GOOS=linux GOARCH=386 (or amd64)", both),
      note("GOOS=linux GOARCH=386", both),
      note("GOOS=linux GOARCH=amd64 (or 386)", both),
  };
  RecordingHost one;
  EXPECT_EQ(runBuilds(one, "hello.go", 1, kNoteTargets), 0);
  // Twelve notes, three to a target. whileStoring[6] stands twice in a row: linux-386's build runs
  // under GOOS=linux GOARCH=386, and storing GOOS=linux again for linux-amd64 changes nothing in
  // the text.
  EXPECT_EQ(one.notes,
            (std::vector<std::string>{
                whileStoring[0], whileStoring[1], windows386, whileStoring[2],
                whileStoring[3], note("GOOS=windows GOARCH=amd64", both),
                whileStoring[4], whileStoring[5], whileStoring[6],
                whileStoring[6], whileStoring[7], linuxAmd64}));
  EXPECT_EQ(one.storedSettings().interruptionNote(), linuxAmd64);
  EXPECT_EQ(one.errors, "");

  RecordingHost many;
  many.endOrder.emplace();
  EXPECT_EQ(runBuilds(many, "hello.go", std::size(kNoteTargets), kNoteTargets),
            0);
  // With the settings stored up front, the four builds begin under the last target's stored
  // values. Each build's target therefore has to come from its own environment, not from what is
  // stored.
  std::vector<std::string> manyNotes = whileStoring;
  manyNotes.insert(manyNotes.end(), std::size(kNoteTargets), linuxAmd64);
  EXPECT_EQ(many.notes, manyNotes);
}

// A setting that failed was not stored, so the note must fall back to the value before it. With
// "linux refused" the third target stores GOARCH=386 but keeps GOOS=windows. When nothing was
// stored there is nothing to undo and the note is empty. The status stays 0 since the builds
// succeed.
TEST(Interruption, AFailedSettingLeavesTheNoteAsItWas) {
  struct Row {
    const char* name;
    std::function<bool(const std::string&)> fails;  // by the assignment
    std::vector<std::string> buildNotes;
  };
  const std::string both = "GOOS GOARCH";
  const Row rows[] = {
      {"GOENV=off: none stored",
       [](const std::string&) { return true; },
       {"", "", "", ""}},
      {"amd64 refused",
       [](const std::string& a) { return a == "GOARCH=amd64"; },
       {note("GOOS=windows GOARCH=386", both),
        note("GOOS=windows GOARCH=386", both),
        note("GOOS=linux GOARCH=386", both),
        note("GOOS=linux GOARCH=386", both)}},
      {"linux refused",
       [](const std::string& a) { return a == "GOOS=linux"; },
       {note("GOOS=windows GOARCH=386", both),
        note("GOOS=windows GOARCH=amd64", both),
        note("GOOS=windows GOARCH=386", both),
        note("GOOS=windows GOARCH=amd64", both)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingHost host;
    host.answer = [&](const ToolchainCommand& command) {
      // The last argument of a setting is its assignment, such as "GOOS=linux". The condition
      // becomes the exit status: true is 1, a failure, and false is 0.
      return exited(!isBuild(command) && row.fails(command.arguments.back()));
    };
    EXPECT_EQ(runBuilds(host, "hello.go", 1, kNoteTargets), 0);
    std::vector<std::string> buildNotes;
    // Each target has three notes, the third taken at its build, so positions 2, 5, 8 and 11 are
    // the builds. By then both settings have ended and no bracketed value is left.
    for (std::size_t i = 2; i < host.notes.size(); i += 3) {
      buildNotes.push_back(host.notes[i]);
    }
    EXPECT_EQ(buildNotes, row.buildNotes);
  }
}

// 23 lines leave 20 shown and 3 counted. The cap is on what is shown, so a noisy build can't bury
// the other targets' lines.
TEST(FailureReport, ShowsTwentyLinesAndCountsTheRest) {
  std::string output;
  for (int i = 1; i <= 23; ++i) output += "line " + std::to_string(i) + "\n";
  ToolchainOutcome outcome = exited(2, output);
  std::string shown = "Failed (exit status 2)\n";
  for (int i = 1; i <= 20; ++i) {
    shown += "    line " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(failureReport(outcome), shown + "    ... 3 more lines\n");

  // A blank line still gets its indent and counts as a line, and a last line without a line feed
  // is given one, so the next text on the console starts on a fresh line.
  outcome.output = "a\n\nno final line feed";
  EXPECT_EQ(failureReport(outcome),
            "Failed (exit status 2)\n    a\n    \n    no final line feed\n");

  // A signal is named in place of the exit status, which has no meaning for a killed process.
  ToolchainOutcome killed;
  killed.started = true;
  killed.signal = 9;
  EXPECT_EQ(failureReport(killed), "Failed (killed by signal 9)\n");

  // Beyond the cap, the lines written count, not the lines kept.
  outcome.output = output + "\n... omitting 9000 bytes ...\nlast\n";
  // The kept text has 26 lines, with the blank one and the omission mark, but the program wrote
  // 1000. 1000 less the 20 shown gives 980; counting the kept text would give 6.
  outcome.outputLines = 1000;
  EXPECT_EQ(failureReport(outcome), shown + "    ... 980 more lines\n");
}

// The cut is measured in bytes and falls back to the start of a UTF-8 character it would split.
// The 32 KiB row pins the width: 32768 less 32256 is 512. Across the cut, 511 x's are shown and
// the two bytes of the character join "tail" in the 6 left out; after 510 x's the character just
// fits and 4 are left out.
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
    // A second, short line follows each case to show that cutting one line affects neither the
    // next one nor its indent.
    EXPECT_EQ(failureReport(exited(1, c.line + "\nnext\n")),
              "Failed (exit status 1)\n    " + c.shown + "\n    next\n");
  }
}

}  // namespace
}  // namespace zobal::driver
