// A stand-in go.exe whose build leaves a process behind, for the tests of
// how zobal ends a child on Windows. "go build -o OUT SRC" starts a copy of
// itself (the leftover), prints "leftover PID" on standard output and
// "building OUT" on standard error, then creates OUT and exits 0; every
// other command succeeds at once. The leftover tells go.exe that it runs,
// waits until go.exe has ended, lives on for a while, writes a marker file
// and exits. Environment
// variables change what a build does:
//   ZOBAL_LEFTOVER_MS=N        the leftover's life after go.exe's end
//                              (default 30000)
//   ZOBAL_LEFTOVER_MARKER=FILE the file the leftover writes at its end
//   ZOBAL_LEFTOVER_DETACHED=1  the leftover's standard handles are NUL and
//                              it inherits no other, so it holds no copy of
//                              go.exe's output
//   ZOBAL_LEFTOVER_EXIT=CODE   exit with CODE instead of creating OUT
//   ZOBAL_LEFTOVER_FLOOD=N     N leftovers, each writing to the output
//                              without a pause for its whole life, from
//                              its start
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

/// The event by which the leftover of go.exe `id` says that it runs.
std::wstring runningEvent(DWORD id) {
  return L"Local\\zobal-leftover-" + std::to_wstring(id);
}

/// "linger PID": PID is the go.exe that started this process, which waits
/// for it to run and so is still there.
int linger(const char* parent) {
  const auto id = static_cast<DWORD>(std::strtoul(parent, nullptr, 10));
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  HANDLE running =
      ::OpenEventW(EVENT_MODIFY_STATE, FALSE, runningEvent(id).c_str());
  if (process == nullptr || running == nullptr) return 8;
  ::SetEvent(running);
  const char* life = setting("ZOBAL_LEFTOVER_MS");
  const DWORD lifeMs =
      life != nullptr ? std::strtoul(life, nullptr, 10) : 30000;
  if (setting("ZOBAL_LEFTOVER_FLOOD") != nullptr) {
    static char block[4096];
    std::memset(block, 'f', sizeof block);
    const ULONGLONG end = ::GetTickCount64() + lifeMs;
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    while (::GetTickCount64() < end &&
           ::WriteFile(output, block, sizeof block, &written, nullptr)) {
    }
    return 0;
  }
  ::WaitForSingleObject(process, INFINITE);
  ::Sleep(lifeMs);
  if (const char* marker = setting("ZOBAL_LEFTOVER_MARKER")) {
    if (std::FILE* file = std::fopen(marker, "wb")) std::fclose(file);
  }
  return 0;
}

/// Starts the leftover with every inheritable handle and go.exe's own
/// standard handles, as a careless tool would, unless detached, and waits
/// until it runs; returns its process id, or 0.
DWORD startLeftover() {
  HANDLE running = ::CreateEventW(
      nullptr, TRUE, FALSE, runningEvent(::GetCurrentProcessId()).c_str());
  if (running == nullptr) return 0;
  ::ResetEvent(running);  // set by an earlier leftover of this go.exe
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.StartupInfo.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.StartupInfo.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD flags = 0;
  // Detached: NUL alone is inherited. Started with no inheritance at all,
  // the leftover still held go.exe's output under wine.
  std::vector<unsigned char> list;
  HANDLE nul = nullptr;
  if (setting("ZOBAL_LEFTOVER_DETACHED") != nullptr) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                        OPEN_EXISTING, 0, nullptr);
    startup.StartupInfo.hStdInput = nul;
    startup.StartupInfo.hStdOutput = nul;
    startup.StartupInfo.hStdError = nul;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    list.resize(size);
    startup.lpAttributeList =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (!::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0,
                                             &size) ||
        !::UpdateProcThreadAttribute(startup.lpAttributeList, 0,
                                     PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &nul,
                                     sizeof(nul), nullptr, nullptr)) {
      return 0;
    }
    flags = EXTENDED_STARTUPINFO_PRESENT;
  }
  std::wstring program(MAX_PATH, L'\0');
  program.resize(::GetModuleFileNameW(nullptr, program.data(),
                                      static_cast<DWORD>(program.size())));
  std::wstring commandLine =
      L"go linger " + std::to_wstring(::GetCurrentProcessId());
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                        TRUE, flags, nullptr, nullptr, &startup.StartupInfo,
                        &process)) {
    return 0;
  }
  const std::array<HANDLE, 2> either{running, process.hProcess};
  if (::WaitForMultipleObjects(2, either.data(), FALSE, 60000) !=
      WAIT_OBJECT_0) {
    return 0;
  }
  return process.dwProcessId;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "linger") == 0) return linger(argv[2]);
  if (argc < 2 || std::strcmp(argv[1], "build") != 0) return 0;

  const char* flood = setting("ZOBAL_LEFTOVER_FLOOD");
  const long leftovers = flood != nullptr ? std::atol(flood) : 1;
  DWORD leftover = 0;
  for (long i = 0; i < leftovers; ++i) {
    leftover = startLeftover();
    if (leftover == 0) {
      const DWORD error = ::GetLastError();
      std::fprintf(stderr, "leftover not started: error %lu\n", error);
      return 9;
    }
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
