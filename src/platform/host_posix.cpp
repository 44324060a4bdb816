// The host on POSIX systems: write(2) on standard output, stat(2), and
// vfork(2) with execve(2) and one pipe for both output streams of the child.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.hpp"
#include "platform/output_capture.hpp"
#include "platform/search_path.hpp"

// Not every C library declares it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace zobal::platform {

namespace {

/// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string errorText(const char* call, int error) {
  return std::string{call} + ": " + std::strerror(error);
}

/// Writes everything unless the descriptor fails; a console that has gone
/// away (closed, or a pipe without a reader) is not worth stopping for.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool isStartableProgram(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

/// Reads the pipe to its end, so the child never blocks on a full pipe.
void drain(int fd, OutputCapture& capture) {
  std::array<char, 64 * 1024> buffer;
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    capture.append({buffer.data(), static_cast<std::size_t>(n)});
  }
}

std::vector<std::string> inheritedEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

/// Opens the null device on any of descriptors 0 to 2 that is closed, so a
/// pipe made later cannot take the place of standard output.
void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) ::close(opened);
    }
  }
}

/// A started child, or the errno that kept it from starting.
struct StartedChild {
  pid_t pid = -1;
  int error = 0;
};

/// Starts `path` with standard input from `input` and both output streams on
/// `output`. vfork rather than posix_spawn: glibc's posix_spawn child resets
/// every signal's disposition one system call at a time (over a hundred per
/// child), where this child makes four. Until execve the child runs on this
/// process's memory and stack, so it only makes system calls on data made
/// beforehand and reports a failure through `childError`; no handler of ours
/// can run in it, as zobal installs none. The descriptors given must be 3 or
/// above (see openStandardDescriptors), so dup2 makes real copies, which are
/// not close-on-exec; all of ours are.
StartedChild startChild(const char* path, char* const* argv, char* const* envp,
                        int input, int output) {
  volatile int childError = 0;
  // Chosen over posix_spawn for the reason above; the child does no more
  // than dup2, execve and _exit.
  // cppcheck-suppress vforkCalled
  const pid_t pid = ::vfork();
  if (pid == 0) {
    if (::dup2(input, STDIN_FILENO) >= 0 &&
        ::dup2(output, STDOUT_FILENO) >= 0 &&
        ::dup2(output, STDERR_FILENO) >= 0) {
      ::execve(path, argv, envp);
    }
    childError = errno;
    ::_exit(127);
  }
  if (pid < 0) return {-1, errno};
  // vfork returns here only once the child has called execve or ended.
  if (childError != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {-1, childError};
  }
  return {pid, 0};
}

class PosixHost final : public driver::Host {
 public:
  void writeConsole(std::string_view text) override {
    writeAll(STDOUT_FILENO, text);
  }

  driver::PathStatus queryPath(const std::string& path) override {
    if (path.empty()) return driver::PathStatus::missing;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return driver::PathStatus::present;
    return errno == ENOENT || errno == ENOTDIR ? driver::PathStatus::missing
                                               : driver::PathStatus::unknown;
  }

  driver::ToolchainOutcome runToolchain(
      const driver::ToolchainCommand& command) override {
    return runCommand(command);
  }
};

}  // namespace

std::unique_ptr<driver::Host> makeHost() {
  openStandardDescriptors();
  return std::make_unique<PosixHost>();
}

driver::ToolchainOutcome runCommand(const driver::ToolchainCommand& command) {
  driver::ToolchainOutcome outcome;
  if (command.arguments.empty()) {
    outcome.startError = "no program given";
    return outcome;
  }
  const char* searchPath = std::getenv("PATH");
  const std::optional<std::string> program = findProgramPosix(
      command.arguments.front(), searchPath == nullptr ? "" : searchPath,
      isStartableProgram);
  if (!program) {
    outcome.startError = "executable file not found in PATH";
    return outcome;
  }

  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    outcome.startError = errorText("pipe2", errno);
    return outcome;
  }
  Fd readEnd{ends[0]};
  Fd writeEnd{ends[1]};

  Fd input{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
  if (input.get() < 0) {
    outcome.startError = errorText("/dev/null", errno);
    return outcome;
  }

  std::vector<std::string> arguments = command.arguments;
  std::vector<std::string> environment =
      withVariables(inheritedEnvironment(), command.environment, false);
  const std::vector<char*> argv = pointersTo(arguments);
  const std::vector<char*> envp = pointersTo(environment);

  const StartedChild started = startChild(
      program->c_str(), argv.data(), envp.data(), input.get(), writeEnd.get());
  writeEnd.reset();
  input.reset();
  if (started.error != 0) {
    outcome.startError = errorText(program->c_str(), started.error);
    return outcome;
  }
  const pid_t child = started.pid;
  outcome.started = true;

  OutputCapture capture;
  drain(readEnd.get(), capture);
  readEnd.reset();

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      outcome.exitStatus = -1;
      outcome.output = capture.text() + errorText("waitpid", errno) + "\n";
      return outcome;
    }
  }
  if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  } else {
    outcome.exitStatus = WEXITSTATUS(status);
  }
  outcome.output = capture.text();
  return outcome;
}

}  // namespace zobal::platform
