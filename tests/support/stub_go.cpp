// A stand-in for the Go toolchain's go program, for fault tests and the
// benchmark. "go build -o OUT ..." creates OUT; every other command succeeds
// at once. Environment variables change what a build does:
//   ZOBAL_STUB_LOG=FILE     append each command line (arguments joined by
//                           single spaces) to FILE
//   ZOBAL_STUB_OUTPUT=N     write N bytes, alternating between standard
//                           output and standard error in 4 KiB blocks
//   ZOBAL_STUB_EXIT=CODE    exit with CODE instead of creating OUT
//   ZOBAL_STUB_SIGNAL=SIG   end itself with signal SIG instead
//   ZOBAL_STUB_SLEEP_MS=N   wait N milliseconds before doing any of that
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

void logCommand(int argc, char** argv) {
  const char* logPath = setting("ZOBAL_STUB_LOG");
  if (logPath == nullptr) return;
  std::string line = "go";
  for (int i = 1; i < argc; ++i) line.append(" ").append(argv[i]);
  line += '\n';
  if (std::FILE* log = std::fopen(logPath, "ab")) {
    std::fwrite(line.data(), 1, line.size(), log);
    std::fclose(log);
  }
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

}  // namespace

int main(int argc, char** argv) {
  logCommand(argc, argv);
  if (argc < 2 || std::strcmp(argv[1], "build") != 0) return 0;

  if (const char* delay = setting("ZOBAL_STUB_SLEEP_MS")) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::strtoll(delay, nullptr, 10)));
  }
  if (const char* bytes = setting("ZOBAL_STUB_OUTPUT")) {
    writeOutput(std::strtoull(bytes, nullptr, 10));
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
