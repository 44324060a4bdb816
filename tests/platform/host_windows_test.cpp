// The Windows process runner against real children, run under wine here:
// what only Windows has (jobs, consoles, its command line and search, UTF-16
// names); the tests every host shares are in
// tests/process/process_set_test.cpp.
#include "platform/host_windows.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "driver/targets.hpp"
#include "platform/host.hpp"
#include "platform/pipe_windows.hpp"
#include "process/process_set.hpp"
#include "support/run_child.hpp"
#include "support/skip.hpp"
#include "support/test_child_path.hpp"
#include "support/variable.hpp"

namespace zobal::platform {
namespace {

namespace fs = std::filesystem;

using testing::kChild;
using testing::kChildDir;
using testing::kChildName;
using testing::utf8;

using testing::runChild;
using testing::Variable;

/// A new empty folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("zobal-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(counter_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

/// The stand-in go.exe whose build leaves a process behind, and its folder.
const fs::path kLeftoverGo = fs::absolute(ZOBAL_LEFTOVER_GO);
const std::string kLeftoverDir = utf8(kLeftoverGo.parent_path());

/// Milliseconds spent by `run`.
template <typename Run>
long long millisecondsOf(Run run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - start)
      .count();
}

/// Whether process `id` ends within `milliseconds`, or has already gone.
bool endsWithin(DWORD id, DWORD milliseconds) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;
  const bool ended =
      ::WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

/// What the child prints for "command-line" and "wide-env": each UTF-16
/// code unit in hex.
std::string printedUnits(std::wstring_view text) {
  std::string printed;
  for (const wchar_t unit : text) {
    std::array<char, 8> hex{};
    std::snprintf(hex.data(), hex.size(), "%04x ", static_cast<unsigned>(unit));
    printed += hex.data();
  }
  return printed + "\r\n";
}

/// Whether this runs under wine, which names itself in ntdll.
bool underWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// NTFS names, the command line and the environment may hold an unpaired
// surrogate: an argument and an inherited variable reach the child with the
// same code units, not with U+FFFD in their place.
TEST(RunCommand, KeepsUnpairedSurrogatesInArgumentsAndVariables) {
  const Variable path{"PATH", kChildDir};
  const std::wstring loneValue{L'a', wchar_t{0xD800}, L'z'};
  const Variable lone{"ZOBAL_TEST_LONE", "a\xed\xa0\x80z"};
  const driver::ToolchainOutcome variable =
      runChild({"wide-env", "ZOBAL_TEST_LONE"});
  EXPECT_EQ(variable.output, printedUnits(loneValue));

  const driver::ToolchainOutcome arguments =
      runChild({"command-line", "a\xed\xa0\x80", "\xed\xb0\x80z"});
  std::wstring line{kChildName.begin(), kChildName.end()};
  line += L" command-line a";
  line += wchar_t{0xD800};
  line += L' ';
  line += wchar_t{0xDC00};
  line += L'z';
  EXPECT_EQ(arguments.output, printedUnits(line));
}

// Pipe names another user could make first, seeing zobal's process id:
// "zobal-PID-N", N counting from 1, made as such a user would. A command
// still gets its pipe.
TEST(RunCommand, PipeNamesMadeFirstByAnotherLeaveItsOwn) {
  const Variable path{"PATH", kChildDir};
  std::vector<Handle> taken;
  for (int n = 1; n <= 256; ++n) {
    const std::wstring name = L"\\\\.\\pipe\\zobal-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(n);
    const HANDLE pipe = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << n;
    taken.emplace_back(pipe);
  }
  const driver::ToolchainOutcome outcome = runChild({"args", "x"});
  EXPECT_TRUE(outcome.succeeded()) << outcome.startError;
  EXPECT_EQ(outcome.output, "1:x\r\n");
}

// Found, but CreateProcessW refuses it: the reason gives the system's
// message and code, and names the file where the message has its insert
// ("%1 is not a valid Win32 application", wine's "Bad EXE format for %1").
TEST(RunCommand, AFileCreateProcessRefusesIsAStartErrorWithItsCode) {
  const TempDir folder;
  std::ofstream{folder.path() / "zobal-not-a-program.exe"} << "text\n";
  const Variable brokenPath{"PATH", utf8(folder.path())};
  driver::ToolchainCommand broken;
  broken.arguments = {"zobal-not-a-program"};
  const driver::ToolchainOutcome refused = process::runCommand(broken);
  EXPECT_FALSE(refused.started);
  const std::string file = utf8(folder.path() / "zobal-not-a-program.exe");
  EXPECT_NE(refused.startError.find(file), std::string::npos)
      << refused.startError;
  EXPECT_EQ(refused.startError.find('%'), std::string::npos)
      << refused.startError;
  EXPECT_TRUE(refused.startError.ends_with(" (error 193)"))
      << refused.startError;
}

TEST(RunCommand, StartsOnlyExeFilesFromAbsoluteEntries) {
  const TempDir folder;
  const fs::path stub = fs::absolute(ZOBAL_STUB_GO);
  const std::string exe = kChildName + ".exe";
  // Another program under the child's name, where a bare CreateProcessW
  // would look: the current folder, and a relative PATH entry. The stub
  // prints nothing, so its running would show.
  fs::create_directories(folder.path() / "relative");
  fs::copy_file(stub, folder.path() / exe);
  fs::copy_file(stub, folder.path() / "relative" / exe);
  // Earlier absolute entries: a folder under the program's name, and a
  // batch file, which cmd.exe would run.
  fs::create_directories(folder.path() / "a" / exe);
  fs::create_directories(folder.path() / "b");
  std::ofstream{folder.path() / "b" / (kChildName + ".bat")}
      << "@echo planted\r\n@exit /b 9\r\n";

  const fs::path oldCurrent = fs::current_path();
  fs::current_path(folder.path());
  const Variable pathext{"PATHEXT", ".BAT;.CMD;.EXE"};
  const Variable path{"PATH", ".;relative;;" + utf8(folder.path() / "a") + ";" +
                                  utf8(folder.path() / "b") + ";" + kChildDir};
  const driver::ToolchainOutcome outcome = runChild({"args", "x"});
  fs::current_path(oldCurrent);
  EXPECT_TRUE(outcome.succeeded()) << outcome.startError;
  EXPECT_EQ(outcome.output, "1:x\r\n");
}

// A program in a PATH entry over MAX_PATH is found (by its extended-length
// form) and started by that form. Wine cannot start a program from so long
// a path in any form: its CreateProcessW copies the program's path into a
// MAX_PATH buffer (kernelbase's create_process_params), and the cut path
// names no file (error 2 under wine 8, 123 under wine 10). Under wine the
// start error must then name the whole file, which shows that the lookup
// found it.
TEST(RunCommand, FindsAProgramInALongPathEntry) {
  const TempDir folder;
  fs::path deep = folder.path();
  while (deep.native().size() < 300) deep /= "deep folder";
  fs::create_directories(deep);
  fs::copy_file(kChild, deep / kChild.filename());
  const Variable path{"PATH", utf8(deep)};
  const driver::ToolchainOutcome outcome = runChild({"args", "x"});
  if (!underWine()) {
    EXPECT_TRUE(outcome.started) << outcome.startError;
    EXPECT_EQ(outcome.output, "1:x\r\n");
    return;
  }
  EXPECT_FALSE(outcome.started);
  const std::string file = utf8(deep / kChild.filename()) + ": ";
  EXPECT_EQ(outcome.startError.substr(0, file.size()), file);
}

// Standard output a pipe in PIPE_NOWAIT mode whose reader is slow to come:
// a write then takes nothing (under wine, nothing unless all of it fits)
// and says TRUE all the same. Every byte must arrive.
TEST(WindowsHost, WritesEverythingToANonBlockingPipe) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
  const Handle readOwner{readEnd};
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  ASSERT_TRUE(::SetNamedPipeHandleState(writeEnd, &mode, nullptr, nullptr));
  std::string text(1 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>('a' + i % 23);
  }
  std::string received;
  std::thread reader{[&] {
    ::Sleep(200);
    std::array<char, 4096> buffer{};
    DWORD n = 0;
    while (::ReadFile(readEnd, buffer.data(), static_cast<DWORD>(buffer.size()),
                      &n, nullptr)) {
      received.append(buffer.data(), n);
    }
  }};
  const HANDLE standardOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
  makeHost()->writeConsole(text);
  ::SetStdHandle(STD_OUTPUT_HANDLE, standardOutput);
  ::CloseHandle(writeEnd);
  reader.join();
  EXPECT_EQ(received.size(), text.size());
  EXPECT_TRUE(received == text);
}

// A build that leaves a 60 s process behind, holding the output pipe or
// not: zobal takes the build's own status and output and is done within
// the bound (500 ms), and closing the job ends the leftover. A run that
// waited for the leftover would take its life, and a leftover left running
// would end by itself no sooner than 30 s after a run within 30 s: the
// checks' limits are those, not a guess at how slow wine is under load.
TEST(RunCommand, ALeftoverHoldsNeitherTheRunNorItsJob) {
  const TempDir folder;
  const std::string out = utf8(folder.path() / "hello.exe");
  struct Row {
    const char* detached;
    const char* exit;
    int status;
  };
  const Row rows[] = {{"", "", 0}, {"", "3", 3}, {"1", "", 0}};
  const Variable path{"PATH", kLeftoverDir};
  const Variable life{"ZOBAL_LEFTOVER_MS", "60000"};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string{"detached="} + row.detached + " exit=" + row.exit);
    const Variable detached{"ZOBAL_LEFTOVER_DETACHED", row.detached};
    const Variable exit{"ZOBAL_LEFTOVER_EXIT", row.exit};
    driver::ToolchainCommand command;
    command.arguments = {"go", "build", "-o", out, "hello.go"};
    driver::ToolchainOutcome outcome;
    EXPECT_LT(millisecondsOf([&] { outcome = process::runCommand(command); }),
              30000);
    EXPECT_EQ(outcome.exitStatus, row.status) << outcome.output;
    const std::string first = "leftover ";
    ASSERT_EQ(outcome.output.substr(0, first.size()), first) << outcome.output;
    const DWORD leftover =
        std::stoul(outcome.output.substr(first.size()), nullptr, 10);
    std::string expected = first + std::to_string(leftover);
    expected.append("\r\nbuilding ").append(out).append("\r\n");
    EXPECT_EQ(outcome.output, expected);
    EXPECT_TRUE(endsWithin(leftover, 20000)) << "the leftover still runs";
  }
}

// Four leftovers that keep the pipe full for 30 s from their start: the pipe
// is never empty when go.exe ends, and still the end is seen. A loop that
// missed it would read on until the leftovers stop, so the bound is their
// life: not a guess at how slow wine is under load (alone 2.5 s for arm64
// under qemu, 9.6 s once under CI's load), but the time the fault takes.
TEST(RunCommand, LeftoversFloodingThePipeDoNotHideTheEnd) {
  const TempDir folder;
  const Variable path{"PATH", kLeftoverDir};
  const Variable flood{"ZOBAL_LEFTOVER_FLOOD", "4"};
  const long long life = 30000;
  const Variable lifeMs{"ZOBAL_LEFTOVER_MS", std::to_string(life)};
  driver::ToolchainCommand command;
  command.arguments = {"go", "build", "-o", utf8(folder.path() / "hello.exe"),
                       "hello.go"};
  driver::ToolchainOutcome outcome;
  EXPECT_LT(millisecondsOf([&] { outcome = process::runCommand(command); }),
            life);
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.output.substr(0, 200);
}

// Without a job (the system refused it), nothing waits for a job to empty:
// a command costs about what it costs with a job, where a wait for the
// refused job would add the 500 ms bound each time. The fastest of four
// counts for each, as load on wine (and qemu under wine for arm64) slows
// some starts.
TEST(ProcessSet, WithoutAJobNoCommandWaitsForIt) {
  const Variable path{"PATH", kChildDir};
  driver::ToolchainCommand command;
  command.arguments = {kChildName, "exit", "0"};
  const auto fastestOfFour = [&](process::ProcessOptions options) {
    process::ProcessSet set{std::move(options)};
    long long fastest = 1000000;
    for (int i = 0; i < 4; ++i) {
      fastest = std::min(fastest, millisecondsOf([&] {
                           set.start(command);
                           EXPECT_TRUE(set.wait().second.succeeded());
                         }));
    }
    return fastest;
  };
  process::ProcessOptions noJob;
  noJob.jobs = false;
  const long long withJob = fastestOfFour(process::ProcessOptions{});
  const long long withoutJob = fastestOfFour(noJob);
  EXPECT_LT(withoutJob, withJob + 300) << "with a job: " << withJob << " ms";
}

// Each child runs in a job that ends it with zobal and lets no crash wait
// on a dialog, whether it was created in the job or, where the job-list
// attribute is refused, assigned to it before it ran; a leftover of its
// build is ended with the job. Without a job the child still runs. (Wine 8
// and 10 take the attribute, so both paths run there.)
TEST(ProcessSet, EachChildRunsInItsJobOnEitherPath) {
  const TempDir folder;
  struct Row {
    const char* name;
    bool jobs;
    bool jobList;
    const char* printed;
  };
  const Row rows[] = {
      {"created in its job", true, true,
       "job: kill-on-close die-on-unhandled-exception\r\n"},
      {"assigned to its job", true, false,
       "job: kill-on-close die-on-unhandled-exception\r\n"},
      {"job refused", false, true, "no job\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    process::ProcessOptions options;
    options.jobs = row.jobs;
    options.jobList = row.jobList;
    process::ProcessSet set{std::move(options)};
    {
      const Variable path{"PATH", kChildDir};
      driver::ToolchainCommand command;
      command.arguments = {kChildName, "job"};
      const std::string printed = set.run(command).output;
      // Wine reports a job's limits as all clear; kill-on-close shows
      // below as the leftover's end.
      if (!row.jobs || printed != "job:\r\n") {
        EXPECT_EQ(printed, row.printed);
      }
    }
    if (!row.jobs) continue;
    const Variable path{"PATH", kLeftoverDir};
    const Variable detached{"ZOBAL_LEFTOVER_DETACHED", "1"};
    driver::ToolchainCommand build;
    build.arguments = {"go", "build", "-o", utf8(folder.path() / "hello.exe"),
                       "hello.go"};
    const driver::ToolchainOutcome outcome = set.run(build);
    ASSERT_EQ(outcome.output.substr(0, 9), "leftover ") << outcome.output;
    const DWORD leftover = std::stoul(outcome.output.substr(9), nullptr, 10);
    EXPECT_TRUE(endsWithin(leftover, 10000)) << "the leftover still runs";
  }
}

// With a console, zobal's children share it, and so hear its Ctrl+C (under
// wine, where CTest gives no console, e2e.wine_interrupt shows that).
// Without one, each gets a console without a window, where Windows would
// open a console window for each (and wine would give it none).
TEST(RunCommand, AChildSharesZobalsConsoleOrHasOneWithoutAWindow) {
  const Variable path{"PATH", kChildDir};
  if (::GetConsoleCP() != 0) {
    const std::wstring title =
        L"zobal test " + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::SetConsoleTitleW(title.c_str()));
    const std::string window =
        ::GetConsoleWindow() != nullptr ? " with a window" : "";
    EXPECT_EQ(runChild({"console"}).output,
              "console" + window + ", title " + utf8FromWide(title) + "\r\n");
    ASSERT_TRUE(::FreeConsole());
  }
  const std::string alone = runChild({"console"}).output;
  EXPECT_EQ(alone.substr(0, 9), "console, ") << alone;
}

// A process the build leaves behind that ends by itself soon after (100 ms
// after go.exe) is not cut short by the job's close.
TEST(RunCommand, ALeftoverThatEndsInTimeIsLeftToEnd) {
  const TempDir folder;
  const fs::path marker = folder.path() / "leftover-ended";
  const Variable path{"PATH", kLeftoverDir};
  const Variable detached{"ZOBAL_LEFTOVER_DETACHED", "1"};
  const Variable life{"ZOBAL_LEFTOVER_MS", "100"};
  const Variable markerPath{"ZOBAL_LEFTOVER_MARKER", utf8(marker)};
  driver::ToolchainCommand command;
  command.arguments = {"go", "build", "-o", utf8(folder.path() / "hello.exe"),
                       "hello.go"};
  const driver::ToolchainOutcome outcome = process::runCommand(command);
  EXPECT_TRUE(outcome.succeeded()) << outcome.output;
  EXPECT_TRUE(fs::exists(marker)) << "the leftover was ended";
}

// zobal.exe itself with the stand-in as its go, each build leaving a 120 s
// process on the pipe: all the targets take seconds (up to 45 s here for
// wine for arm64 under qemu and load), not minutes, and a failed build's
// report still shows the build's own lines.
TEST(ZobalExe, BuildsThatLeaveProcessesBehindDoNotHoldTheRun) {
  const TempDir folder;
  std::ofstream{folder.path() / "hello.go"} << "package main\n";
  const fs::path zobal = fs::absolute(ZOBAL_PROGRAM);
  const Variable path{"PATH", utf8(zobal.parent_path())};
  struct Row {
    const char* exit;
    int status;
    std::vector<std::string> lineParts;  // one per line, in order
  };
  std::vector<std::string> everyTarget{"Dir: ", "File: hello.go"};
  for (std::size_t i = 0; i < driver::buildTargets.size(); ++i) {
    everyTarget.push_back(std::to_string(i + 1) + ") Compiling " +
                          std::string{driver::buildTargets[i].label} + " - ");
  }
  const Row rows[] = {
      {"", 0, everyTarget},
      {"2",
       1,
       {"Dir: ", "File: hello.go", "1) Compiling windows-386 - ",
        "    leftover ", "    building ", "2) Compiling windows-amd64 - "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string{"exit="} + row.exit);
    driver::ToolchainCommand command;
    command.arguments = {utf8(zobal.stem()), "-p",
                         utf8(folder.path() / "hello.go")};
    command.environment = {{"PATH", kLeftoverDir},
                           {"ZOBAL_LEFTOVER_MS", "120000"},
                           {"ZOBAL_LEFTOVER_EXIT", row.exit}};
    driver::ToolchainOutcome outcome;
    EXPECT_LT(millisecondsOf([&] { outcome = process::runCommand(command); }),
              60000);
    EXPECT_EQ(outcome.exitStatus, row.status);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < outcome.output.size();) {
      const std::size_t end = outcome.output.find('\n', start);
      lines.push_back(outcome.output.substr(start, end - start));
      start = end == std::string::npos ? end : end + 1;
    }
    if (row.status == 0) {
      ASSERT_EQ(lines.size(), everyTarget.size()) << outcome.output;
      for (std::size_t i = 2; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("... Built "), std::string::npos) << lines[i];
      }
    }
    ASSERT_GE(lines.size(), row.lineParts.size()) << outcome.output;
    for (std::size_t i = 0; i < row.lineParts.size(); ++i) {
      EXPECT_EQ(lines[i].substr(0, row.lineParts[i].size()), row.lineParts[i])
          << outcome.output;
    }
  }
}

// A source whose name holds an unpaired surrogate, which NTFS allows, is
// looked for under that name exactly, beside the a\uFFFD.go that a lossy
// conversion of the name would find and build instead. Wine's file names
// cannot hold the surrogate (they are UTF-8 on the Unix side): there the
// source is missing, and reported under its own name, with nothing built.
TEST(ZobalExe, ASourceNamedWithAnUnpairedSurrogateIsThatFileOrNone) {
  const TempDir folder;
  std::ofstream{folder.path() / u8"a\uFFFD.go"} << "package main\n";
  const std::wstring lone =
      folder.path().wstring() + L"\\a" + wchar_t{0xD800} + L".go";
  const HANDLE file = ::CreateFileW(lone.c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool held = file != INVALID_HANDLE_VALUE;
  if (held) {
    DWORD written = 0;
    ::WriteFile(file, "package main\n", 13, &written, nullptr);
    ::CloseHandle(file);
  }
  const fs::path zobal = fs::absolute(ZOBAL_PROGRAM);
  const Variable path{"PATH", utf8(zobal.parent_path())};
  driver::ToolchainCommand command;
  command.arguments = {utf8(zobal.stem()), "-p",
                       utf8(folder.path()) + "\\a\xed\xa0\x80.go"};
  command.environment = {
      {"PATH", utf8(fs::absolute(ZOBAL_STUB_GO).parent_path())}};
  const driver::ToolchainOutcome outcome = process::runCommand(command);
  const std::string named = "\nFile: a\xed\xa0\x80.go\n";
  EXPECT_NE(outcome.output.find(named), std::string::npos) << outcome.output;
  const std::string missing = named + "[-] file does not exist!\n";
  if (held) {
    EXPECT_EQ(outcome.output.find(missing), std::string::npos);
  } else {
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_TRUE(outcome.output.ends_with(missing)) << outcome.output;
  }
}

/// Makes `handle` one a child inherits.
HANDLE inherited(HANDLE handle) {
  ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

/// zobal.exe with `arguments`, standard output and error as given: its
/// exit code, or nothing when it was still there after `limit`
/// milliseconds (it is then ended).
std::optional<DWORD> runZobal(const std::wstring& arguments, HANDLE output,
                              HANDLE error, DWORD limit) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = error;
  std::wstring line =
      L"\"" + fs::absolute(ZOBAL_PROGRAM).wstring() + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &process)) {
    return std::nullopt;
  }
  ::CloseHandle(process.hThread);
  const Handle owner{process.hProcess};
  if (::WaitForSingleObject(process.hProcess, limit) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 99);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    return std::nullopt;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  return code;
}

std::string contentOf(const fs::path& file) {
  std::ifstream in{file, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

/// A file for a child's standard error, read once it has ended.
HANDLE errorFile(const fs::path& path) {
  return inherited(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
}

// A standard output that fails for good, a read-only file (WriteFile error
// 5) or, under wine, a full device (error 112): said once on standard
// error, every build still run, and status 1; for -h too.
TEST(ZobalExe, AFailingStandardOutputIsSaidOnceAndFailsTheRun) {
  const TempDir folder;
  std::ofstream{folder.path() / "hello.go"} << "package main\n";
  std::ofstream{folder.path() / "read-only"} << "";
  const Variable path{"PATH", utf8(fs::absolute(ZOBAL_STUB_GO).parent_path())};
  const fs::path log = folder.path() / "log";
  const Variable logged{"ZOBAL_STUB_LOG", utf8(log)};
  const Variable jobs{"ZOBAL_JOBS", "1"};
  struct Row {
    std::wstring output;
    DWORD access;
  };
  std::vector<Row> rows{
      {(folder.path() / "read-only").wstring(), GENERIC_READ}};
  if (underWine()) rows.push_back({L"Z:\\dev\\full", GENERIC_WRITE});
  const std::string said = "zobal: cannot write to standard output: ";
  for (const Row& row : rows) {
    for (const std::wstring& arguments :
         {L"-p \"" + (folder.path() / "hello.go").wstring() + L"\"",
          std::wstring{L"-h"}}) {
      SCOPED_TRACE(utf8(row.output) + " " + utf8(arguments));
      fs::remove(log);
      const Handle output{inherited(::CreateFileW(
          row.output.c_str(), row.access, FILE_SHARE_READ | FILE_SHARE_WRITE,
          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))};
      ASSERT_NE(output.get(), INVALID_HANDLE_VALUE);
      const fs::path errors = folder.path() / "errors";
      std::optional<DWORD> code;
      {
        const Handle error{errorFile(errors)};
        code = runZobal(arguments, output.get(), error.get(), 60000);
      }
      EXPECT_EQ(code, std::optional<DWORD>{1});
      const std::string written = contentOf(errors);
      EXPECT_EQ(written.rfind(said, 0), 0U) << written;
      EXPECT_EQ(written.find('\n'), written.size() - 1) << written;
      const std::string commands = contentOf(log);
      EXPECT_EQ(std::count(commands.begin(), commands.end(), '\n'),
                arguments == L"-h"
                    ? 0
                    : 3 * static_cast<long>(driver::buildTargets.size()))
          << commands;
    }
  }
}

/// Fills the pipe `writeEnd` of `readEnd` but for `room` bytes, and leaves
/// it in `mode`.
void fillBut(HANDLE readEnd, HANDLE writeEnd, std::size_t room, DWORD mode) {
  DWORD noWait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  ::SetNamedPipeHandleState(writeEnd, &noWait, nullptr, nullptr);
  const std::string block(1024, 'x');
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    DWORD written = 0;
    while (::WriteFile(writeEnd, block.data(), static_cast<DWORD>(size),
                       &written, nullptr) &&
           written != 0) {
    }
  }
  std::string taken(room, '\0');
  DWORD n = 0;
  for (std::size_t got = 0; got < room; got += n) {
    if (!::ReadFile(readEnd, taken.data(), static_cast<DWORD>(room - got), &n,
                    nullptr)) {
      break;
    }
  }
  ::SetNamedPipeHandleState(writeEnd, &mode, nullptr, nullptr);
}

/// What the pipe holds now, past `skip` bytes of the fill.
std::string drain(HANDLE readEnd) {
  std::string bytes;
  std::array<char, 4096> buffer{};
  DWORD ready = 0;
  DWORD n = 0;
  while (::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &ready, nullptr) &&
         ready > 0 &&
         ::ReadFile(readEnd, buffer.data(), static_cast<DWORD>(buffer.size()),
                    &n, nullptr)) {
    bytes.append(buffer.data(), n);
  }
  return bytes;
}

// Ctrl+C (sent by a build to the console zobal.exe shares with it) ends
// the run within seconds with STATUS_CONTROL_C_EXIT, the note on standard
// error, whatever standard output does: a pipe nobody reads, blocking or
// PIPE_NOWAIT, where the first build's end waits (the last build, running
// beside it, sends the Ctrl+C), with nothing more written for the next
// target; or a pipe whose reader has gone by then, the line feed failing.
// There the build ignores its Ctrl+C and zobal.exe ends it (a build resumed
// under 2 s before may have missed it): a build that ended itself could be
// seen before zobal.exe's own handler runs, and its line, failing, would
// end the run with status 1 first (docs/contributing/testing.md).
// It needs a console to share with zobal.exe, which this test ignores the
// Ctrl+C of: under wine a terminal's (e2e/wine_console_test.sh runs it so).
BOOL WINAPI ignoreControl(DWORD /*event*/) { return TRUE; }

TEST(ZobalExe, CtrlCEndsTheRunAndSaysTheNoteWhateverTheOutputDoes) {
  if (::GetConsoleCP() == 0) {
    ZOBAL_NOT_HERE("no console to send Ctrl+C on (e2e.wine_console gives one)");
  }
  ASSERT_TRUE(::SetConsoleCtrlHandler(ignoreControl, TRUE));
  const TempDir folder;
  std::ofstream{folder.path() / "hello.go"} << "package main\n";
  const fs::path source = folder.path() / "hello.go";
  const Variable path{"PATH",
                      utf8(fs::absolute(ZOBAL_CTRL_C_GO).parent_path())};
  const std::string head = "Dir: " + utf8(folder.path()) +
                           "\\\nFile: hello.go\n1) Compiling windows-386 - "
                           "(windows compiler)... ";
  const driver::BuildTarget& last = driver::buildTargets.back();
  struct Row {
    const char* name;
    DWORD mode;
    bool readerGone;
  };
  const Row rows[] = {
      {"a pipe nobody reads", PIPE_READMODE_BYTE | PIPE_WAIT, false},
      {"a PIPE_NOWAIT pipe nobody reads", PIPE_READMODE_BYTE | PIPE_NOWAIT,
       false},
      {"a pipe whose reader has gone", PIPE_READMODE_BYTE | PIPE_WAIT, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Variable jobs{"ZOBAL_JOBS", row.readerGone ? "1" : "4"};
    const Variable target{"ZOBAL_CTRL_C_TARGET",
                          row.readerGone ? std::string{"windows/386"}
                                         : std::string{last.os()} + "/" +
                                               std::string{last.arch()}};
    const Variable wait{"ZOBAL_CTRL_C_MS", row.readerGone ? "0" : "2000"};
    const Variable ignored{
        "ZOBAL_CTRL_C_IGNORED",
        row.readerGone ? std::optional<std::string>{"1"} : std::nullopt};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
    Handle reader{readEnd};
    const Handle writer{inherited(writeEnd)};
    if (!row.readerGone) fillBut(readEnd, writeEnd, head.size(), row.mode);
    const fs::path errors = folder.path() / "errors";
    std::optional<DWORD> code;
    std::thread leaving;
    if (row.readerGone) {
      // Reads the first line's start, and goes.
      leaving = std::thread{[&reader, &head] {
        std::string seen(head.size(), '\0');
        DWORD n = 0;
        for (std::size_t got = 0; got < head.size(); got += n) {
          if (!::ReadFile(reader.get(), seen.data() + got,
                          static_cast<DWORD>(head.size() - got), &n, nullptr)) {
            break;
          }
        }
        reader.reset();
      }};
    }
    {
      const Handle error{errorFile(errors)};
      code = runZobal(L"-p \"" + source.wstring() + L"\"", writer.get(),
                      error.get(), 30000);
    }
    if (leaving.joinable()) leaving.join();
    EXPECT_EQ(code, std::optional<DWORD>{0xC000013A});
    const std::string note = contentOf(errors);
    EXPECT_EQ(note.rfind("zobal: interrupted; ", 0), 0U) << note;
    if (!row.readerGone) {
      const std::string rest = drain(reader.get());
      EXPECT_EQ(rest.find("2) Compiling"), std::string::npos) << rest;
    }
  }
}

// No "no disk" box while PATH is probed, and no crash dialog for a child to
// wait in: the host sets the error mode, which children inherit on Windows
// (not under wine 8).
TEST(Host, SetsAnErrorModeWithoutDialogs) {
  ::SetErrorMode(0);
  const auto host = makeHost();
  EXPECT_EQ(::GetErrorMode(),
            static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX));
}

}  // namespace
}  // namespace zobal::platform
