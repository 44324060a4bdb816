// A stand-in go.exe that sends Ctrl+C, for the console's tests on Windows.
// Each command line is appended to ZOBAL_STUB_LOG, if set; every command
// but a build succeeds at once. The build for the GOOS/GOARCH named by
// ZOBAL_CTRL_C_TARGET waits ZOBAL_CTRL_C_MS milliseconds, sends Ctrl+C to
// every process of its console, and waits to be ended by it (with
// ZOBAL_CTRL_C_IGNORED set, ignoring it itself, so that only zobal's
// termination ends it); any other build waits ZOBAL_BUILD_MS milliseconds,
// then creates the file after -o.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

BOOL WINAPI ignoreControl(DWORD /*event*/) { return TRUE; }

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string{} : std::string{value};
}

DWORD milliseconds(const char* name) {
  return static_cast<DWORD>(std::strtoul(setting(name).c_str(), nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = "go";
  for (int i = 1; i < argc; ++i) line.append(" ").append(argv[i]);
  if (const std::string log = setting("ZOBAL_STUB_LOG"); !log.empty()) {
    if (std::FILE* file = std::fopen(log.c_str(), "ab")) {
      std::fputs((line + "\n").c_str(), file);
      std::fclose(file);
    }
  }
  if (argc < 4 || std::string{argv[1]} != "build") return 0;
  if (setting("GOOS") + "/" + setting("GOARCH") ==
      setting("ZOBAL_CTRL_C_TARGET")) {
    if (!setting("ZOBAL_CTRL_C_IGNORED").empty() &&
        !::SetConsoleCtrlHandler(ignoreControl, TRUE)) {
      return 10;
    }
    ::Sleep(milliseconds("ZOBAL_CTRL_C_MS"));
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 9;
    ::Sleep(60000);
    return 8;
  }
  ::Sleep(milliseconds("ZOBAL_BUILD_MS"));
  if (std::FILE* file = std::fopen(argv[3], "wb")) std::fclose(file);
  return 0;
}
