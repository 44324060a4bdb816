// The host on POSIX systems: write(2) on standard output and standard
// error, stat(2), reading the start of a file and removing it, the
// environment, the processors this process may use, and toolchain commands
// run by a ProcessSet (process_posix.cpp).

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#if ZOBAL_HAVE_SCHED_GETAFFINITY
#include <sched.h>
#endif

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host.hpp"
#include "process/process_set.hpp"

namespace zobal::platform {

namespace {

/// Lets writes to the terminal through in the background despite tostop:
/// with SIGTTOU blocked the system does not stop the writer.
void blockStopOnOutput() {
  sigset_t stopOnOutput;
  sigemptyset(&stopOnOutput);
  sigaddset(&stopOnOutput, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &stopOnOutput, nullptr);
}

class PosixHost final : public driver::Host {
 public:
  /// Writes everything unless the descriptor fails for good; a console
  /// that has gone away (closed, or a pipe without a reader) is not worth
  /// stopping the run for, unless SIGPIPE would have ended it (see
  /// ProcessSet::outputBroken). A non-blocking descriptor that is full is
  /// waited for. Standard output that fails otherwise (ENOSPC, EIO) is said
  /// once on standard error and written no more.
  ///
  /// An interruption that comes meanwhile is taken before anything more is
  /// written or started: on a terminal, which may hold a write for ever,
  /// it breaks into the write; elsewhere the signals stay blocked, and
  /// those that came during a write that took long are taken after it.
  void writeAll(int fd, std::string_view text) {
    if (isTerminal(fd)) {
      writeEach(fd, text, true);
      return;
    }
    const auto began = std::chrono::steady_clock::now();
    writeEach(fd, text, false);
    if (std::chrono::steady_clock::now() - began > kLongWrite) {
      children_.handleInterruptions();
    }
  }

  void writeEach(int fd, std::string_view text, bool interruptible) {
    while (!text.empty()) {
      const bool open = interruptible && children_.openToInterruptions();
      const ssize_t n = ::write(fd, text.data(), text.size());
      const int error = errno;
      if (open && children_.closeToInterruptions()) {
        children_.handleInterruptions();
      }
      errno = error;
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          children_.awaitWritable(fd);
          continue;
        }
        if (errno == EPIPE) children_.outputBroken();
        if (fd == STDOUT_FILENO && errno != EPIPE && errno != EBADF) {
          loseOutput(errno);
        }
        return;
      }
      // The open line follows what reached the console, as an interruption
      // may end the run before the rest does.
      if (fd == STDOUT_FILENO && n > 0) {
        lineOpen_ = text[static_cast<std::size_t>(n) - 1] != '\n';
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void writeConsole(std::string_view text) override {
    if (!outputLost_) writeAll(STDOUT_FILENO, text);
  }

  bool outputLost() const override { return outputLost_; }

  void writeError(std::string_view text) override {
    writeAll(STDERR_FILENO, text);
  }

  std::optional<std::string> environmentValue(std::string_view name) override {
    const char* value = std::getenv(std::string{name}.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string{value};
  }

  /// The processors of the affinity mask where the system can tell them
  /// (taskset, cgroup cpusets), else those online.
  unsigned usableProcessors() override {
#if ZOBAL_HAVE_SCHED_GETAFFINITY
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
      const int count = CPU_COUNT(&mask);
      if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1U;
  }

  driver::PathStatus queryPath(const std::string& path) override {
    if (path.empty()) return driver::PathStatus::missing;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
      return S_ISREG(info.st_mode) ? driver::PathStatus::file
                                   : driver::PathStatus::other;
    }
    return errno == ENOENT || errno == ENOTDIR ? driver::PathStatus::missing
                                               : driver::PathStatus::unknown;
  }

  /// Opened and read without blocking, so that a FIFO or a terminal under
  /// the name answers at once (with what it holds, or nothing) and cannot
  /// hold the run.
  std::string readFileStart(const std::string& path,
                            std::size_t count) override {
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::read(fd, bytes.data() + got, count - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    ::close(fd);
    return bytes;
  }

  bool removeFile(const std::string& path) override {
    return ::unlink(path.c_str()) == 0;
  }

  driver::ToolchainOutcome runToolchain(
      const driver::ToolchainCommand& command) override {
    return children_.run(command);
  }

  driver::Ticket startToolchain(
      const driver::ToolchainCommand& command) override {
    return children_.start(command);
  }

  std::pair<driver::Ticket, driver::ToolchainOutcome> waitToolchain() override {
    return children_.wait();
  }

 private:
  void loseOutput(int error) {
    outputLost_ = true;
    writeAll(STDERR_FILENO, std::string{"zobal: cannot write to standard "
                                        "output: "} +
                                std::strerror(error) + "\n");
  }

  /// Ends a line the console was left in by an interruption, then says on
  /// standard error what the run left stored; one write each, which may
  /// fail, as the run is over. A terminal takes the note in the background
  /// too: SIGTTOU stays blocked, as zobal ends right after.
  void beforeEnding() {
    endOpenLine();
    const std::string note = storedSettings().interruptionNote();
    if (note.empty()) return;
    if (isTerminal(STDERR_FILENO)) blockStopOnOutput();
    static_cast<void>(::write(STDERR_FILENO, note.data(), note.size()));
  }

  /// Ends a line the console was left in by an interruption; one write,
  /// which may fail, as the run is over. A full non-blocking output is
  /// waited for a while, as a blocking one would be. On a terminal the
  /// write is let through in the background despite tostop (SIGTTOU
  /// blocked, which the system allows), and one more interruption breaks
  /// into a write held there.
  void endOpenLine() {
    if (!lineOpen_ || outputLost_) return;
    const bool open =
        isTerminal(STDOUT_FILENO) && children_.openToInterruptions();
    if (open) blockStopOnOutput();
    if (::write(STDOUT_FILENO, "\n", 1) < 0 &&
        (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd entry{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&entry, 1, kLineEndWaitMs) > 0) {
        static_cast<void>(::write(STDOUT_FILENO, "\n", 1));
      }
    }
    if (open) static_cast<void>(children_.closeToInterruptions());
  }

  /// Whether `fd` (standard output or error) is a terminal, asked once.
  bool isTerminal(int fd) {
    std::optional<bool>& known = terminal_[fd == STDOUT_FILENO ? 0 : 1];
    if (!known) known = ::isatty(fd) == 1;
    return *known;
  }

  /// How long a write may take before the signals that came meanwhile are
  /// looked for: longer than any that did not wait for its reader.
  static constexpr std::chrono::milliseconds kLongWrite{1};
  /// How long the line feed that ends the run waits for a full output.
  static constexpr int kLineEndWaitMs = 2000;

  std::array<std::optional<bool>, 2> terminal_;
  bool outputLost_ = false;
  bool lineOpen_ = false;
  // Last, so that it goes first: its end may still call beforeEnding.
  ProcessSet children_{ProcessOptions{true, [this] { beforeEnding(); }, true}};
};

}  // namespace

std::unique_ptr<driver::Host> makeHost() {
  return std::make_unique<PosixHost>();
}

}  // namespace zobal::platform
