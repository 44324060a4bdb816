#pragma once

// What the POSIX process runner (process_posix.cpp) starts a child with; made
// in spawn_posix.cpp. Only the POSIX implementation files include this.

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zobal::platform {

/// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

/// "CALL: system message".
std::string errorText(const char* call, int error);

/// The signals passed on to the running children's groups.
constexpr std::array<int, 5> kForwardedSignals = {SIGINT, SIGTERM, SIGHUP,
                                                  SIGQUIT, SIGTSTP};

/// Gives `signal` its default action again; safe in a signal handler.
void restoreDefault(int signal);

/// Whether `path` is a regular file this process may execute.
bool isStartableProgram(const std::string& path);

/// Makes a pipe whose ends are close-on-exec from the start. Returns 0 or
/// the errno.
int makePipe(Fd& readEnd, Fd& writeEnd);

/// The null device, for children's standard input, or the errno of opening
/// it. Opened once and kept open for the life of the process. Descriptors
/// are handed out lowest first, so one of 0 to 2 found closed is filled by
/// it and stays so: a pipe made later cannot take the place of standard
/// output.
struct NullDevice {
  int fd = -1;
  int error = 0;
};

const NullDevice& nullDevice();

/// What a child is started with besides its program, arguments and
/// environment.
struct ChildSetup {
  int input = -1;   // becomes standard input
  int output = -1;  // becomes standard output and standard error
  const sigset_t* defaults = nullptr;  // signals reset to SIG_DFL
  const sigset_t* mask = nullptr;      // the child's signal mask
};

/// A started child, or the errno that kept it from starting.
struct StartedChild {
  pid_t pid = -1;
  int error = 0;
};

/// Starts `path` in a new process group of its own, or says why it could
/// not. The descriptors given must be 3 or above (see nullDevice).
StartedChild startChild(const char* path, char* const* argv, char* const* envp,
                        const ChildSetup& setup);

/// The errno that a vfork child which could not run its program left in
/// its `output`, or 0 if it holds none.
int execFailureIn(std::string_view output);

}  // namespace zobal::platform
