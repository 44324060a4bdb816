/*
 * Runs a child process with its output and error streams on separate pipes, drains both together
 * until each ends, and only then reaps the child. Waiting first could hang, since a child blocks
 * once a pipe is full. A small class ties a temporary folder's life to an object.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace zobal::testing {

ProgramRun runProgram(const std::string& program,
                      const std::vector<std::string>& arguments,
                      const std::string& directory) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (chdir(directory.c_str()) != 0) _exit(126);
    // Comes after chdir, so a relative program path is resolved in `directory`.
    execv(program.c_str(), argvFor(program, arguments).data());
    _exit(127);
  }
  // If the parent kept a write end open, read would never report end of file.
  close(out[1]);
  close(err[1]);
  ProgramRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors and zeroes their revents, so only the other stream is
        // still watched.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by SIGTERM (15) gives 143.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::vector<char*> argvFor(const std::string& program,
                           const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  path_ = std::string{base != nullptr ? base : "/tmp"} + "/zobal-test-XXXXXX";
  // mkdtemp overwrites the X's in place, leaving the real name in path_.
  if (mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp");
}

TempDir::~TempDir() {
  std::error_code ignored;  // a test's leftover may still be writing there
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace zobal::testing
