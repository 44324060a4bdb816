// A stand-in go.exe whose build leaves a process behind, for the tests of
// how zobal ends a child on Windows. "go build -o OUT SRC" starts a copy of
// itself (the leftover), prints "leftover PID" on standard output and
// "building OUT" on standard error, then creates OUT and exits 0; every
// other command succeeds at once. The leftover waits until this go.exe has
// ended, lives on for a while, writes a marker file and exits. Environment
// variables change what a build does:
//   ZOBAL_LEFTOVER_MS=N        the leftover's life after go.exe's end
//                              (default 30000)
//   ZOBAL_LEFTOVER_MARKER=FILE the file the leftover writes at its end
//   ZOBAL_LEFTOVER_DETACHED=1  the leftover's outputs go to NUL instead of
//                              holding go.exe's
//   ZOBAL_LEFTOVER_EXIT=CODE   exit with CODE instead of creating OUT
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

/// "linger HANDLE": HANDLE is an inherited handle of the go.exe that
/// started this process.
int linger(const char* parent) {
  const auto handle =
      reinterpret_cast<HANDLE>(std::strtoull(parent, nullptr, 10));
  ::WaitForSingleObject(handle, INFINITE);
  const char* life = setting("ZOBAL_LEFTOVER_MS");
  ::Sleep(life != nullptr ? std::strtoul(life, nullptr, 10) : 30000);
  if (const char* marker = setting("ZOBAL_LEFTOVER_MARKER")) {
    if (std::FILE* file = std::fopen(marker, "wb")) std::fclose(file);
  }
  return 0;
}

/// Starts the leftover with every inheritable handle, as a careless tool
/// would; returns its process id, or 0.
DWORD startLeftover() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE self = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(),
                         ::GetCurrentProcess(), &self, SYNCHRONIZE, TRUE, 0)) {
    return 0;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  if (setting("ZOBAL_LEFTOVER_DETACHED") != nullptr) {
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  }
  std::wstring program(MAX_PATH, L'\0');
  program.resize(::GetModuleFileNameW(nullptr, program.data(),
                                      static_cast<DWORD>(program.size())));
  std::wstring commandLine =
      L"go linger " +
      std::to_wstring(reinterpret_cast<unsigned long long>(self));
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                        TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return 0;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return process.dwProcessId;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "linger") == 0) return linger(argv[2]);
  if (argc < 2 || std::strcmp(argv[1], "build") != 0) return 0;

  const DWORD leftover = startLeftover();
  if (leftover == 0) {
    const DWORD error = ::GetLastError();
    std::fprintf(stderr, "leftover not started: error %lu\n", error);
    return 9;
  }
  const char* output =
      argc == 5 && std::strcmp(argv[2], "-o") == 0 ? argv[3] : "(no -o)";
  std::printf("leftover %lu\n", leftover);
  std::fflush(stdout);
  std::fprintf(stderr, "building %s\n", output);
  if (const char* code = setting("ZOBAL_LEFTOVER_EXIT")) {
    return std::atoi(code);
  }
  std::FILE* file = std::fopen(output, "wb");
  if (file == nullptr) return 1;
  std::fclose(file);
  return 0;
}
