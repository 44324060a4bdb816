// Faults through the real program, with the stub go as the toolchain: a
// toolchain that dies or floods, bad entries on PATH, a console that goes
// away, a status query that is denied, paths no one would type, and
// interruptions by signal while a build runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/targets.hpp"
#include "support/run_program.hpp"
#include "support/skip.hpp"
#include "support/start_errors.hpp"
#include "support/stub_line.hpp"

namespace zobal {
namespace {

const std::string kProgram = ZOBAL_PROGRAM;

/// The targets as these tests expect them, in the order zobal builds them:
/// the label, GOOS and GOARCH, and what the output's name adds to the
/// source's stem. Checked against buildTargets once (FaultsTable); every
/// expected name, command and line below comes from here.
struct ExpectedTarget {
  std::string_view label, os, arch, outputEnd;
};
constexpr ExpectedTarget kTargets[] = {
    {"windows-386", "windows", "386", "-windows-386.exe"},
    {"windows-amd64", "windows", "amd64", "-windows-amd64.exe"},
    {"linux-386", "linux", "386", "-linux-386"},
    {"linux-amd64", "linux", "amd64", "-linux-amd64"},
};
/// A run's commands: two settings (GOOS, GOARCH) per target, then a build
/// per target.
constexpr std::size_t kSettings = 2 * std::size(kTargets);
constexpr std::size_t kCommands = kSettings + std::size(kTargets);
/// ZOBAL_JOBS for every build at once.
const std::string kAllJobs = std::to_string(std::size(kTargets));
/// What a failure report keeps and shows, as the users' pages give it: the
/// first and last 32 KiB of a build's output, at most 20 lines, each cut
/// after 512 bytes.
constexpr std::size_t kKeptBytes = 64 * 1024;
constexpr std::size_t kReportedLines = 20;
constexpr std::size_t kLineWidth = 512;
const std::string kStub = ZOBAL_STUB_GO;
const std::string kStubDir = kStub.substr(0, kStub.rfind('/'));

/// Sets environment variables for one test and puts the old values back.
class Variables {
 public:
  Variables() = default;
  Variables(const Variables&) = delete;
  Variables& operator=(const Variables&) = delete;
  ~Variables() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // Only the value from before the test is worth keeping.
    saved_.try_emplace(
        name, old == nullptr ? std::nullopt : std::optional<std::string>{old});
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(FaultsTable, IsTheBuildTargetsInTheirOrder) {
  std::vector<std::string_view> expected;
  for (const ExpectedTarget& target : kTargets) {
    expected.push_back(target.label);
  }
  std::vector<std::string_view> labels;
  labels.reserve(driver::buildTargets.size());
  for (const driver::BuildTarget& target : driver::buildTargets) {
    labels.push_back(target.label);
  }
  EXPECT_EQ(labels, expected);
}

/// The output built for `target` from dir + file, where file is a .go
/// source.
std::string outputOf(const std::string& dir, const std::string& file,
                     const ExpectedTarget& target) {
  EXPECT_TRUE(file.ends_with(".go")) << file;
  return dir + file.substr(0, file.size() - 3) + std::string{target.outputEnd};
}

/// A scratch folder with a source, a stub log, and every stub setting off.
class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = scratch.path();
    source = folder + "/hello.go";
    log = folder + "/stub.log";
    std::ofstream{source} << "package main\n";
    variables.set("PATH", kStubDir);
    variables.set("ZOBAL_STUB_LOG", log);
    // The stub reads an empty setting as unset.
    for (const char* name :
         {"ZOBAL_STUB_OUTPUT", "ZOBAL_STUB_LINES", "ZOBAL_STUB_EXIT",
          "ZOBAL_STUB_SIGNAL", "ZOBAL_STUB_SLEEP_MS", "ZOBAL_STUB_FAIL",
          "ZOBAL_STUB_SETTING_SLEEP_MS", "ZOBAL_STUB_TIMES", "ZOBAL_JOBS"}) {
      variables.set(name, "");
    }
  }

  /// Copies of zobal and the stub in bin/ of the scratch folder, as the
  /// build tree may lie where another user cannot reach it; PATH is that
  /// folder. Returns it.
  std::string programsForAnyUser() {
    std::string bin = folder + "/bin";
    mkdir(bin.c_str(), 0755);
    for (const auto& [from, to] :
         {std::pair{kProgram, bin + "/zobal"}, std::pair{kStub, bin + "/go"}}) {
      std::filesystem::copy_file(from, to);
      chmod(to.c_str(), 0755);
    }
    variables.set("PATH", bin);
    return bin;
  }

  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    std::ifstream in{log};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testing::TempDir scratch;
  std::string folder, source, log;
  Variables variables;
};

/// The command lines of a run, as the stub logs them.
std::vector<std::string> commandsFor(const std::string& dir,
                                     const std::string& file) {
  std::vector<std::string> lines;
  for (const ExpectedTarget& target : kTargets) {
    lines.push_back("go env -w GOOS=" + std::string{target.os});
    lines.push_back("go env -w GOARCH=" + std::string{target.arch});
    lines.emplace_back("go build -o ");
    lines.back().append(outputOf(dir, file, target));
    lines.back().append(" ").append(dir).append(file);
  }
  return lines;
}

using Report = std::function<std::string(const std::string& output)>;

/// The console of a run whose builds end as `report` says, given each
/// one's output path.
std::string consoleFor(const std::string& dir, const std::string& file,
                       const Report& report) {
  std::string console = "Dir: " + dir + "\nFile: " + file + "\n";
  int position = 0;
  for (const ExpectedTarget& target : kTargets) {
    console += std::to_string(++position) + ") Compiling " +
               std::string{target.label} + " - (windows compiler)... " +
               report(outputOf(dir, file, target));
  }
  return console;
}

std::string built(const std::string& output) {
  return "Built " + output + "\n";
}

/// The stub could not create its output, for `reason`.
/// A line of ASCII output as a failure report shows it: cut after
/// kLineWidth bytes, the rest counted.
std::string shown(const std::string& line) {
  if (line.size() <= kLineWidth) return line;
  return line.substr(0, kLineWidth) + " ... (" +
         std::to_string(line.size() - kLineWidth) + " more bytes)";
}

Report refused(const std::string& reason) {
  return [reason](const std::string& output) {
    return "Failed (exit status 1)\n    " + shown(output + ": " + reason) +
           "\n";
  };
}

Report always(const std::string& report) {
  return [report](const std::string&) { return report; };
}

/// The closing line on standard error of a run whose every target failed.
std::string everyTargetFailed() {
  std::string labels;
  for (const ExpectedTarget& target : kTargets) {
    labels += (labels.empty() ? "" : ", ") + std::string{target.label};
  }
  const std::string count = std::to_string(std::size(kTargets));
  return "zobal: " + count + " of " + count + " targets failed: " + labels +
         "\n";
}

TEST_F(Faults, ADyingOrFloodingToolchainFailsEachTargetWithItsReport) {
  const std::size_t flood = 10 * 1024 * 1024;
  const std::string half = shown(std::string(kKeptBytes / 2, 'o'));
  const std::string capped = "    " + half + "\n    ... omitting " +
                             std::to_string(flood - kKeptBytes) +
                             " bytes ...\n    " + half + "\n";
  struct Row {
    std::string output, exit, signal, report;
  };
  const Row rows[] = {
      {"", "", "9", "Failed (killed by signal 9)\n"},
      {std::to_string(flood), "3", "", "Failed (exit status 3)\n" + capped},
      {std::to_string(flood), "", "15",
       "Failed (killed by signal 15)\n" + capped},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.report.substr(0, 30));
    std::remove(log.c_str());
    variables.set("ZOBAL_STUB_OUTPUT", row.output);
    variables.set("ZOBAL_STUB_EXIT", row.exit);
    variables.set("ZOBAL_STUB_SIGNAL", row.signal);
    const testing::ProgramRun run =
        testing::runProgram(kProgram, {"-p", source});
    EXPECT_EQ(run.out,
              consoleFor(folder + "/", "hello.go", always(row.report)));
    EXPECT_EQ(run.err, everyTargetFailed());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(logged(), commandsFor(folder + "/", "hello.go"));
  }
}

TEST_F(Faults, OnlyAGoProgramFromAnAbsoluteEntryIsRun) {
  // A go in the working folder and in a relative folder, each of which
  // leaves a mark when run; a folder named go and a go that may not be
  // executed, both in absolute entries.
  const std::string work = folder + "/work";
  const std::string planted = "#!/bin/sh\necho ran >>" + folder + "/planted\n";
  mkdir(work.c_str(), 0755);
  mkdir((work + "/bin").c_str(), 0755);
  for (const std::string& path : {work + "/go", work + "/bin/go"}) {
    std::ofstream{path} << planted;
    chmod(path.c_str(), 0755);
  }
  const std::string asFolder = folder + "/as-folder";
  const std::string notExecutable = folder + "/not-executable";
  mkdir(asFolder.c_str(), 0755);
  mkdir((asFolder + "/go").c_str(), 0755);
  mkdir(notExecutable.c_str(), 0755);
  std::ofstream{notExecutable + "/go"} << planted;
  chmod((notExecutable + "/go").c_str(), 0644);

  // The first row's outputs are still there for the rows after it.
  const std::string notFound =
      "Failed (go could not be started: " + testing::kNotFoundInPath +
      "; an older output stays at ";
  struct Row {
    std::string searchPath, report;
  };
  const Row rows[] = {
      {":.:bin:" + asFolder + ":" + notExecutable + ":" + kStubDir + ":", ""},
      {".:bin::" + asFolder + ":" + notExecutable, notFound},
      {"", notFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("PATH=" + row.searchPath);
    std::remove(log.c_str());
    variables.set("PATH", row.searchPath);
    const testing::ProgramRun run =
        testing::runProgram(kProgram, {"-p", "../hello.go"}, work);
    EXPECT_EQ(run.out, consoleFor(
                           "../", "hello.go",
                           row.report.empty() ? Report{built}
                                              : [&](const std::string& output) {
                                                  return row.report + output +
                                                         ")\n";
                                                }));
    EXPECT_EQ(run.status, row.report.empty() ? 0 : 1);
    EXPECT_EQ(logged().size(), row.report.empty() ? kCommands : 0u);
    EXPECT_NE(access((folder + "/planted").c_str(), F_OK), 0)
        << "a go outside the absolute entries ran";
  }
}

/// How a run with an unusual standard output ended.
struct Ending {
  int status = 0;  // as waitpid gives it
  std::chrono::milliseconds afterClose{};
  bool orphanLeft = false;
};

/// Starts zobal with `stdoutFd` as its standard output (-1: closed) and
/// SIGPIPE ignored or not; `whileRunning` runs in the parent meanwhile and
/// the clock starts when it returns. Standard error is `stderrFd`, or the
/// null device.
template <typename Action>
Ending runWithStdout(const std::vector<std::string>& arguments, int stdoutFd,
                     bool ignoreSigpipe, Action whileRunning,
                     int stderrFd = -1) {
#if defined(__linux__)
  // Children orphaned by zobal would come to us, so none can go unseen.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(stderrFd >= 0 ? stderrFd : null, 2);
    if (stdoutFd < 0) {
      close(1);
    } else {
      dup2(stdoutFd, 1);
    }
    // Our copies of the pipe must not keep a reader alive in zobal.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (ignoreSigpipe) signal(SIGPIPE, SIG_IGN);
    execv(kProgram.c_str(), testing::argvFor(kProgram, arguments).data());
    _exit(127);
  }
  whileRunning();
  const auto start = std::chrono::steady_clock::now();
  Ending ending;
  waitpid(pid, &ending.status, 0);
  ending.afterClose = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  int status = 0;
  ending.orphanLeft = waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD;
  return ending;
}

/// A reader that takes `size` bytes (or what comes before the end), then
/// closes its end of the pipe.
std::string readThenLeave(int fd, std::size_t size) {
  std::string seen;
  char buffer[256];
  while (seen.size() < size) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return seen;
}

TEST_F(Faults, AClosedStandardOutputStillBuildsEverything) {
  const Ending ending = runWithStdout({"-p", source}, -1, false, [] {});
  ASSERT_TRUE(WIFEXITED(ending.status));
  EXPECT_EQ(WEXITSTATUS(ending.status), 0);
  EXPECT_EQ(logged(), commandsFor(folder + "/", "hello.go"));
  EXPECT_FALSE(ending.orphanLeft);
}

TEST_F(Faults, AReaderThatGoesAwayEndsTheRunAtTheNextWrite) {
  // The first build takes long enough for the reader to leave while it
  // runs; the next write is "Built ...". Ended by SIGPIPE, zobal says on
  // standard error what it left stored, as after an interruption.
  variables.set("ZOBAL_STUB_SLEEP_MS", "300");
  const std::string firstLine = "Dir: " + folder +
                                "/\nFile: hello.go\n1) Compiling windows-386 - "
                                "(windows compiler)... ";
  for (const bool ignoreSigpipe : {false, true}) {
    SCOPED_TRACE(ignoreSigpipe ? "SIGPIPE ignored" : "SIGPIPE default");
    std::remove(log.c_str());
    int ends[2];
    int errors[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(pipe(errors), 0);
    std::string seen;
    const Ending ending = runWithStdout(
        {"-p", source}, ends[1], ignoreSigpipe,
        [&] {
          close(ends[1]);
          close(errors[1]);
          seen = readThenLeave(ends[0], firstLine.size());
        },
        errors[1]);
    EXPECT_EQ(seen, firstLine);
    EXPECT_EQ(readThenLeave(errors[0], std::string::npos),
              ignoreSigpipe ? ""
                            : "zobal: interrupted; go's stored settings are "
                              "now GOOS=windows GOARCH=386; to undo: go env "
                              "-u GOOS GOARCH\n");
    EXPECT_FALSE(ending.orphanLeft);
    if (ignoreSigpipe) {
      // Writes fail quietly and the run goes on to its end.
      ASSERT_TRUE(WIFEXITED(ending.status));
      EXPECT_EQ(WEXITSTATUS(ending.status), 0);
      EXPECT_EQ(logged(), commandsFor(folder + "/", "hello.go"));
      EXPECT_LT(ending.afterClose.count(), 10000);
    } else {
      ASSERT_TRUE(WIFSIGNALED(ending.status));
      EXPECT_EQ(WTERMSIG(ending.status), SIGPIPE);
      const std::vector<std::string> all =
          commandsFor(folder + "/", "hello.go");
      EXPECT_EQ(logged(),
                std::vector<std::string>(all.begin(), all.begin() + 3));
      EXPECT_LT(ending.afterClose.count(), 2000);
    }
  }
}

/// A pipe whose write end takes one page (where the system can say) and
/// does not block: a full standard output to hand zobal.
void nonBlockingPagePipe(int (&ends)[2]) {
  ASSERT_EQ(pipe(ends), 0);
#ifdef F_SETPIPE_SZ
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
#endif
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
}

/// The report of a build that printed `lines` lines and failed with 3:
/// the first ones, then a count of the rest.
std::string reportOfLines(std::size_t lines) {
  std::string report = "Failed (exit status 3)\n";
  const std::size_t shownLines = std::min<std::size_t>(lines, kReportedLines);
  for (std::size_t k = 1; k <= shownLines; ++k) {
    report += "    " + testing::stubLine(k) + "\n";
  }
  if (lines > shownLines) {
    const std::size_t rest = lines - shownLines;
    report += "    ... " + std::to_string(rest) +
              (rest == 1 ? " more line\n" : " more lines\n");
  }
  return report;
}

TEST_F(Faults, EveryLineNotShownIsCountedHoweverMuchWasKept) {
  // 100,000 lines are 10 MB, far past the 64 KiB kept in memory.
  variables.set("ZOBAL_STUB_EXIT", "3");
  for (const std::size_t lines : {std::size_t{21}, std::size_t{100000}}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    variables.set("ZOBAL_STUB_LINES", std::to_string(lines));
    const testing::ProgramRun run =
        testing::runProgram(kProgram, {"-p", source});
    EXPECT_EQ(run.out, consoleFor(folder + "/", "hello.go",
                                  always(reportOfLines(lines))));
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(Faults, AReportOver64KiBKeepsExactlyItsFirstAndLast32KiB) {
  // One line of 72,769 bytes: "H", 40,000 a's, then 32,768 b's. Kept: the
  // first 32 KiB (H and a's), the omitted count, the last 32 KiB (b's
  // alone, so a byte more or less shows); each cut after 512 bytes.
  const std::string bin = folder + "/bin";
  mkdir(bin.c_str(), 0755);
  std::ofstream{bin + "/go"} << "#!/bin/sh\n"
                                "[ \"$1\" = build ] || exit 0\n"
                                "printf H\n"
                                "head -c 40000 /dev/zero | tr '\\0' a\n"
                                "head -c 32768 /dev/zero | tr '\\0' b\n"
                                "exit 3\n";
  chmod((bin + "/go").c_str(), 0755);
  variables.set("PATH", bin + ":/usr/bin:/bin");
  const std::string report =
      "Failed (exit status 3)\n    H" + std::string(511, 'a') +
      " ... (32256 more bytes)\n"
      "    ... omitting 7233 bytes ...\n    " +
      std::string(512, 'b') + " ... (32256 more bytes)\n";
  const testing::ProgramRun run = testing::runProgram(kProgram, {"-p", source});
  EXPECT_EQ(run.out, consoleFor(folder + "/", "hello.go", always(report)));
  EXPECT_EQ(run.status, 1);
}

TEST_F(Faults, ANonBlockingStandardOutputThatFillsUpLosesNothing) {
  // A one-page pipe, shared non-blocking, read only after a second: the
  // reports (2 KB each) cannot fit until then.
  variables.set("ZOBAL_STUB_EXIT", "3");
  variables.set("ZOBAL_STUB_LINES", "30");
  const std::string expected =
      consoleFor(folder + "/", "hello.go", always(reportOfLines(30)));
  for (const std::string& jobs : {std::string{"1"}, kAllJobs}) {
    SCOPED_TRACE(std::string{"ZOBAL_JOBS="} + jobs);
    variables.set("ZOBAL_JOBS", jobs);
    int ends[2];
    nonBlockingPagePipe(ends);
    ASSERT_FALSE(HasFatalFailure());
    std::string seen;
    const Ending ending = runWithStdout({"-p", source}, ends[1], false, [&] {
      close(ends[1]);
      std::this_thread::sleep_for(std::chrono::seconds{1});
      seen = readThenLeave(ends[0], std::string::npos);
    });
    ASSERT_TRUE(WIFEXITED(ending.status)) << ending.status;
    EXPECT_EQ(WEXITSTATUS(ending.status), 1);
    EXPECT_EQ(seen, expected);
  }
}

/// Runs zobal with `arguments`, standard output read to its end, standard
/// error into `errFile`, and no descriptor of ours past 2; `inChild` runs in
/// the child right before zobal starts (to set limits or open descriptors).
testing::ProgramRun runPrepared(const std::vector<std::string>& arguments,
                                const std::string& errFile,
                                const std::function<void()>& inChild) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    inChild();
    execv(kProgram.c_str(), testing::argvFor(kProgram, arguments).data());
    _exit(127);
  }
  close(out[1]);
  testing::ProgramRun run;
  run.out = readThenLeave(out[0], std::string::npos);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in{errFile};
  run.err.assign(std::istreambuf_iterator<char>{in}, {});
  return run;
}

TEST_F(Faults, PipesPastAThousandDescriptorsAreReadLikeAnyOther) {
  // Descriptors 3 to 1102 left open by the parent: every pipe of zobal's
  // lies past FD_SETSIZE, which the pselect path must read all the same.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 4096) ZOBAL_UNAVAILABLE("a descriptor limit below 4096");
  variables.set("ZOBAL_STUB_EXIT", "3");
  variables.set("ZOBAL_STUB_LINES", "3");
  for (const std::string& jobs : {std::string{"1"}, kAllJobs}) {
    SCOPED_TRACE(std::string{"ZOBAL_JOBS="} + jobs);
    variables.set("ZOBAL_JOBS", jobs);
    const testing::ProgramRun run =
        runPrepared({"-p", source}, folder + "/err", [] {
          const rlimit raised{4096, 4096};
          setrlimit(RLIMIT_NOFILE, &raised);
          const int null = open("/dev/null", O_RDONLY);
          for (int fd = 3; fd <= 1102; ++fd) {
            if (fd != null) dup2(null, fd);
          }
        });
    EXPECT_EQ(run.out,
              consoleFor(folder + "/", "hello.go", always(reportOfLines(3))));
    EXPECT_EQ(run.err, everyTargetFailed());
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(Faults, ADescriptorLimitHoldsBuildsBackInsteadOfFailingThem) {
  // Seven descriptors: the three standard ones, the null device and one
  // pipe's two ends leave no room for a second child's pipe at once.
  variables.set("ZOBAL_STUB_SLEEP_MS", "50");
  variables.set("ZOBAL_JOBS", kAllJobs);
  const testing::ProgramRun run =
      runPrepared({"-p", source}, folder + "/err", [] {
        const rlimit low{7, 7};
        setrlimit(RLIMIT_NOFILE, &low);
      });
  EXPECT_EQ(run.out, consoleFor(folder + "/", "hello.go", built));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// The limit lowered from outside once every build runs, below the pipes
// the wait watches, so that ppoll refuses them; a SIGCHLD that reaps
// nothing makes the next wait come at once. Every build still completes.
TEST_F(Faults, ADescriptorLimitLoweredUnderRunningBuildsFailsNone) {
  if (access("/usr/bin/prlimit", X_OK) != 0) ZOBAL_UNAVAILABLE("no prlimit");
  variables.set("ZOBAL_STUB_SLEEP_MS", "1500");
  variables.set("ZOBAL_JOBS", kAllJobs);
  // The sanitizers need descriptors of their own under the limit: the
  // leak check opens a file at exit, and the check of a virtual call's
  // object tells readable memory by writing it to a pipe, so that it takes
  // a sound object for a broken one. The lowered limit is met in-process,
  // sanitizers and all, by ProcessSet's test of it.
  if (ZOBAL_SANITIZED) {
    ZOBAL_NOT_HERE("the sanitizers need descriptors the limit refuses");
  }
  const std::string script =
      "\"$0\" -p \"$1\" & PATH=/usr/bin:/bin i=0\n"
      "while [ \"$(wc -l 2>/dev/null <\"$2\" || echo 0)\" -lt \"$3\" ] &&"
      " [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done\n"
      "prlimit --pid $! --nofile=2:2 && kill -CHLD $!\nwait $!";
  const testing::ProgramRun run = testing::runProgram(
      "/bin/sh",
      {"-c", script, kProgram, source, log, std::to_string(kCommands)});
  EXPECT_EQ(run.out, consoleFor(folder + "/", "hello.go", built));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST_F(Faults, AFailingStandardOutputIsSaidOnceAndFailsTheRun) {
  if (access("/dev/full", W_OK) != 0) ZOBAL_UNAVAILABLE("no /dev/full");
  for (const std::string& jobs : {std::string{"1"}, kAllJobs}) {
    SCOPED_TRACE(std::string{"ZOBAL_JOBS="} + jobs);
    std::remove(log.c_str());
    variables.set("ZOBAL_JOBS", jobs);
    const testing::ProgramRun run = testing::runProgram(
        "/bin/sh",
        {"-c", "exec \"$0\" -p \"$1\" >/dev/full", kProgram, source});
    EXPECT_EQ(run.err, "zobal: cannot write to standard output: " +
                           std::string{std::strerror(ENOSPC)} + "\n");
    EXPECT_EQ(run.status, 1);
    // The builds go on (with several jobs, the settings first).
    std::vector<std::string> seen = logged();
    std::vector<std::string> all = commandsFor(folder + "/", "hello.go");
    std::sort(seen.begin(), seen.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(seen, all);
  }
}

TEST_F(Faults, AReaderThatGoesAwayDuringTheBuildsAtOnceStopsThemAll) {
  // The first build ends at once, the others would take 5 s each and
  // then write their outputs; the reader leaves before the first "Built".
  const std::string bin = folder + "/bin";
  mkdir(bin.c_str(), 0755);
  std::ofstream{bin + "/go"}
      << "#!/bin/sh\n"
         "[ \"$1\" = build ] && [ \"$GOARCH\" != 386 -o \"$GOOS\" != windows ]"
         " && sleep 5\n"
         "exec "
      << kStub << " \"$@\"\n";
  chmod((bin + "/go").c_str(), 0755);
  variables.set("PATH", bin + ":/usr/bin:/bin");
  variables.set("ZOBAL_JOBS", kAllJobs);
  const std::string firstLine = "Dir: " + folder +
                                "/\nFile: hello.go\n1) Compiling windows-386 - "
                                "(windows compiler)... ";
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const auto start = std::chrono::steady_clock::now();
  const Ending ending = runWithStdout({"-p", source}, ends[1], false, [&] {
    close(ends[1]);
    readThenLeave(ends[0], firstLine.size());
  });
  ASSERT_TRUE(WIFSIGNALED(ending.status)) << ending.status;
  EXPECT_EQ(WTERMSIG(ending.status), SIGPIPE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{3});
  // What the builds started may still be on its way out (orphaned to us):
  // ended within a second, none left running.
  bool left = true;
  for (int i = 0; i < 100 && left; ++i) {
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
    left = errno != ECHILD;
    if (left) std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  EXPECT_FALSE(left) << "a build left running";
  for (const ExpectedTarget& target : kTargets) {
    const std::string output = outputOf(folder + "/", "hello.go", target);
    EXPECT_EQ(access(output.c_str(), F_OK) == 0, target.label == "windows-386")
        << output;
  }
}

TEST_F(Faults, AProcessLimitHoldsBuildsBackInsteadOfFailingThem) {
  // Root is not held to the limit, and only a user id of its own has a
  // count that nothing else running can change: the run drops to one.
  if (geteuid() != 0)
    ZOBAL_UNAVAILABLE("needs root, to run as a user of its own");
  for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/prlimit"}) {
    if (access(tool, X_OK) != 0) ZOBAL_UNAVAILABLE(std::string{"no "} + tool);
  }
  // Under qemu-user each process has threads of the emulator's own, which
  // the limit counts and refuses (qemu then aborts): nothing to learn there.
  std::ifstream status{"/proc/self/status"};
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:") && std::stoul(line.substr(8)) > 1) {
      ZOBAL_NOT_HERE("under an emulator, which the limit refuses threads");
    }
  }
  const std::string bin = programsForAnyUser();
  chmod(folder.c_str(), 0777);
  std::ofstream{log}.close();
  chmod(log.c_str(), 0666);
  variables.set("ZOBAL_STUB_SLEEP_MS", "100");
  // A sanitized build's leak check takes a process of its own at exit.
  const char* asan = std::getenv("ASAN_OPTIONS");
  variables.set("ASAN_OPTIONS",
                std::string{asan == nullptr ? "" : asan} + ":detect_leaks=0");
  // zobal and one go at a time: every further start is refused. The user
  // id is this test's own, from its process id, so that a second checkout's
  // run of it at the same time counts against another.
  const std::string user = std::to_string(50000 + getpid() % 10000);
  const std::string expected = consoleFor(folder + "/", "hello.go", built);
  for (const std::string& jobs : {std::string{"1"}, kAllJobs}) {
    SCOPED_TRACE(std::string{"ZOBAL_JOBS="} + jobs);
    variables.set("ZOBAL_JOBS", jobs);
    const testing::ProgramRun run = testing::runProgram(
        "/usr/bin/prlimit",
        {"--nproc=2", "/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user,
         "--clear-groups", bin + "/zobal", "-p", source});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 0);
  }
}

TEST_F(Faults, ADeniedStatusQueryLetsTheRunGoOnToEveryTarget) {
  // Root passes every permission check, so as root the run drops to the
  // unprivileged nobody first.
  const bool asRoot = geteuid() == 0;
  if (asRoot && access("/usr/bin/setpriv", X_OK) != 0) {
    ZOBAL_UNAVAILABLE("running as root without setpriv");
  }
  // The build tree may lie where that user cannot reach it, so both
  // programs run from copies in the scratch folder.
  const std::string bin = programsForAnyUser();
  std::string program = bin + "/zobal";
  std::vector<std::string> arguments;
  if (asRoot) {
    arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    program = "/usr/bin/setpriv";
  }
  const std::string locked = folder + "/locked";
  mkdir(locked.c_str(), 0755);
  std::ofstream{locked + "/hello.go"} << "package main\n";
  chmod(folder.c_str(), 0755);
  std::ofstream{log}.close();
  chmod(log.c_str(), 0666);
  chmod(locked.c_str(), asRoot ? 0700 : 0);

  arguments.insert(arguments.end(), {"-p", locked + "/hello.go"});
  const testing::ProgramRun run = testing::runProgram(program, arguments);
  chmod(locked.c_str(), 0755);

  // The stub cannot write its output there either, and says so.
  EXPECT_EQ(run.out, consoleFor(locked + "/", "hello.go",
                                refused(std::strerror(EACCES))));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(logged(), commandsFor(locked + "/", "hello.go"));
}

TEST_F(Faults, LongAndNonUtf8PathsArePassedThroughByteForByte) {
  std::string deep;
  while (deep.size() < 40 * 1024) deep += "d123456789/";
  const std::string odd = folder + "/\xff\xfe\x80 dir/";
  mkdir(odd.c_str(), 0755);
  std::ofstream{odd + "h\xe9llo.go"} << "package main\n";
  struct Row {
    std::string dir, file, refusal;
  };
  const Row rows[] = {
      // Too long for the file system: not missing, so go has its say (in
      // the C library's words, as zobal and the stub both use them).
      {folder + "/" + deep, "hello.go", std::strerror(ENAMETOOLONG)},
      {odd, "h\xe9llo.go", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dir.substr(0, 60));
    std::remove(log.c_str());
    const testing::ProgramRun run =
        testing::runProgram(kProgram, {"-p", row.dir + row.file});
    EXPECT_EQ(run.out, consoleFor(row.dir, row.file,
                                  row.refusal.empty() ? Report{built}
                                                      : refused(row.refusal)));
    EXPECT_EQ(run.status, row.refusal.empty() ? 0 : 1);
    EXPECT_EQ(logged(), commandsFor(row.dir, row.file));
    if (!row.refusal.empty()) continue;
    for (const ExpectedTarget& target : kTargets) {
      const std::string output = outputOf(row.dir, row.file, target);
      EXPECT_EQ(access(output.c_str(), F_OK), 0) << output;
    }
  }
}

/// One command as the stub's ZOBAL_STUB_TIMES file gives it.
struct Timed {
  long long start = 0, end = 0;
  std::string line;
};

std::vector<Timed> timesIn(const std::string& path) {
  std::vector<Timed> commands;
  std::ifstream in{path};
  for (Timed timed; in >> timed.start >> timed.end;) {
    in.get();
    std::getline(in, timed.line);
    commands.push_back(timed);
  }
  return commands;
}

/// Runs with ZOBAL_JOBS at 1 and at 4, each go env -w taking 30 ms and
/// each build 100 ms.
class JobsRun : public Faults {
 protected:
  void SetUp() override {
    Faults::SetUp();
    variables.set("ZOBAL_STUB_SETTING_SLEEP_MS", "30");
    variables.set("ZOBAL_STUB_SLEEP_MS", "100");
  }

  /// A run with `jobs`, and its commands' times in the order they ended.
  std::pair<testing::ProgramRun, std::vector<Timed>> runWith(
      const std::string& jobs) {
    const std::string times = folder + "/times-" + jobs;
    variables.set("ZOBAL_JOBS", jobs);
    variables.set("ZOBAL_STUB_TIMES", times);
    testing::ProgramRun run = testing::runProgram(kProgram, {"-p", source});
    return {std::move(run), timesIn(times)};
  }
};

TEST_F(JobsRun, AllAtOnceWriteTheBytesOfOneJobAfterTheSettingsOneByOne) {
  const testing::ProgramRun one = runWith("1").first;
  const auto [atOnce, atOnceTimes] = runWith(kAllJobs);
  const std::string dir = folder + "/";
  EXPECT_EQ(one.out, consoleFor(dir, "hello.go", built));
  EXPECT_EQ(atOnce.out, one.out);
  EXPECT_EQ(atOnce.err, "");
  EXPECT_EQ(atOnce.status, 0);

  // The settings in their order, each alone, all before any build.
  const std::vector<std::string> all = commandsFor(dir, "hello.go");
  std::vector<std::string> settings;
  std::vector<std::string> builds;
  for (const std::string& line : all)
    (line.starts_with("go build") ? builds : settings).push_back(line);
  ASSERT_EQ(atOnceTimes.size(), kCommands);
  for (std::size_t i = 0; i < atOnceTimes.size(); ++i) {
    SCOPED_TRACE(atOnceTimes[i].line);
    if (i < kSettings) {
      EXPECT_EQ(atOnceTimes[i].line, settings[i]);
    } else {
      EXPECT_NE(std::find(builds.begin(), builds.end(), atOnceTimes[i].line),
                builds.end());
    }
    if (i > 0) {
      const Timed& before = atOnceTimes[std::min(i - 1, kSettings - 1)];
      EXPECT_GE(atOnceTimes[i].start, before.end)
          << "began before " << before.line << " had ended";
    }
  }
}

TEST_F(JobsRun, AllBuildsRunAtOnce) {
  variables.set("ZOBAL_STUB_SLEEP_MS", "700");
  const std::vector<Timed> oneTimes = runWith("1").second;
  const auto [atOnce, atOnceTimes] = runWith(kAllJobs);
  EXPECT_EQ(atOnce.status, 0);
  ASSERT_EQ(atOnceTimes.size(), kCommands);
  // All at once: each starts before any ends.
  long long lastStart = 0;
  long long firstEnd = atOnceTimes[kSettings].end;
  for (std::size_t i = kSettings; i < kCommands; ++i) {
    lastStart = std::max(lastStart, atOnceTimes[i].start);
    firstEnd = std::min(firstEnd, atOnceTimes[i].end);
  }
  EXPECT_LT(lastStart, firstEnd) << "the builds did not overlap";
  const auto wall = [](const std::vector<Timed>& run) {
    return run.back().end - run.front().start;
  };
  EXPECT_LT(wall(atOnceTimes), wall(oneTimes) - 800 * 1000);
}

TEST_F(JobsRun, AFailingTargetInTheMiddleKeepsItsReportUnderItsLine) {
  // The failing build ends first, long before the one above it.
  variables.set("ZOBAL_STUB_FAIL", "windows/amd64");
  variables.set("ZOBAL_STUB_SETTING_SLEEP_MS", "");
  const std::string dir = folder + "/";
  const std::string failed =
      "Failed (exit status 1)\n"
      "    # command-line-arguments\n"
      "    ./hello.go:1:1: stub failure\n";
  const std::string expected =
      consoleFor(dir, "hello.go", [&](const std::string& output) {
        return output.ends_with("windows-amd64.exe") ? failed : built(output);
      });
  for (const std::string& jobs :
       {std::string{"1"}, kAllJobs, std::string{"auto"}}) {
    SCOPED_TRACE(std::string{"ZOBAL_JOBS="} + jobs);
    const testing::ProgramRun run = runWith(jobs).first;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "zobal: 1 of " + std::to_string(std::size(kTargets)) +
                           " targets failed: windows-amd64\n");
    EXPECT_EQ(run.status, 1);
  }
}

#if defined(__linux__)
/// Whether two builds of the run ran at the same moment.
bool buildsOverlap(const std::vector<Timed>& times) {
  for (std::size_t i = kSettings; i < times.size(); ++i) {
    for (std::size_t j = i + 1; j < times.size(); ++j) {
      if (times[i].start < times[j].end && times[j].start < times[i].end) {
        return true;
      }
    }
  }
  return false;
}

TEST_F(JobsRun, AutoRunsOneBuildAtATimeOnOneProcessorAndOverlapsOnTwo) {
  // zobal inherits this thread's processor mask: one processor, then two.
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  std::vector<int> usable;
  for (int cpu = 0; cpu < CPU_SETSIZE && usable.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &own)) usable.push_back(cpu);
  }
  if (usable.size() < 2) ZOBAL_UNAVAILABLE("fewer than two processors");
  variables.set("ZOBAL_STUB_SLEEP_MS", "300");
  for (const std::size_t processors : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(std::to_string(processors) + " processors");
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (std::size_t k = 0; k < processors; ++k) CPU_SET(usable[k], &mask);
    ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
    std::remove((folder + "/times-auto").c_str());
    auto [run, times] = runWith("auto");
    sched_setaffinity(0, sizeof own, &own);
    EXPECT_EQ(run.out, consoleFor(folder + "/", "hello.go", built));
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(times.size(), kCommands);
    EXPECT_EQ(buildsOverlap(times), processors > 1);
  }
}
#endif

TEST_F(JobsRun, ABadValueIsRefusedOnStandardErrorBeforeAnythingRuns) {
  for (const char* value : {"0", "many", "-4", "2.5"}) {
    SCOPED_TRACE(value);
    std::remove(log.c_str());
    const auto [run, times] = runWith(value);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string{"zobal: ZOBAL_JOBS=\""} + value +
                           "\" is neither a number of builds (1 or more) nor "
                           "auto\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(logged().empty());
  }
}

/// A go whose build starts a child of its own and waits for it, as a real
/// build does; each writes its pid to a file in its folder when it has
/// started. Other commands only log themselves, as the stub does. Tests may
/// give the build other steps (writeGo).
class Interrupted : public Faults {
 protected:
  void SetUp() override {
    Faults::SetUp();
    writeGo(
        "sh -c 'echo $$ >\"$ZOBAL_TEST_FOLDER/tmp\" &&"
        " mv \"$ZOBAL_TEST_FOLDER/tmp\" \"$ZOBAL_TEST_FOLDER/child.pid\" &&"
        " exec sleep 30'\n");
    // The script needs sh, mv and sleep.
    variables.set("PATH", folder + "/bin:/usr/bin:/bin");
    variables.set("ZOBAL_TEST_FOLDER", folder);
#if defined(__linux__)
    // Children orphaned by zobal come to us, so none can go unseen.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  }

  /// Makes bin/go run the shell commands `build` for a build, after noting
  /// its own pid.
  void writeGo(const std::string& build) const {
    const std::string bin = folder + "/bin";
    mkdir(bin.c_str(), 0755);
    std::ofstream{bin + "/go"} << "#!/bin/sh\n"
                                  "echo \"go $*\" >>\"$ZOBAL_STUB_LOG\"\n"
                                  "[ \"$1\" = build ] || exit 0\n"
                                  "echo $$ >\"$ZOBAL_TEST_FOLDER/go.pid\"\n"
                               << build;
    chmod((bin + "/go").c_str(), 0755);
  }

  void TearDown() override { killLeftovers(); }

  /// What a failed case left running would hold up the next, and what a
  /// build left behind on purpose (their pids in the file "leftovers").
  void killLeftovers() {
    for (pid_t* pid : {&zobal, &goPid, &childPid}) {
      if (*pid > 0) kill(*pid, SIGKILL);
      *pid = -1;
    }
    std::ifstream in{folder + "/leftovers"};
    for (pid_t pid = 0; in >> pid;) {
      if (pid > 0) kill(pid, SIGKILL);
    }
    in.close();
    std::remove((folder + "/leftovers").c_str());
    reapOrphans();
  }

  /// Starts zobal on the source, as startAndWaitForTheBuild does.
  /// `ownSession`: in a session of its own, as setsid starts it, where its
  /// process group is orphaned.
  void startZobal(int stdoutFd = -1, bool ownSession = false,
                  int stderrFd = -1) {
    zobal = fork();
    if (zobal == 0) {
      if (ownSession) {
        setsid();
      } else {
        setpgid(0, 0);
      }
      const int null = open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
      if (stdoutFd >= 0) dup2(stdoutFd, 1);
      if (stderrFd >= 0) dup2(stderrFd, 2);
      // Nothing of ours may keep a pipe open, and a SIGQUIT leaves no core.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      if (ignoredByZobal != 0) signal(ignoredByZobal, SIG_IGN);
      execv(kProgram.c_str(),
            testing::argvFor(kProgram, {"-p", source}).data());
      _exit(127);
    }
  }

  /// Starts zobal in a process group of its own, as a shell starts a job,
  /// and waits until the first build's child runs.
  void startAndWaitForTheBuild() {
    killLeftovers();
    for (const char* name : {"/go.pid", "/child.pid"}) {
      std::remove((folder + name).c_str());
    }
    std::remove(log.c_str());
    startZobal();
    for (int i = 0; i < 1000 && childPid <= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream{folder + "/child.pid"} >> childPid;
    }
    std::ifstream{folder + "/go.pid"} >> goPid;
    ASSERT_GT(childPid, 0) << "the build never started";
    ASSERT_GT(goPid, 0);
  }

  /// zobal's status once it has ended, within five seconds, or stopped.
  std::optional<int> zobalStatus(int flags = 0) {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(zobal, &status, WNOHANG | flags) == zobal) {
        if (!WIFSTOPPED(status)) zobal = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  static void reapOrphans() {
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
  }

  /// Whether `pid` is gone (reaped, not a zombie) within two seconds; if so
  /// it is forgotten, as the number may soon belong to someone else.
  static bool gone(pid_t& pid) {
    for (int i = 0; i < 200; ++i) {
      reapOrphans();
      if (kill(pid, 0) != 0 && errno == ESRCH) {
        pid = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  pid_t zobal = -1;
  pid_t goPid = -1;
  pid_t childPid = -1;
  /// A signal zobal starts with ignored, and its children with it.
  int ignoredByZobal = 0;
};

TEST_F(Interrupted, ASignalEndsZobalByItAndLeavesNothingOfTheBuildRunning) {
  struct Row {
    int signal;
    bool toGroup;  // to zobal's whole group, as a terminal's Ctrl+C does
  };
  const Row rows[] = {{SIGINT, false},
                      {SIGTERM, false},
                      {SIGHUP, false},
                      {SIGQUIT, false},
                      // Sent by kill, not raised by a write: the children
                      // hear SIGTERM, zobal ends by SIGPIPE.
                      {SIGPIPE, false},
                      {SIGINT, true}};
  const std::vector<std::string> all = commandsFor(folder + "/", "hello.go");
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string{strsignal(row.signal)} +
                 (row.toGroup ? " to the group" : " to zobal"));
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTheBuild());
    ASSERT_EQ(kill(row.toGroup ? -zobal : zobal, row.signal), 0);
    const std::optional<int> status = zobalStatus();
    ASSERT_TRUE(status) << "zobal did not end";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), row.signal);
    EXPECT_TRUE(gone(goPid)) << "go left running";
    EXPECT_TRUE(gone(childPid)) << "the build's child left running";
    EXPECT_EQ(logged(), std::vector<std::string>(all.begin(), all.begin() + 3));
  }
}

TEST_F(Interrupted, ASignalDuringAllBuildsAtOnceEndsThemAllAndZobalByIt) {
  // Each build notes its own pid and its child's under its target's name,
  // and in the leftovers TearDown ends should the test fail.
  writeGo(
      "t=\"$ZOBAL_TEST_FOLDER/$GOOS-$GOARCH\"\n"
      "echo $$ >>\"$ZOBAL_TEST_FOLDER/leftovers\"\n"
      "echo $$ >\"$t.go\"\n"
      "sh -c 'echo $$ >>\"$ZOBAL_TEST_FOLDER/leftovers\" &&"
      " echo $$ >\"$0.tmp\" && mv \"$0.tmp\" \"$0.child\" &&"
      " exec sleep 30' \"$t\"\n");
  variables.set("ZOBAL_JOBS", kAllJobs);
  std::remove(log.c_str());
  startZobal();
  std::vector<pid_t> pids;
  for (const ExpectedTarget& target : kTargets) {
    const std::string name =
        folder + "/" + std::string{target.os} + "-" + std::string{target.arch};
    for (const char* kind : {".child", ".go"}) {
      pid_t pid = -1;
      for (int i = 0; i < 1000 && pid <= 0; ++i) {
        std::ifstream{name + kind} >> pid;
        if (pid <= 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_GT(pid, 0) << name << kind << " never ran";
      pids.push_back(pid);
    }
  }
  ASSERT_EQ(kill(zobal, SIGINT), 0);
  const std::optional<int> status = zobalStatus();
  for (pid_t pid : pids)
    EXPECT_TRUE(gone(pid)) << "pid " << pid << " left running";
  ASSERT_TRUE(status) << "zobal did not end";
  ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGINT);
  std::vector<std::string> settingsThenBuilds;
  for (const bool builds : {false, true}) {
    for (const std::string& line : commandsFor(folder + "/", "hello.go")) {
      if (line.starts_with("go build") == builds)
        settingsThenBuilds.push_back(line);
    }
  }
  std::vector<std::string> seen = logged();
  // The builds start together; their log lines may come in any order.
  ASSERT_EQ(seen.size(), kCommands);
  std::sort(seen.begin() + kSettings, seen.end());
  std::sort(settingsThenBuilds.begin() + kSettings, settingsThenBuilds.end());
  EXPECT_EQ(seen, settingsThenBuilds);
}

/// Reads `fd` to its end; if that takes longer than `limit`, kills zobal
/// first (so a hold-up fails the test instead of stalling it).
std::string readWithin(int fd, pid_t zobal, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  while (true) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 100) == 0) {
      if (std::chrono::steady_clock::now() > deadline) kill(zobal, SIGKILL);
      continue;
    }
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST_F(Interrupted, WhatABuildLeavesHoldingThePipeDoesNotHoldTheRun) {
  // Each build leaves a 30 s process behind on its output and ends at once:
  // zobal goes on within its bound, with the build's own status and lines.
  struct Row {
    std::string exit;
    Report report;
  };
  const Row rows[] = {
      {"0", built},
      {"1",
       [](const std::string& output) {
         return "Failed (exit status 1)\n    building " + output + "\n";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("exit " + row.exit);
    killLeftovers();
    std::remove(log.c_str());
    writeGo(
        "echo \"building $3\"\n"
        "sleep 30 &\n"
        "echo $! >>\"$ZOBAL_TEST_FOLDER/leftovers\"\n"
        "exit " +
        row.exit + "\n");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const auto start = std::chrono::steady_clock::now();
    startZobal(ends[1]);
    close(ends[1]);
    const std::string out =
        readWithin(ends[0], zobal, std::chrono::seconds{20});
    close(ends[0]);
    const std::optional<int> status = zobalStatus();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out, consoleFor(folder + "/", "hello.go", row.report));
    EXPECT_LT(took, std::chrono::seconds{10});
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), row.exit == "0" ? 0 : 1);
    EXPECT_EQ(logged(), commandsFor(folder + "/", "hello.go"));
  }
}

TEST_F(Interrupted, NeitherALeftoverNorAChildWithoutOutputsHoldsASignalBack) {
  const std::string child =
      "sh -c 'echo $$ >\"$ZOBAL_TEST_FOLDER/tmp\" &&"
      " mv \"$ZOBAL_TEST_FOLDER/tmp\" \"$ZOBAL_TEST_FOLDER/child.pid\" &&"
      " exec sleep 30'";
  struct Row {
    std::string what, build;
    int signal;
    bool childLeft;
  };
  const Row rows[] = {
      // A shell without job control starts a background job with SIGINT
      // and SIGQUIT ignored: it outlives go and holds the pipe.
      {"a leftover that ignores SIGINT", child + " &\nwait\n", SIGINT, true},
      {"a leftover that ignores SIGQUIT", child + " &\nwait\n", SIGQUIT, true},
      // go closes its outputs, so zobal waits for go itself.
      {"a go without outputs", "exec >/dev/null 2>&1\n" + child + "\n", SIGTERM,
       false},
  };
  const std::vector<std::string> all = commandsFor(folder + "/", "hello.go");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    writeGo(row.build);
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTheBuild());
    // Time for zobal to reach the wait under test: for go itself, the one
    // after the pipe's end (were the signal early, ppoll would take it).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(zobal, row.signal), 0);
    const std::optional<int> status = zobalStatus();
    ASSERT_TRUE(status) << "zobal did not end";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), row.signal);
    EXPECT_TRUE(gone(goPid)) << "go left running";
    if (row.childLeft) {
      // Left as the shell left it; killed by TearDown.
      EXPECT_EQ(kill(childPid, 0), 0) << "the leftover was ended";
    } else {
      EXPECT_TRUE(gone(childPid)) << "the build's child left running";
    }
    EXPECT_EQ(logged(), std::vector<std::string>(all.begin(), all.begin() + 3));
  }
}

/// A process's state letter from /proc ('T' for stopped), or 0.
char stateOf(pid_t pid) {
  std::ifstream in{"/proc/" + std::to_string(pid) + "/stat"};
  const std::string stat{std::istreambuf_iterator<char>{in}, {}};
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size()
             ? '\0'
             : stat[paren + 2];
}

bool reachesState(pid_t pid, bool stopped) {
  for (int i = 0; i < 200; ++i) {
    if ((stateOf(pid) == 'T') == stopped) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(Interrupted, CtrlZStopsTheBuildWithZobalAndGoingOnResumesIt) {
  if (access("/proc/self/stat", R_OK) != 0) ZOBAL_NOT_HERE("no /proc");
  ASSERT_NO_FATAL_FAILURE(startAndWaitForTheBuild());
  ASSERT_EQ(kill(zobal, SIGTSTP), 0);
  const std::optional<int> stopped = zobalStatus(WUNTRACED);
  ASSERT_TRUE(stopped && WIFSTOPPED(*stopped)) << "zobal did not stop";
  EXPECT_TRUE(reachesState(goPid, true));
  EXPECT_TRUE(reachesState(childPid, true));

  ASSERT_EQ(kill(zobal, SIGCONT), 0);
  EXPECT_TRUE(reachesState(goPid, false));
  EXPECT_TRUE(reachesState(childPid, false));

  ASSERT_EQ(kill(zobal, SIGTERM), 0);
  const std::optional<int> ended = zobalStatus();
  ASSERT_TRUE(ended && WIFSIGNALED(*ended));
  EXPECT_EQ(WTERMSIG(*ended), SIGTERM);
  EXPECT_TRUE(gone(goPid));
  EXPECT_TRUE(gone(childPid));
}

TEST_F(Interrupted, CtrlZInAnOrphanedProcessGroupStopsNothing) {
  // The kernel lets a job-control stop pass in an orphaned group, which no
  // shell could continue; zobal and its builds go on as they would there.
  variables.set("ZOBAL_JOBS", "1");
  writeGo("sleep 0.2\n");
  startZobal(-1, true);
  std::this_thread::sleep_for(std::chrono::milliseconds{100});
  ASSERT_EQ(kill(zobal, SIGTSTP), 0);
  const std::optional<int> status = zobalStatus(WUNTRACED);
  ASSERT_TRUE(status);
  ASSERT_FALSE(WIFSTOPPED(*status)) << "zobal stopped";
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(logged(), commandsFor(folder + "/", "hello.go"));
}

TEST_F(Interrupted, AnInterruptedRunEndsItsOpenLineAndSaysWhatIsStored) {
  // windows-amd64 builds for 30 s, the others at once: with all at once
  // the first line is whole, the second open when the SIGTERM comes, and
  // those after it, though built, are never written. Standard output gets
  // nothing more; standard error the settings stored by then: the second
  // target's with one job, the last one's with all at once (all written first).
  writeGo(
      "[ \"$GOARCH\" = amd64 ] && [ \"$GOOS\" = windows ] && "
      "echo $$ >>\"$ZOBAL_TEST_FOLDER/leftovers\" && exec sleep 30\n"
      "exec " +
      kStub + " \"$@\"\n");
  const std::string dir = folder + "/";
  const std::string head = "Dir: " + dir + "\nFile: hello.go\n";
  const std::string first = "1) Compiling windows-386 - (windows compiler)... ";
  const std::string second =
      "2) Compiling windows-amd64 - (windows compiler)... ";
  const std::string console =
      head + first + built(dir + "hello-windows-386.exe") + second + "\n";
  const auto note = [](std::string_view os, std::string_view arch) {
    return "zobal: interrupted; go's stored settings are now GOOS=" +
           std::string{os} + " GOARCH=" + std::string{arch} +
           "; to undo: go env -u GOOS GOARCH\n";
  };
  const ExpectedTarget& last = kTargets[std::size(kTargets) - 1];
  for (const auto& [jobs, stored] :
       {std::pair{std::string{"1"}, note("windows", "amd64")},
        std::pair{kAllJobs, note(last.os, last.arch)}}) {
    SCOPED_TRACE(std::string{"ZOBAL_JOBS="} + jobs);
    variables.set("ZOBAL_JOBS", jobs);
    int ends[2];
    int errors[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(pipe(errors), 0);
    startZobal(ends[1], false, errors[1]);
    close(ends[1]);
    close(errors[1]);
    std::string seen;
    char buffer[4096];
    // Until the second line has begun (and, all at once, the builds
    // after it have had time to end).
    while (seen.find(second) == std::string::npos) {
      const ssize_t n = read(ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    ASSERT_EQ(kill(zobal, SIGTERM), 0);
    seen += readThenLeave(ends[0], std::string::npos);
    const std::optional<int> status = zobalStatus();
    ASSERT_TRUE(status && WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
    EXPECT_EQ(seen, console);
    EXPECT_EQ(readThenLeave(errors[0], std::string::npos), stored);
    killLeftovers();
  }
}

TEST_F(Interrupted, ASignalWhileTheOutputIsBlockedStartsNothingMore) {
  // A one-page pipe left room for the first line only: the first build's
  // end blocks in write(2) on a blocking descriptor, the reader reading only
  // two seconds in, and a SIGPIPE comes by kill half a second in. It breaks
  // into the write, and is an interruption, passed on as SIGTERM, which
  // zobal and its children ignore from the start: so a command started
  // after it would run far enough to note when it began. None starts after
  // it, and nothing more is written (the line feed the pipe cannot take
  // within the end's bound is dropped), with one job or several.
  const std::string bin = folder + "/bin";
  std::ofstream{bin + "/go"} << "#!/bin/sh\n"
                                "date +%s%N >>\"$ZOBAL_TEST_FOLDER/starts\"\n";
  const std::string firstLine = "Dir: " + folder +
                                "/\nFile: hello.go\n1) Compiling windows-386 - "
                                "(windows compiler)... ";
  ignoredByZobal = SIGTERM;
  for (const std::string& jobs :
       {std::string{"1"}, std::string{"2"}, kAllJobs}) {
    SCOPED_TRACE(std::string{"ZOBAL_JOBS="} + jobs);
    variables.set("ZOBAL_JOBS", jobs);
    std::remove((folder + "/starts").c_str());
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
#ifdef F_SETPIPE_SZ
    ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
#else
    ZOBAL_NOT_HERE("no way to make a pipe of one page");
#endif
    ASSERT_EQ(fcntl(ends[1], F_GETFL) & O_NONBLOCK, 0);
    const std::string fill(4096 - firstLine.size(), 'x');
    ASSERT_EQ(write(ends[1], fill.data(), fill.size()),
              static_cast<ssize_t>(fill.size()));
    startZobal(ends[1]);
    close(ends[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds{500});
    const long long signalled =
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    ASSERT_EQ(kill(zobal, SIGPIPE), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds{1500});
    const std::string seen = readThenLeave(ends[0], std::string::npos);
    const std::optional<int> status = zobalStatus();
    ASSERT_TRUE(status && WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGPIPE);
    ASSERT_TRUE(seen.starts_with(fill));
    EXPECT_EQ(seen.substr(fill.size()), firstLine);
    std::ifstream starts{folder + "/starts"};
    int count = 0;
    for (long long at = 0; starts >> at; ++count) {
      EXPECT_LT(at, signalled) << "a command started after the SIGPIPE";
    }
    EXPECT_GT(count, 0);
  }
}

TEST_F(Interrupted, AnInterruptionOnAFullNonBlockingOutputEndsTheLineWritten) {
  // Failing builds of 100,000 lines, a one-page non-blocking pipe read only
  // after a second: the SIGTERM at half a second finds a report written in
  // part, and what reached the reader still ends with a line feed.
  writeGo("exec " + kStub + " \"$@\"\n");
  variables.set("ZOBAL_STUB_EXIT", "3");
  variables.set("ZOBAL_STUB_LINES", "100000");
  for (const std::string& jobs : {std::string{"1"}, kAllJobs}) {
    SCOPED_TRACE(std::string{"ZOBAL_JOBS="} + jobs);
    variables.set("ZOBAL_JOBS", jobs);
    int ends[2];
    nonBlockingPagePipe(ends);
    ASSERT_FALSE(HasFatalFailure());
    startZobal(ends[1]);
    close(ends[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds{500});
    ASSERT_EQ(kill(zobal, SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds{500});
    const std::string seen = readThenLeave(ends[0], std::string::npos);
    const std::optional<int> status = zobalStatus();
    ASSERT_TRUE(status && WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), '\n') << seen.substr(seen.size() - 100);
  }
}

#if defined(__linux__)
TEST_F(Interrupted, AWaitThatFailsNeitherSpinsNorHoldsTheRun) {
  // Builds of 30 s, all at once, each go and its child noted; half a second
  // in, zobal's descriptor limit drops to 2, below the pipes it waits on,
  // so its wait fails from then on. Two seconds later a SIGTERM must end
  // zobal by it, with no go nor child of one left, and zobal must have
  // spent a small part of that time on the processor, not spun.
  writeGo(
      "echo $$ >>\"$ZOBAL_TEST_FOLDER/leftovers\"\n"
      "sh -c 'echo $$ >>\"$ZOBAL_TEST_FOLDER/leftovers\"; exec sleep 30'\n");
  variables.set("ZOBAL_JOBS", kAllJobs);
  const auto start = std::chrono::steady_clock::now();
  startZobal();
  std::this_thread::sleep_for(std::chrono::milliseconds{500});
  const rlimit low{2, 2};
  ASSERT_EQ(prlimit(zobal, RLIMIT_NOFILE, &low, nullptr), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds{2000});
  ASSERT_EQ(kill(zobal, SIGTERM), 0);
  int status = 0;
  rusage usage{};
  pid_t ended = 0;
  for (int i = 0; i < 500 && ended == 0; ++i) {
    ended = wait4(zobal, &status, WNOHANG, &usage);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  ASSERT_EQ(ended, zobal) << "zobal did not end within 5 s of the SIGTERM";
  zobal = -1;
  const auto wall = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  const auto cpu =
      std::chrono::seconds{usage.ru_utime.tv_sec + usage.ru_stime.tv_sec} +
      std::chrono::microseconds{usage.ru_utime.tv_usec +
                                usage.ru_stime.tv_usec};
  EXPECT_LT(cpu, wall / 10) << "zobal spun";
  std::ifstream pids{folder + "/leftovers"};
  int count = 0;
  for (pid_t pid = 0; pids >> pid; ++count) {
    EXPECT_TRUE(gone(pid)) << "process " << pid << " of a build left running";
  }
  EXPECT_EQ(count, static_cast<int>(2 * std::size(kTargets)))
      << "not every build and child started";
}
#endif

}  // namespace
}  // namespace zobal
