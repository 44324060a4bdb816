// A child for the process tests. The first argument picks what it does:
//   args ARG...     prints each ARG as "<length>:<bytes>" on its own line
//   stdin           reads standard input to its end and prints the byte count
//   env NAME...     prints NAME=value, or "NAME unset"
//   flood MIB CODE  writes MIB MiB, alternating between standard output and
//                   standard error, then "done" and exits with CODE
//   exit CODE       exits with CODE
//   sleep MS [CODE] waits MS milliseconds, then exits with CODE (0)
//   signal          ends itself with SIGTERM
//   pipeflood MS    (POSIX) enlarges its standard output's pipe to 1 MiB
//                   where the system allows, and fills it with 1 MiB
//                   writes for MS milliseconds
// and on Windows, where the C runtime's narrow arguments and environment
// would lose what the code page cannot hold:
//   command-line    prints its command line's UTF-16 code units in hex
//   wide-env NAME   prints the UTF-16 code units of NAME's value in hex
//   job             Windows: prints the limits of the job it runs in that
//                   zobal sets, or "no job"
//   console         Windows: prints whether it has a console, whether that
//                   has a window, and its title
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
namespace {

void printUnits(const wchar_t* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    std::printf("%04x ", static_cast<unsigned>(text[i]));
  }
  std::printf("\n");
}

}  // namespace
#endif

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) {
      std::printf("%zu:%s\n", std::strlen(argv[i]), argv[i]);
    }
    return 0;
  }
  if (mode == "stdin") {
    std::size_t total = 0;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) total += n;
    std::printf("stdin %zu bytes\n", total);
    return 0;
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      if (value == nullptr) {
        std::printf("%s unset\n", argv[i]);
      } else {
        std::printf("%s=%s\n", argv[i], value);
      }
    }
    return 0;
  }
  if (mode == "flood" && argc == 4) {
    const long mebibytes = std::strtol(argv[2], nullptr, 10);
    const std::vector<char> block(64 * 1024, 'x');
    for (long i = 0; i < mebibytes * 16; ++i) {
      std::FILE* stream = i % 2 == 0 ? stdout : stderr;
      std::fwrite(block.data(), 1, block.size(), stream);
      std::fflush(stream);
    }
    std::fputs("done\n", stderr);
    return std::atoi(argv[3]);
  }
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "sleep" && (argc == 3 || argc == 4)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    return argc == 4 ? std::atoi(argv[3]) : 0;
  }
#ifndef _WIN32
  if (mode == "pipeflood" && argc == 3) {
#ifdef F_SETPIPE_SZ
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1024 * 1024);
#endif
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(std::atol(argv[2]));
    const std::vector<char> block(1024 * 1024, 'f');
    while (std::chrono::steady_clock::now() < end) {
      if (::write(STDOUT_FILENO, block.data(), block.size()) < 0) return 1;
    }
    return 0;
  }
#endif
#ifdef _WIN32
  if (mode == "command-line") {
    const wchar_t* line = ::GetCommandLineW();
    printUnits(line, std::wcslen(line));
    return 0;
  }
  if (mode == "wide-env" && argc == 3) {
    const std::wstring name{argv[2], argv[2] + std::strlen(argv[2])};
    std::wstring value(32768, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(
        name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    printUnits(value.data(), length);
    return 0;
  }
  if (mode == "job") {
    BOOL inJob = FALSE;
    if (!::IsProcessInJob(::GetCurrentProcess(), nullptr, &inJob) || !inJob) {
      std::puts("no job");
      return 0;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation,
                                     &limits, sizeof(limits), nullptr)) {
      std::printf("job, limits unknown (error %lu)\n", ::GetLastError());
      return 0;
    }
    const DWORD flags = limits.BasicLimitInformation.LimitFlags;
    std::printf("job:%s%s\n",
                (flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0
                    ? " kill-on-close"
                    : "",
                (flags & JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION) != 0
                    ? " die-on-unhandled-exception"
                    : "");
    return 0;
  }
  if (mode == "console") {
    if (::GetConsoleCP() == 0) {
      std::puts("no console");
      return 0;
    }
    wchar_t title[256] = {};
    ::GetConsoleTitleW(title, 256);
    std::printf("console%s, title %ls\n",
                ::GetConsoleWindow() != nullptr ? " with a window" : "", title);
    return 0;
  }
#endif
  if (mode == "signal") {
    std::raise(SIGTERM);
    return 101;
  }
  return 100;
}
