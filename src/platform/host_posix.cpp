// The host on POSIX systems: write(2) on standard output and standard
// error, each result named for the Console (driver/console.hpp), stat(2),
// reading the start of a file and removing it, the environment, the processors
// this process may use, and toolchain commands run by a ProcessSet
// (process_posix.cpp).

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

#include "driver/console.hpp"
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

using driver::Stream;
using driver::WriteResult;

/// One write(2) call, its result named.
WriteResult writeOnce(int fd, std::string_view bytes) {
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  if (n >= 0) {
    return WriteResult::of(WriteResult::Kind::written,
                           static_cast<std::size_t>(n));
  }
  switch (errno) {
    case EINTR:
      return WriteResult::of(WriteResult::Kind::interrupted);
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return WriteResult::of(WriteResult::Kind::wouldBlock);
    case EPIPE:
      return WriteResult::of(WriteResult::Kind::readerGone);
    case EBADF:
      return WriteResult::of(WriteResult::Kind::noStream);
    default:
      return WriteResult::of(WriteResult::Kind::failed, 0,
                             std::strerror(errno));
  }
}

class PosixHost final : public driver::Host, private driver::ConsolePort {
 public:
  void writeConsole(std::string_view text) override {
    console_.write(Stream::output, text);
  }

  bool outputLost() const override { return console_.outputLost(); }

  void writeError(std::string_view text) override {
    console_.write(Stream::error, text);
  }

  int finish(int status) override {
    children_.finish();
    return console_.status(status);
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
  static int descriptorOf(Stream stream) {
    return stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO;
  }

  /// A stream that may hold a write for ever (a terminal whose output is
  /// stopped, or that stops zobal by SIGTTOU in the background; a pipe or
  /// a socket nobody reads) is written with interruptions let in, so that
  /// one breaks into the write, and one that came before is taken instead
  /// of writing. A file or a device such as /dev/null is written with the
  /// signals blocked, and those that came during a write that took long
  /// are looked for after it.
  WriteResult write(Stream stream, std::string_view bytes) override {
    const int fd = descriptorOf(stream);
    if (kindOf(fd) != StreamKind::neverHolds) {
      return writeOpenToInterruptions(fd, bytes);
    }
    const auto began = std::chrono::steady_clock::now();
    WriteResult result = writeOnce(fd, bytes);
    if (result.kind == WriteResult::Kind::written &&
        std::chrono::steady_clock::now() - began > kLongWrite) {
      result.kind = WriteResult::Kind::interrupted;
    }
    return result;
  }

  WriteResult writeOpenToInterruptions(int fd, std::string_view bytes) {
    const bool open = children_.openToInterruptions();
    WriteResult result = WriteResult::of(WriteResult::Kind::interrupted);
    if (!open || !children_.interruptionCame()) result = writeOnce(fd, bytes);
    if (open && children_.closeToInterruptions() &&
        result.kind == WriteResult::Kind::written) {
      result.kind = WriteResult::Kind::interrupted;
    }
    return result;
  }

  /// Waits for the descriptor to take a write for the bound at most, then
  /// writes once. On a stream that may hold the write even so, a further
  /// interruption breaks into either (one that was pending, such as the
  /// SIGPIPE of a broken standard output, is only counted as it is let
  /// in); a terminal's write is let through in the background despite
  /// tostop: SIGTTOU stays blocked, as zobal ends right after.
  WriteResult writeWithinBound(Stream stream, std::string_view bytes) override {
    const int fd = descriptorOf(stream);
    const StreamKind kind = kindOf(fd);
    // Blocked after the mask of the opening is set, which would let it in.
    const bool open =
        kind != StreamKind::neverHolds && children_.openToInterruptions();
    if (kind == StreamKind::terminal) blockStopOnOutput();
    WriteResult result = WriteResult::of(WriteResult::Kind::interrupted);
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, kEndingBoundMs);
    if (ready > 0) {
      result = writeOnce(fd, bytes);
    } else if (ready == 0) {
      result.kind = WriteResult::Kind::wouldBlock;
    }
    if (open) static_cast<void>(children_.closeToInterruptions());
    return result;
  }

  void awaitWritable(Stream stream) override {
    children_.awaitWritable(descriptorOf(stream));
  }

  void takeInterruptions() override { children_.handleInterruptions(); }

  void outputBroken() override { children_.outputBroken(); }

  /// What a stream is, as far as holding a write goes.
  enum class StreamKind { terminal, mayHold, neverHolds };

  /// What `fd` (standard output or error) is, asked once: one fstat(2),
  /// and isatty(3) only for a character device. A descriptor fstat cannot
  /// name is taken to hold, so that a signal can still end the run.
  StreamKind kindOf(int fd) {
    std::optional<StreamKind>& known = kinds_[fd == STDOUT_FILENO ? 0 : 1];
    if (!known) {
      struct stat info {};
      const bool named = ::fstat(fd, &info) == 0;
      if (named && S_ISCHR(info.st_mode)) {
        known =
            ::isatty(fd) == 1 ? StreamKind::terminal : StreamKind::neverHolds;
      } else if (named && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) ||
                           S_ISDIR(info.st_mode))) {
        known = StreamKind::neverHolds;
      } else {
        known = StreamKind::mayHold;  // a FIFO, a socket, or one unnamed
      }
    }
    return *known;
  }

  /// How long a write may take before the signals that came meanwhile are
  /// looked for: longer than any that did not wait for its reader.
  static constexpr std::chrono::milliseconds kLongWrite{1};
  /// How long each of the ending's writes waits for its stream.
  static constexpr int kEndingBoundMs = 1000;

  std::array<std::optional<StreamKind>, 2> kinds_;
  driver::Console console_{*this};
  // Last, so that it goes first: its end may still end the console.
  process::ProcessSet children_{
      process::ProcessOptions{.beforeExiting = [this] {
        console_.end(storedSettings().interruptionNote());
      }}};
};

}  // namespace

std::unique_ptr<driver::Host> makeHost() {
  return std::make_unique<PosixHost>();
}

}  // namespace zobal::platform
