// A stand-in for the Go toolchain's go program, for fault tests and the
// benchmark. "go build -o OUT ..." creates OUT; every other command succeeds
// at once. Environment variables change what a build does:
//   ZOBAL_STUB_LOG=FILE     append each command line (arguments joined by
//                           single spaces) to FILE; a command that cannot
//                           still runs, and then fails with status 3
//   ZOBAL_STUB_OUTPUT=N     write N bytes, alternating between standard
//                           output and standard error in 4 KiB blocks
//   ZOBAL_STUB_LINES=N      write N lines to standard output, line K
//                           being stubLine(K)
//   ZOBAL_STUB_EXIT=CODE    exit with CODE instead of creating OUT
//   ZOBAL_STUB_SIGNAL=SIG   end itself with signal SIG instead
//   ZOBAL_STUB_SLEEP_MS=N   wait N milliseconds before doing any of that
//   ZOBAL_STUB_FAIL=OS/ARCH the build for that GOOS and GOARCH fails at
//                           once (no wait), with two lines of output
//   ZOBAL_STUB_CRASH=OS/ARCH the build for that GOOS and GOARCH writes
//                           through a null pointer
//   ZOBAL_STUB_SETTING_SLEEP_MS=N  "go env -w" takes N milliseconds
//   ZOBAL_STUB_TIMES=FILE   append "START END COMMAND LINE" to FILE once a
//                           command is done, in microseconds of the
//                           system's steady clock
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/stub_line.hpp"

namespace {

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string commandLine(int argc, char** argv) {
  std::string line = "go";
  for (int i = 1; i < argc; ++i) line.append(" ").append(argv[i]);
  return line;
}

/// Appends one line with a single write, so that stand-ins running at once
/// do not mix their lines. False, said on standard error, if it could not:
/// the command then fails, rather than go missing from the file unseen.
bool appendLine(const char* path, const std::string& line) {
  std::FILE* file = std::fopen(path, "ab");
  bool written = false;
  if (file != nullptr) {
    std::setvbuf(file, nullptr, _IOFBF, line.size() + 2);
    written = std::fputs((line + "\n").c_str(), file) >= 0;
    written = std::fclose(file) == 0 && written;
  }
  if (!written) {
    std::fprintf(stderr, "stub go: cannot append to %s: %s\n", path,
                 std::strerror(errno));
  }
  return written;
}

std::int64_t microseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void sleepFor(const char* milliseconds) {
  std::this_thread::sleep_for(
      std::chrono::milliseconds(std::strtoll(milliseconds, nullptr, 10)));
}

/// Whether the variable `name` names this build's GOOS/GOARCH.
bool namesThisTarget(const char* name) {
  const char* target = setting(name);
  const char* os = std::getenv("GOOS");
  const char* arch = std::getenv("GOARCH");
  return target != nullptr && os != nullptr && arch != nullptr &&
         std::string{target} == std::string{os} + "/" + arch;
}

void writeOutput(unsigned long long bytes) {
  static char block[4096];
  std::memset(block, 'o', sizeof block);
  for (unsigned long long i = 0; bytes > 0; ++i) {
    const std::size_t n = bytes < sizeof block ? bytes : sizeof block;
    std::FILE* stream = i % 2 == 0 ? stdout : stderr;
    std::fwrite(block, 1, n, stream);
    std::fflush(stream);
    bytes -= n;
  }
}

void writeLines(unsigned long long count) {
  for (unsigned long long k = 1; k <= count; ++k) {
    std::fputs(zobal::testing::stubLine(k).c_str(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

int build(int argc, char** argv) {
  if (namesThisTarget("ZOBAL_STUB_CRASH")) {
    // A crash on purpose: an access violation, or SIGSEGV.
    static int* volatile nowhere = nullptr;
    // cppcheck-suppress nullPointer
    *nowhere = 1;
  }
  if (namesThisTarget("ZOBAL_STUB_FAIL")) {
    std::fputs("# command-line-arguments\n./hello.go:1:1: stub failure\n",
               stderr);
    return 1;
  }
  if (const char* delay = setting("ZOBAL_STUB_SLEEP_MS")) sleepFor(delay);
  if (const char* bytes = setting("ZOBAL_STUB_OUTPUT")) {
    writeOutput(std::strtoull(bytes, nullptr, 10));
  }
  if (const char* lines = setting("ZOBAL_STUB_LINES")) {
    writeLines(std::strtoull(lines, nullptr, 10));
  }
  if (const char* signal = setting("ZOBAL_STUB_SIGNAL")) {
    std::raise(std::atoi(signal));
  }
  if (const char* code = setting("ZOBAL_STUB_EXIT")) return std::atoi(code);

  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-o") != 0) continue;
    std::FILE* output = std::fopen(argv[i + 1], "wb");
    if (output == nullptr) {
      std::perror(argv[i + 1]);
      return 1;
    }
    std::fclose(output);
    return 0;
  }
  std::fputs("stub go: build needs -o OUTPUT\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t start = microseconds();
  const std::string line = commandLine(argc, argv);
  const char* log = setting("ZOBAL_STUB_LOG");
  const bool logged = log == nullptr || appendLine(log, line);
  int status = 0;
  if (argc >= 2 && std::strcmp(argv[1], "build") == 0) {
    status = build(argc, argv);
  } else if (const char* delay = setting("ZOBAL_STUB_SETTING_SLEEP_MS")) {
    sleepFor(delay);
  }
  if (const char* times = setting("ZOBAL_STUB_TIMES");
      times != nullptr &&
      !appendLine(times, std::to_string(start) + " " +
                             std::to_string(microseconds()) + " " + line)) {
    return 3;
  }
  return logged ? status : 3;
}
