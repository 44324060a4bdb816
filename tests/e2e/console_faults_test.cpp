// The console at the end of a run, through the real program with the stub
// go: a terminal whose output is stopped (Ctrl+S) holds no run past one
// signal, whether standard error is that terminal or a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/run_program.hpp"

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

}  // namespace
}  // namespace zobal
