// The console at the end of a run, through the real program with the stub
// go: a terminal whose output is stopped (Ctrl+S), or a pipe nobody reads,
// holds no run past one signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/run_program.hpp"
#include "support/skip.hpp"

namespace zobal {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kProgram = ZOBAL_PROGRAM;
const std::string kStub = ZOBAL_STUB_GO;
const std::string kStubDir = kStub.substr(0, kStub.rfind('/'));

/// Reads what `fd` holds, for up to `wait`, until `until` is among it.
std::string readUntil(int fd, const std::string& until,
                      std::chrono::milliseconds wait) {
  std::string seen;
  const auto end = Clock::now() + wait;
  while (seen.find(until) == std::string::npos && Clock::now() < end) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

/// Waits up to `limit` for `pid`; kills it if it is still there.
std::optional<int> statusWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  int status = 0;
  while (Clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return std::nullopt;
}

// Standard output a terminal stopped by Ctrl+S once the first line is
// there: the first build's end is held in write(2). One SIGTERM must end
// the run by SIGTERM within seconds: the line feed and the note that the
// terminal cannot take are dropped after the end's short bound. Nothing
// more is written for the next target, and a note that can be written (to
// a file) is.
TEST(StoppedTerminal, OneSignalEndsTheRunByIt) {
  for (const bool errorToFile : {false, true}) {
    SCOPED_TRACE(errorToFile ? "standard error a file"
                             : "standard error the terminal");
    const testing::TempDir scratch;
    const std::string& folder = scratch.path();
    std::ofstream{folder + "/hello.go"} << "package main\n";
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    mode.c_iflag |= IXON;
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
    const std::string errors = folder + "/errors";
    const int errorFile =
        open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(errorFile, 0);
    const std::string path = kStubDir + ":/usr/bin:/bin";
    const pid_t zobal = fork();
    ASSERT_GE(zobal, 0);
    if (zobal == 0) {
      dup2(terminal, STDOUT_FILENO);
      dup2(errorToFile ? errorFile : terminal, STDERR_FILENO);
      const int none = open("/dev/null", O_RDONLY);
      dup2(none, STDIN_FILENO);
      setenv("PATH", path.c_str(), 1);
      setenv("ZOBAL_STUB_SETTING_SLEEP_MS", "200", 1);
      unsetenv("ZOBAL_JOBS");
      if (chdir(folder.c_str()) != 0) _exit(126);
      execl(kProgram.c_str(), kProgram.c_str(), "-p", "hello.go", nullptr);
      _exit(127);
    }
    close(terminal);
    close(errorFile);
    const std::string first =
        readUntil(master, "1) Compiling", std::chrono::milliseconds{10000});
    ASSERT_NE(first.find("1) Compiling"), std::string::npos) << first;
    ASSERT_EQ(write(master, "\x13", 1), 1);  // Ctrl+S
    // The settings take 400 ms; the build's end then waits on the terminal.
    std::this_thread::sleep_for(std::chrono::milliseconds{1500});
    ASSERT_EQ(kill(zobal, SIGTERM), 0);
    const auto signalled = Clock::now();
    const std::optional<int> status =
        statusWithin(zobal, std::chrono::milliseconds{10000});
    const auto took = Clock::now() - signalled;
    ASSERT_TRUE(status) << "still held 10 s after one SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM)
        << *status;
    EXPECT_LT(took, std::chrono::seconds{5});
    ASSERT_EQ(write(master, "\x11", 1), 1);  // Ctrl+Q
    const std::string rest =
        readUntil(master, "2) Compiling", std::chrono::milliseconds{500});
    EXPECT_EQ((first + rest).find("2) Compiling"), std::string::npos)
        << first + rest;
    close(master);
    if (errorToFile) {
      std::ostringstream note;
      note << std::ifstream{errors}.rdbuf();
      EXPECT_EQ(note.str().rfind("zobal: interrupted; ", 0), 0U) << note.str();
    }
  }
}

// Standard output a one-page pipe nobody reads, full but for the first
// line: the first build's end is held in write(2) (a blocking pipe) or
// waited for (a non-blocking one), the other builds running with several
// jobs and not started with one. One SIGTERM must end the run by SIGTERM
// within seconds, every build ended, the note on standard error (a file),
// and nothing more on the pipe: not the line feed it cannot take, nor a
// line for another target.
TEST(UnreadPipe, OneSignalEndsTheRunByIt) {
#if !defined(F_SETPIPE_SZ) || !defined(__linux__)
  ZOBAL_NOT_HERE("no way to make a pipe of one page");
#else
  // What the builds leave on their way out is orphaned to this process.
  // qemu's user mode, which runs the other Linux release platforms' tests,
  // does not pass the request on.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    ZOBAL_NOT_HERE("no child subreaper here (an emulator's user mode)");
  }
  struct Case {
    const char* name;
    bool nonBlocking;
    const char* jobs;
  };
  for (const Case& each : {Case{"blocking, one job", false, "1"},
                           Case{"blocking, four jobs", false, "4"},
                           Case{"non-blocking, four jobs", true, "4"}}) {
    SCOPED_TRACE(each.name);
    const testing::TempDir scratch;
    const std::string& folder = scratch.path();
    std::ofstream{folder + "/hello.go"} << "package main\n";
    // The first target's build ends at once, the others' take 30 s.
    const std::string go = folder + "/go";
    std::ofstream{go} << "#!/bin/sh\n"
                         "[ \"$1\" = build ] && [ \"$GOOS/$GOARCH\" != "
                         "windows/386 ] && sleep 30\n"
                         "exec "
                      << kStub << " \"$@\"\n";
    ASSERT_EQ(chmod(go.c_str(), 0755), 0);
    const std::string firstLine =
        "Dir: " + folder +
        "/\nFile: hello.go\n1) Compiling windows-386 - (windows compiler)... ";
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    const std::string fill(4096 - firstLine.size(), 'x');
    ASSERT_EQ(write(ends[1], fill.data(), fill.size()),
              static_cast<ssize_t>(fill.size()));
    if (each.nonBlocking) {
      ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    }
    const std::string errors = folder + "/errors";
    const int errorFile =
        open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(errorFile, 0);
    const std::string path = folder + ":/usr/bin:/bin";
    const std::string source = folder + "/hello.go";
    const pid_t zobal = fork();
    ASSERT_GE(zobal, 0);
    if (zobal == 0) {
      dup2(ends[1], STDOUT_FILENO);
      dup2(errorFile, STDERR_FILENO);
      const int none = open("/dev/null", O_RDONLY);
      dup2(none, STDIN_FILENO);
      setenv("PATH", path.c_str(), 1);
      setenv("ZOBAL_JOBS", each.jobs, 1);
      unsetenv("ZOBAL_TARGETS");
      execl(kProgram.c_str(), kProgram.c_str(), "-p", source.c_str(), nullptr);
      _exit(127);
    }
    close(ends[1]);
    close(errorFile);
    // The settings and the first build take a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds{1000});
    ASSERT_EQ(kill(zobal, SIGTERM), 0);
    const auto signalled = Clock::now();
    const std::optional<int> status =
        statusWithin(zobal, std::chrono::milliseconds{10000});
    const auto took = Clock::now() - signalled;
    const std::string seen =
        readUntil(ends[0], "\n2) Compiling", std::chrono::milliseconds{200});
    close(ends[0]);
    ASSERT_TRUE(status) << "still held 10 s after one SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM)
        << *status;
    EXPECT_LT(took, std::chrono::seconds{5});
    ASSERT_EQ(seen.substr(0, fill.size()), fill);
    EXPECT_EQ(seen.substr(fill.size()), firstLine);
    std::ostringstream note;
    note << std::ifstream{errors}.rdbuf();
    EXPECT_EQ(note.str().rfind("zobal: interrupted; ", 0), 0U) << note.str();
    // Every build ended with the run: nothing is left to reap within 1 s.
    bool left = true;
    for (int i = 0; i < 100 && left; ++i) {
      int reaped = 0;
      while (waitpid(-1, &reaped, WNOHANG) > 0) {
      }
      left = errno != ECHILD;
      if (left) std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    EXPECT_FALSE(left) << "a build left running";
  }
#endif
}

}  // namespace
}  // namespace zobal
