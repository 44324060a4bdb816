// Starting one child on POSIX systems: the output pipe, the null device for
// standard input, and vfork(2) with execve(2), or posix_spawn(3) where vfork
// is missing or deprecated. CMake's feature checks pick the primitives
// (ZOBAL_HAVE_VFORK, ZOBAL_HAVE_PIPE2), never the name of the system; each
// choice is one small branch below.

#include "platform/spawn_posix.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace zobal::platform {

std::string errorText(const char* call, int error) {
  return std::string{call} + ": " + std::strerror(error);
}

/// Gives `signal` its default action again; safe in a signal handler.
void restoreDefault(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
}

bool isStartableProgram(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

/// Makes a pipe whose ends are close-on-exec from the start (zobal starts
/// its children from one thread, so setting the flag right after pipe(2)
/// serves as well). Returns 0 or the errno.
int makePipe(Fd& readEnd, Fd& writeEnd) {
  std::array<int, 2> ends{};
#if ZOBAL_HAVE_PIPE2
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return errno;
  readEnd = Fd{ends[0]};
  writeEnd = Fd{ends[1]};
#else
  if (::pipe(ends.data()) != 0) return errno;
  readEnd = Fd{ends[0]};
  writeEnd = Fd{ends[1]};
  for (const int fd : ends) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return errno;
  }
#endif
  return 0;
}

const NullDevice& nullDevice() {
  static const NullDevice device = [] {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    while (fd >= 0 && fd <= STDERR_FILENO) {
      fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    return NullDevice{fd, fd < 0 ? errno : 0};
  }();
  return device;
}

/// What a vfork child that cannot run its program writes on its output
/// before it ends with status 127: the parent sees the child's memory only
/// where vfork is carried out as such, not under qemu-user or valgrind,
/// which make it a fork.
struct ExecFailure {
  std::array<char, 16> mark{'\0', 'z', 'o', 'b', 'a', 'l', ' ',  'e',
                            'x',  'e', 'c', 'v', 'e', ' ', '\0', '\0'};
  int error = 0;
};

/// The errno an ExecFailure in `output` gives, or 0 if it holds none.
int execFailureIn(std::string_view output) {
  const ExecFailure expected;
  ExecFailure failure;
  if (output.size() != sizeof failure) return 0;
  std::memcpy(&failure, output.data(), sizeof failure);
  return failure.mark == expected.mark ? failure.error : 0;
}

/// Starts `path` in a new process group of its own, or says why it could
/// not. The descriptors given must be 3 or above (see nullDevice), so dup2
/// makes real copies, which are not close-on-exec; all of ours are.
#if ZOBAL_HAVE_VFORK
/// vfork rather than posix_spawn: glibc's posix_spawn child resets every
/// signal's disposition one system call at a time (over a hundred per
/// child), where this child makes a handful. Until execve the child runs on
/// this process's memory and stack, so it only makes system calls on data
/// made beforehand and reports a failure through `childError` (and an
/// ExecFailure on the pipe); the caught signals are blocked, so no handler
/// of ours runs in it.
StartedChild startChild(const char* path, char* const* argv, char* const* envp,
                        const ChildSetup& setup) {
  volatile int childError = 0;
  ExecFailure failure;
  // Chosen over posix_spawn for the reason above; the child does no more
  // than reset signals, setpgid, dup2, execve, and on a failure write and
  // _exit.
  // cppcheck-suppress vforkCalled
  const pid_t pid = ::vfork();
  if (pid == 0) {
    for (const int signal : kForwardedSignals) {
      if (sigismember(setup.defaults, signal) == 1) restoreDefault(signal);
    }
    restoreDefault(SIGCHLD);
    if (::setpgid(0, 0) == 0 &&
        ::sigprocmask(SIG_SETMASK, setup.mask, nullptr) == 0 &&
        ::dup2(setup.input, STDIN_FILENO) >= 0 &&
        ::dup2(setup.output, STDOUT_FILENO) >= 0 &&
        ::dup2(setup.output, STDERR_FILENO) >= 0) {
      ::execve(path, argv, envp);
    }
    childError = errno;
    failure.error = childError;
    ::write(setup.output, &failure, sizeof failure);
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

#else
/// posix_spawn with the same setup as the vfork path: a process group of
/// its own, the given mask, the caught signals at their default, and (where
/// the system offers it) no descriptor inherited but the three given.
StartedChild startChild(const char* path, char* const* argv, char* const* envp,
                        const ChildSetup& setup) {
  /// Owns the file actions and attributes of one posix_spawn call.
  struct SpawnSettings {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    int error = 0;
    SpawnSettings() {
      error = posix_spawn_file_actions_init(&actions);
      if (error == 0) error = posix_spawnattr_init(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    ~SpawnSettings() {
      posix_spawnattr_destroy(&attributes);
      posix_spawn_file_actions_destroy(&actions);
    }
  } settings;
  short flags =
      POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if ZOBAL_HAVE_SPAWN_CLOEXEC_DEFAULT
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  // posix_spawn* return the error number rather than setting errno.
  int error = settings.error;
  for (const auto& [from, to] : {std::pair{setup.input, STDIN_FILENO},
                                 std::pair{setup.output, STDOUT_FILENO},
                                 std::pair{setup.output, STDERR_FILENO}}) {
    if (error == 0) {
      error = posix_spawn_file_actions_adddup2(&settings.actions, from, to);
    }
  }
  if (error == 0) error = posix_spawnattr_setflags(&settings.attributes, flags);
  if (error == 0) error = posix_spawnattr_setpgroup(&settings.attributes, 0);
  if (error == 0) {
    error = posix_spawnattr_setsigmask(&settings.attributes, setup.mask);
  }
  if (error == 0) {
    error = posix_spawnattr_setsigdefault(&settings.attributes, setup.defaults);
  }
  pid_t pid = -1;
  if (error == 0) {
    error = ::posix_spawn(&pid, path, &settings.actions, &settings.attributes,
                          argv, envp);
  }
  if (error != 0) return {-1, error};
  return {pid, 0};
}
#endif

}  // namespace zobal::platform
