// Starting one child on Windows: its output pipe, the null device, its
// kill-on-close job, and CreateProcessW, suspended, inside the job
// (PROC_THREAD_ATTRIBUTE_JOB_LIST) where the system takes that, so that
// nothing it starts escapes the job and no moment passes with the child
// outside it; else it is assigned to the job before it runs.

#include "platform/spawn_windows.hpp"

#include <algorithm>
#include <cwchar>
#include <string_view>
#include <utility>

#include "platform/host_windows.hpp"
#include "process/search_path.hpp"
#include "text/command_line_quoting.hpp"

#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
// Windows 10 1607 and later; older headers lack it.
#define PROC_THREAD_ATTRIBUTE_JOB_LIST 0x0002000D
#endif

namespace zobal::platform {

bool isStartableProgram(const std::string& path) {
  const DWORD attributes =
      ::GetFileAttributesW(fileCallPath(wideFromUtf8(path)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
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

/// Puts the handle list into `attributes`: the child inherits those
/// handles alone. The error, or nothing.
std::string withHandleList(AttributeList& attributes,
                           std::array<HANDLE, 2>& handles) {
  if (attributes.get() == nullptr) {
    return errorText("InitializeProcThreadAttributeList", attributes.error());
  }
  if (!::UpdateProcThreadAttribute(
          attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
          handles.data(), sizeof(HANDLE) * handles.size(), nullptr, nullptr)) {
    return errorText("UpdateProcThreadAttribute", ::GetLastError());
  }
  return {};
}

// ---- The job ---------------------------------------------------------------

namespace {

/// A job that ends every process in it once its last handle is closed, and
/// has a process that meets an unhandled exception end at once (no Windows
/// Error Reporting dialog to wait on). zobal holds the only handle (it is
/// not inherited), so however zobal ends, even by TerminateProcess, the
/// child and everything the child started end too. Its messages go to
/// `port` under `key`, given `messages`. Invalid if it could not be made.
Handle killOnCloseJob(HANDLE port, ULONG_PTR key, bool messages) {
  Handle job{::CreateJobObjectW(nullptr, nullptr)};
  if (!job.valid()) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
      JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
  // The port hands the key back as it is; it is a number, not a pointer.
  association.CompletionKey =
      reinterpret_cast<PVOID>(key);  // NOLINT(performance-no-int-to-ptr)
  association.CompletionPort = port;
  // Without its messages the job's emptying could not be waited for.
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation,
                                 &limits, sizeof(limits)) ||
      (messages && !::SetInformationJobObject(
                       job.get(), JobObjectAssociateCompletionPortInformation,
                       &association, sizeof(association)))) {
    job.reset();
  }
  return job;
}

}  // namespace

// GetConsoleCP fails without a console; one without a window, as
// CREATE_NO_WINDOW gives, counts.
bool hasConsole() { return ::GetConsoleCP() != 0; }

/// Makes the pipe, the null device and the job. Made without inheritance;
/// only the child's ends are made inheritable, and the handle list limits
/// the child to exactly those. The error, or nothing.
std::string makeHandles(ChildHandles& h, HANDLE port, ULONG_PTR jobKey,
                        const process::ProcessOptions& options) {
  OutputPipe pipe = outputPipe();
  if (!pipe.error.empty()) {
    h.errorCode = pipe.errorCode;
    return pipe.error;
  }
  h.readEnd = std::move(pipe.readEnd);
  h.writeEnd = std::move(pipe.writeEnd);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  h.nul = Handle{::CreateFileW(L"NUL", GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!h.nul.valid()) {
    h.errorCode = ::GetLastError();
    return errorText("CreateFileW(NUL)", h.errorCode);
  }
  if (!::SetHandleInformation(h.writeEnd.get(), HANDLE_FLAG_INHERIT,
                              HANDLE_FLAG_INHERIT)) {
    return errorText("SetHandleInformation", ::GetLastError());
  }
  // Should the job be refused (zobal in a job that takes no nested one),
  // the child runs without one rather than not at all.
  if (options.jobs) {
    h.job = killOnCloseJob(port, jobKey, options.jobMessages);
  }
  h.inherited = {h.nul.get(), h.writeEnd.get()};
  h.jobs = {h.job.get()};
  h.attributes = std::make_unique<AttributeList>(2);
  if (std::string error = withHandleList(*h.attributes, h.inherited);
      !error.empty()) {
    return error;
  }
  // Refused before Windows 10 1607: then the job is assigned after.
  h.bornInJob =
      h.job.valid() && options.jobList &&
      ::UpdateProcThreadAttribute(
          h.attributes->get(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, h.jobs.data(),
          sizeof(HANDLE) * h.jobs.size(), nullptr, nullptr);
  return {};
}

/// Creates the child suspended; where the job list may be what was
/// refused, once more without it. 0 or the error.
DWORD createSuspended(ChildHandles& h, const std::string& program,
                      const driver::ToolchainCommand& command,
                      PROCESS_INFORMATION& process) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = h.nul.get();
  startup.StartupInfo.hStdOutput = h.writeEnd.get();
  startup.StartupInfo.hStdError = h.writeEnd.get();
  // A program in a long PATH entry starts by its extended-length form.
  const std::wstring application = fileCallPath(wideFromUtf8(program));
  std::wstring commandLine =
      wideFromUtf8(text::windowsCommandLine(command.arguments));
  std::wstring environment = environmentBlock(
      process::withVariables(inheritedEnvironment(), command.environment));
  // With a console the child shares it, and hears its Ctrl+C; without one
  // (started from a GUI or an IDE's task runner) it gets none, rather than
  // a console window of its own.
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT |
                      CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      (hasConsole() ? 0 : CREATE_NO_WINDOW);
  const auto create = [&] {
    startup.lpAttributeList = h.attributes->get();
    const BOOL created = ::CreateProcessW(
        application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
        environment.data(), nullptr, &startup.StartupInfo, &process);
    return created ? DWORD{0} : ::GetLastError();
  };
  DWORD error = create();
  if (error != 0 && h.bornInJob &&
      (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
       error == ERROR_ACCESS_DENIED)) {
    h.bornInJob = false;
    h.attributes = std::make_unique<AttributeList>(1);
    if (withHandleList(*h.attributes, h.inherited).empty()) error = create();
  }
  // The child holds its own copies now; ours would keep the pipe open.
  h.writeEnd.reset();
  h.nul.reset();
  return error;
}

/// A system that takes the job list without acting on it leaves the child
/// outside: it is assigned then, still suspended. Where that is refused it
/// runs without a job.
void placeInJob(ChildHandles& h, HANDLE process) {
  if (!h.job.valid()) return;
  BOOL inJob = FALSE;
  if (h.bornInJob && ::IsProcessInJob(process, h.job.get(), &inJob) && inJob) {
    return;
  }
  if (!::AssignProcessToJobObject(h.job.get(), process)) h.job.reset();
}

}  // namespace zobal::platform
