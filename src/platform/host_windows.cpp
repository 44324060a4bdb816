// The host on Windows: WriteConsoleW or WriteFile on standard output,
// GetFileAttributesW, and CreateProcessW with one pipe for both output
// streams of the child, read overlapped, each child in a job object of its
// own. Text is UTF-8 inside and UTF-16 at every call.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "platform/host_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.hpp"
#include "platform/output_capture.hpp"
#include "platform/search_path.hpp"
#include "platform/windows_command_line.hpp"
#include "platform/windows_errors.hpp"
#include "platform/windows_long_path.hpp"

namespace zobal::platform {

namespace {

/// Owns one kernel handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }
  void reset() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

/// Owns a process and thread attribute list with room for one attribute.
class AttributeList {
 public:
  AttributeList() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      error_ = ::GetLastError();
      list_ = nullptr;
    }
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  DWORD error() const { return error_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = 0;
};

/// "CALL: system message (error N)".
std::string errorText(const std::string& call, DWORD error) {
  std::array<wchar_t, 512> buffer{};
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
  while (length > 0 &&
         (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
          buffer[length - 1] == L' ' || buffer[length - 1] == L'.')) {
    --length;
  }
  std::string text = call + ": ";
  text += length > 0 ? utf8FromWide({buffer.data(), length})
                     : std::string{"unknown error"};
  text += " (error " + std::to_string(error) + ")";
  return text;
}

/// Writes everything unless the handle fails; a console that has gone away
/// is not worth stopping for. A console gets UTF-16, so that non-ASCII paths
/// show as typed; a file or pipe gets the bytes as they are.
void writeAll(HANDLE output, std::string_view text) {
  DWORD mode = 0;
  if (::GetConsoleMode(output, &mode)) {
    const std::wstring wide = wideFromUtf8(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16 * 1024));
      if (!::WriteConsoleW(output, rest.data(), chunk, &written, nullptr) ||
          written == 0) {
        return;
      }
      rest.remove_prefix(written);
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!::WriteFile(output, text.data(), chunk, &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

/// `path` as a file call takes it: as given, unless its full form reaches
/// MAX_PATH, which only the extended-length form of the full path passes
/// (see windowsQueryPath), as Go does for its own file calls.
std::wstring fileCallPath(const std::wstring& path) {
  if (path.empty()) return path;
  std::wstring full(path.size() + 64, L'\0');
  while (true) {
    const DWORD length = ::GetFullPathNameW(
        path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // the size needed, with its terminator
  }
  const std::u16string query =
      windowsQueryPath(std::u16string{full.begin(), full.end()});
  if (query.size() == full.size()) return path;  // short: as typed
  return {query.begin(), query.end()};
}

bool isStartableProgram(const std::string& path) {
  const DWORD attributes =
      ::GetFileAttributesW(fileCallPath(wideFromUtf8(path)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

/// kAfterExit in the unit of the Windows clock and waits.
constexpr DWORD kAfterExitMs = static_cast<DWORD>(kAfterExit.count());

/// A pipe for a child's output. zobal's end is the server end of a named
/// pipe, opened for overlapped reads, so that a read can be waited on
/// together with the child's process handle; the child's end is an
/// ordinary handle. One instance under a name of this process's own, local
/// clients only.
struct OutputPipe {
  Handle readEnd;
  Handle writeEnd;
  std::string error;  // empty once both ends are open
};

OutputPipe outputPipe() {
  static LONG made = 0;
  const std::wstring name = L"\\\\.\\pipe\\zobal-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(::InterlockedIncrement(&made));
  OutputPipe pipe;
  pipe.readEnd =
      Handle{::CreateNamedPipeW(name.c_str(),
                                PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                    FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE |
                                    PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                1, 0, 64 * 1024, 0, nullptr)};
  if (!pipe.readEnd.valid()) {
    pipe.error = errorText("CreateNamedPipeW", ::GetLastError());
    return pipe;
  }
  // The rights of an anonymous pipe's write end.
  pipe.writeEnd = Handle{
      ::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!pipe.writeEnd.valid()) {
    pipe.error = errorText("CreateFileW(pipe)", ::GetLastError());
  }
  return pipe;
}

/// One overlapped read at a time from zobal's end of a pipe. A read still
/// pending when the reader stops is cancelled, and its end awaited, before
/// the buffer and OVERLAPPED it writes to go.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe)
      : pipe_(pipe), ready_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    overlapped_.hEvent = ready_.get();
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() {
    OutputCapture ignored;
    stop(ignored);
  }

  bool valid() const { return ready_.valid(); }
  /// Signalled once the pending read has finished.
  HANDLE ready() const { return ready_.get(); }

  /// Starts a read unless one is pending; false once the pipe has ended.
  bool start() {
    if (pending_) return true;
    if (!::ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()),
                    nullptr, &overlapped_) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return false;  // ERROR_BROKEN_PIPE once every writer has gone
    }
    pending_ = true;
    return true;
  }

  /// Takes the bytes of the read that has finished; false if it found the
  /// pipe's end.
  bool finish(OutputCapture& capture) {
    pending_ = false;
    DWORD n = 0;
    if (!::GetOverlappedResult(pipe_, &overlapped_, &n, FALSE)) return false;
    capture.append({buffer_.data(), n});
    return true;
  }

  /// Cancels the pending read, keeping what it had read if it finished
  /// first.
  void stop(OutputCapture& capture) {
    if (!pending_) return;
    ::CancelIoEx(pipe_, &overlapped_);
    pending_ = false;
    DWORD n = 0;
    if (::GetOverlappedResult(pipe_, &overlapped_, &n, TRUE)) {
      capture.append({buffer_.data(), n});
    }
  }

 private:
  HANDLE pipe_;
  Handle ready_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  std::array<char, 64 * 1024> buffer_{};
};

/// Reads the pipe until every writer has closed it, so the child never
/// blocks on a full pipe, but once the child has ended, for kAfterExitMs at
/// most: a process it left behind may hold the pipe for ever. Returns the
/// time (GetTickCount64) by which zobal is done with the child, counted from
/// its end; that is after the pipe's end when the child closed its outputs
/// and ran on, or if the pipe cannot be read. 0 if waiting for the child
/// failed.
ULONGLONG drain(HANDLE pipe, HANDLE process, OutputCapture& capture) {
  PipeReader reader{pipe};
  ULONGLONG deadline = 0;  // 0 until the child has ended
  while (reader.valid() && reader.start()) {
    DWORD wait = WAIT_FAILED;
    if (deadline == 0) {
      const std::array<HANDLE, 2> handles{reader.ready(), process};
      wait = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                      handles.data(), FALSE, INFINITE);
      if (wait == WAIT_OBJECT_0 + 1) {
        deadline = ::GetTickCount64() + kAfterExitMs;
        continue;
      }
    } else {
      const ULONGLONG now = ::GetTickCount64();
      if (now >= deadline) break;
      wait = ::WaitForSingleObject(reader.ready(),
                                   static_cast<DWORD>(deadline - now));
    }
    if (wait != WAIT_OBJECT_0 || !reader.finish(capture)) break;
  }
  reader.stop(capture);
  if (deadline == 0) {
    if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return 0;
    deadline = ::GetTickCount64() + kAfterExitMs;
  }
  return deadline;
}

std::string environmentVariable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  while (true) {
    const DWORD length = ::GetEnvironmentVariableW(
        name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return utf8FromWide(value);
    }
    value.resize(length);  // the size needed, with its terminator
  }
}

std::vector<std::string> inheritedEnvironment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    entries.push_back(utf8FromWide(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

/// The block for CREATE_UNICODE_ENVIRONMENT: each entry ends with a null and
/// one more null ends the block. Entries are sorted by name, ignoring case,
/// as Windows expects of an environment block.
std::wstring environmentBlock(const std::vector<std::string>& entries) {
  std::vector<std::wstring> wide;
  wide.reserve(entries.size());
  for (const std::string& entry : entries) wide.push_back(wideFromUtf8(entry));
  const auto name = [](const std::wstring& entry) {
    const std::size_t equals = entry.find(L'=', 1);
    return std::wstring_view{entry}.substr(0, equals);
  };
  std::stable_sort(wide.begin(), wide.end(),
                   [&](const std::wstring& a, const std::wstring& b) {
                     const std::wstring_view x = name(a);
                     const std::wstring_view y = name(b);
                     return ::CompareStringOrdinal(
                                x.data(), static_cast<int>(x.size()), y.data(),
                                static_cast<int>(y.size()),
                                TRUE) == CSTR_LESS_THAN;
                   });
  std::wstring block;
  for (const std::wstring& entry : wide) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// What the console control handler and runCommand share: whether a Ctrl+C
// or Ctrl+Break has come, and whether a child is running (or about to).
SRWLOCK interruptionLock = SRWLOCK_INIT;
bool interrupted = false;
bool childRunning = false;

/// The status a Windows program ends with on Ctrl+C or Ctrl+Break.
constexpr UINT kStatusControlCExit = 0xC000013A;

/// On Ctrl+C and Ctrl+Break the running child gets the same event, as it
/// shares the console; zobal waits for it to end (and kAfterExitMs at most
/// for what it left behind), and runCommand then ends zobal (see
/// ChildWatch). With no child running zobal ends at once. Any
/// other event (the console closed, log-off, shut-down) takes the default
/// way, ending zobal, and the child's job ends the child with it.
BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  ::AcquireSRWLockExclusive(&interruptionLock);
  interrupted = true;
  const bool waitForChild = childRunning;
  ::ReleaseSRWLockExclusive(&interruptionLock);
  if (!waitForChild) ::ExitProcess(kStatusControlCExit);
  return TRUE;
}

bool interruptedYet() {
  ::AcquireSRWLockShared(&interruptionLock);
  const bool result = interrupted;
  ::ReleaseSRWLockShared(&interruptionLock);
  return result;
}

/// Marks one child as running for the console control handler, from before
/// it is created until after it has ended. Once an interruption has come,
/// no child starts: the constructor ends zobal when it came before, the
/// destructor when it came meanwhile (after the child has been waited for).
class ChildWatch {
 public:
  ChildWatch() {
    // Installed with the first child: before it the default handling,
    // ending zobal, is right.
    static const bool installed =
        ::SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
    static_cast<void>(installed);
    ::AcquireSRWLockExclusive(&interruptionLock);
    const bool stop = interrupted;
    childRunning = true;
    ::ReleaseSRWLockExclusive(&interruptionLock);
    if (stop) ::ExitProcess(kStatusControlCExit);
  }
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;
  ~ChildWatch() {
    ::AcquireSRWLockExclusive(&interruptionLock);
    childRunning = false;
    const bool stop = interrupted;
    ::ReleaseSRWLockExclusive(&interruptionLock);
    if (stop) ::ExitProcess(kStatusControlCExit);
  }
};

/// A job that ends every process in it once its last handle is closed.
/// zobal holds the only handle (it is not inherited), so however zobal ends,
/// even by TerminateProcess, the child and everything the child started end
/// too. The job posts its news to `port`, from which zobal learns when it
/// has no process left. Either handle is invalid if it could not be made.
struct Job {
  Handle job;
  Handle port;
};

Job killOnCloseJob() {
  Job made{Handle{::CreateJobObjectW(nullptr, nullptr)}, Handle{}};
  if (!made.job.valid()) return made;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(made.job.get(),
                                 JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits))) {
    made.job.reset();
    return made;
  }
  made.port =
      Handle{::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)};
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
  association.CompletionKey = made.job.get();
  association.CompletionPort = made.port.get();
  if (made.port.valid() &&
      !::SetInformationJobObject(made.job.get(),
                                 JobObjectAssociateCompletionPortInformation,
                                 &association, sizeof(association))) {
    made.port.reset();
  }
  return made;
}

/// Waits until the job has had no process left, or `deadline` has passed;
/// what the port already holds is taken either way. Without a port the job
/// is closed at once, as it would be after the deadline.
void awaitEmptyJob(const Job& job, ULONGLONG deadline) {
  if (!job.port.valid()) return;
  std::array<OVERLAPPED_ENTRY, 8> news{};
  while (true) {
    const ULONGLONG now = ::GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    ULONG count = 0;
    if (!::GetQueuedCompletionStatusEx(job.port.get(), news.data(),
                                       static_cast<ULONG>(news.size()), &count,
                                       left, FALSE)) {
      return;  // WAIT_TIMEOUT: what is left is ended with the job
    }
    // A job's message is its number of bytes transferred.
    for (ULONG i = 0; i < count; ++i) {
      if (news[i].dwNumberOfBytesTransferred ==
          JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
        return;
      }
    }
  }
}

class WindowsHost final : public driver::Host {
 public:
  void writeConsole(std::string_view text) override {
    writeAll(::GetStdHandle(STD_OUTPUT_HANDLE), text);
  }

  void writeError(std::string_view text) override {
    writeAll(::GetStdHandle(STD_ERROR_HANDLE), text);
  }

  std::optional<std::string> environmentValue(std::string_view name) override {
    const std::wstring wide = wideFromUtf8(std::string{name});
    if (::GetEnvironmentVariableW(wide.c_str(), nullptr, 0) == 0 &&
        ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    return environmentVariable(wide.c_str());
  }

  unsigned usableProcessors() override {
    const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? static_cast<unsigned>(count) : 1U;
  }

  driver::PathStatus queryPath(const std::string& path) override {
    if (path.empty()) return driver::PathStatus::missing;
    if (::GetFileAttributesW(fileCallPath(wideFromUtf8(path)).c_str()) !=
        INVALID_FILE_ATTRIBUTES) {
      return driver::PathStatus::present;
    }
    return pathStatusForWindowsError(::GetLastError());
  }

  driver::ToolchainOutcome runToolchain(
      const driver::ToolchainCommand& command) override {
    return runCommand(command);
  }
};

}  // namespace

std::unique_ptr<driver::Host> makeHost() {
  return std::make_unique<WindowsHost>();
}

driver::ToolchainOutcome runCommand(const driver::ToolchainCommand& command) {
  driver::ToolchainOutcome outcome;
  if (command.arguments.empty()) {
    outcome.startError = "no program given";
    return outcome;
  }
  // CreateProcessW would look in zobal's own folder and the current folder
  // first, and would hand a .bat to cmd.exe; the lookup is done here instead.
  const std::optional<std::string> program = findProgramWindows(
      command.arguments.front(), environmentVariable(L"PATH"),
      environmentVariable(L"PATHEXT"), isStartableProgram);
  if (!program) {
    outcome.startError = "executable file not found in PATH";
    return outcome;
  }

  // Made without inheritance; only the child's ends are made inheritable,
  // and the handle list below limits the child to exactly those.
  OutputPipe pipe = outputPipe();
  if (!pipe.error.empty()) {
    outcome.startError = pipe.error;
    return outcome;
  }
  Handle readEnd = std::move(pipe.readEnd);
  Handle writeEnd = std::move(pipe.writeEnd);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul{::CreateFileW(L"NUL", GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!nul.valid()) {
    outcome.startError = errorText("CreateFileW(NUL)", ::GetLastError());
    return outcome;
  }
  if (!::SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT,
                              HANDLE_FLAG_INHERIT)) {
    outcome.startError = errorText("SetHandleInformation", ::GetLastError());
    return outcome;
  }

  AttributeList attributes;
  if (attributes.get() == nullptr) {
    outcome.startError =
        errorText("InitializeProcThreadAttributeList", attributes.error());
    return outcome;
  }
  // The list must outlive CreateProcessW, which reads it.
  std::array<HANDLE, 2> inherited{nul.get(), writeEnd.get()};
  if (!::UpdateProcThreadAttribute(
          attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
          inherited.data(), sizeof(HANDLE) * inherited.size(), nullptr,
          nullptr)) {
    outcome.startError =
        errorText("UpdateProcThreadAttribute", ::GetLastError());
    return outcome;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = writeEnd.get();
  startup.StartupInfo.hStdError = writeEnd.get();
  startup.lpAttributeList = attributes.get();

  // A program in a long PATH entry starts by its extended-length form.
  const std::wstring application = fileCallPath(wideFromUtf8(*program));
  std::wstring commandLine =
      wideFromUtf8(windowsCommandLine(command.arguments));
  std::wstring environment = environmentBlock(
      withVariables(inheritedEnvironment(), command.environment, true));

  const ChildWatch watch;
  // The child starts suspended and runs only once it is in the job, so
  // nothing it starts escapes the job. Should the job be refused (zobal in
  // a job of its own on Windows 7, which has no nested jobs), the child runs
  // without one rather than not at all.
  const Job job = killOnCloseJob();
  PROCESS_INFORMATION process{};
  const BOOL created = ::CreateProcessW(
      application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
          CREATE_SUSPENDED,
      environment.data(), nullptr, &startup.StartupInfo, &process);
  const DWORD createError = ::GetLastError();
  // The child holds its own copies now; ours would keep the pipe open.
  writeEnd.reset();
  nul.reset();
  if (!created) {
    outcome.startError = errorText(*program, createError);
    return outcome;
  }
  Handle processHandle{process.hProcess};
  Handle threadHandle{process.hThread};
  if (job.job.valid()) {
    ::AssignProcessToJobObject(job.job.get(), processHandle.get());
  }
  // After a Ctrl+C the child never runs (one that came before the child was
  // created never reached it); ~ChildWatch then ends zobal.
  if (interruptedYet()) {
    ::TerminateProcess(processHandle.get(), kStatusControlCExit);
    return outcome;
  }
  if (::ResumeThread(threadHandle.get()) == static_cast<DWORD>(-1)) {
    outcome.startError = errorText("ResumeThread", ::GetLastError());
    ::TerminateProcess(processHandle.get(), 1);
    return outcome;
  }
  threadHandle.reset();
  outcome.started = true;

  OutputCapture capture;
  const ULONGLONG deadline = drain(readEnd.get(), processHandle.get(), capture);
  readEnd.reset();
  // Closing the job ends whatever is still in it; in the usual case the
  // child and all it started have ended by themselves, and nothing is.
  if (deadline != 0) awaitEmptyJob(job, deadline);

  DWORD exitCode = 0;
  if (deadline == 0 || !::GetExitCodeProcess(processHandle.get(), &exitCode)) {
    outcome.exitStatus = -1;
    outcome.output = capture.text() +
                     errorText("WaitForSingleObject", ::GetLastError()) + "\n";
    return outcome;
  }
  outcome.exitStatus = static_cast<int>(exitCode);
  outcome.output = capture.text();
  return outcome;
}

std::string utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size,
                                           nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), length,
                        nullptr, nullptr);
  return result;
}

std::wstring wideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), length);
  return result;
}

}  // namespace zobal::platform
