// The host on POSIX systems: write(2) on standard output, stat(2), and
// posix_spawn(3) with one pipe for both output streams of the child.

#include <fcntl.h>
#include <spawn.h>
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

/// Owns the spawn file actions.
class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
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

  SpawnActions actions;
  if (!actions.ok()) {
    outcome.startError = "posix_spawn_file_actions_init failed";
    return outcome;
  }
  // dup2 clears close-on-exec on the copies; every other descriptor of ours
  // is close-on-exec, so the child inherits just these three.
  if (int error = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO,
                                                   "/dev/null", O_RDONLY, 0);
      error != 0 ||
      (error = posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(),
                                                STDOUT_FILENO)) != 0 ||
      (error = posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(),
                                                STDERR_FILENO)) != 0) {
    outcome.startError = errorText("posix_spawn_file_actions", error);
    return outcome;
  }

  std::vector<std::string> arguments = command.arguments;
  std::vector<std::string> environment =
      withVariables(inheritedEnvironment(), command.environment, false);
  const std::vector<char*> argv = pointersTo(arguments);
  const std::vector<char*> envp = pointersTo(environment);

  pid_t child = 0;
  // posix_spawn returns its error instead of setting errno.
  const int spawnError = ::posix_spawn(&child, program->c_str(), actions.get(),
                                       nullptr, argv.data(), envp.data());
  writeEnd.reset();
  if (spawnError != 0) {
    outcome.startError = errorText(program->c_str(), spawnError);
    return outcome;
  }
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
