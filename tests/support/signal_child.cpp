// A child for the POSIX process tests: prints, for SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGTSTP, SIGCHLD and SIGUSR1, "NAME default|ignored
// blocked|unblocked" (a caught signal cannot outlive execve), then whether it
// leads a process group of its own.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <utility>

int main() {
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  const std::pair<int, const char*> signals[] = {
      {SIGINT, "INT"},   {SIGTERM, "TERM"}, {SIGHUP, "HUP"},  {SIGQUIT, "QUIT"},
      {SIGTSTP, "TSTP"}, {SIGCHLD, "CHLD"}, {SIGUSR1, "USR1"}};
  for (const auto& [number, name] : signals) {
    struct sigaction action {};
    sigaction(number, nullptr, &action);
    std::printf("%s %s %s\n", name,
                action.sa_handler == SIG_IGN ? "ignored" : "default",
                sigismember(&blocked, number) == 1 ? "blocked" : "unblocked");
  }
  std::printf("own group %s\n", getpgrp() == getpid() ? "yes" : "no");
  return 0;
}
