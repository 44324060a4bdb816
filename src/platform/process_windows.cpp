// The process runner on Windows: a set of children started with
// CreateProcessW, each with one pipe for both of its output streams, read
// overlapped, and a kill-on-close job of its own, and the one loop that
// waits for all of them. What the loop does next is decided by a Lifecycle
// (lifecycle.hpp); this file only reports what the system says and carries
// out its actions.
//
// Everything the loop waits for arrives on one I/O completion port, in the
// order it happened, so that no source can hide another: the end of every
// pipe read, every job's messages (JOB_OBJECT_MSG_EXIT_PROCESS for the
// child's own process id is its end, JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO the
// job's emptying, and so the child's end too), the end of a child without a job
// (posted by a wait of the thread pool), and a Ctrl+C or Ctrl+Break (posted by
// the console's handler, on a thread of its own). The loop waits once, with
// GetQueuedCompletionStatusEx, until the Lifecycle's nearest deadline.
//
// Each child is created suspended inside its job
// (PROC_THREAD_ATTRIBUTE_JOB_LIST), so that nothing it starts escapes the job,
// and no moment passes with the child outside a job; where the system refuses
// the attribute it is assigned to the job before it runs, and where the job is
// refused too it runs without one.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.hpp"
#include "platform/host_windows.hpp"
#include "process/lifecycle.hpp"
#include "platform/pipe_windows.hpp"
#include "process/process_set.hpp"
#include "process/search_path.hpp"
#include "text/command_line_quoting.hpp"

#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
// Windows 10 1607 and later; older headers lack it.
#define PROC_THREAD_ATTRIBUTE_JOB_LIST 0x0002000D
#endif

namespace zobal::platform {

namespace {

/// Owns a process and thread attribute list.
class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, count, 0, &size)) {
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

// ---- The port's packets -------------------------------------------------

/// What a packet is about: its key's low two bits; the rest is the ticket.
enum class Packet : ULONG_PTR { interruption = 0, pipe = 1, job = 2, end = 3 };

ULONG_PTR keyOf(Packet kind, driver::Ticket ticket) {
  return (static_cast<ULONG_PTR>(ticket) << 2) | static_cast<ULONG_PTR>(kind);
}

// ---- Ctrl+C ---------------------------------------------------------------

/// The status a Windows program ends with on Ctrl+C or Ctrl+Break.
constexpr UINT kStatusControlCExit = 0xC000013A;

// What the console control handler and the set share: how many Ctrl+C and
// Ctrl+Break have come, and the port of the set that takes them.
SRWLOCK consoleLock = SRWLOCK_INIT;
unsigned long interruptions = 0;
HANDLE interruptionPort = nullptr;

/// On Ctrl+C and Ctrl+Break the running children get the same event, as
/// they share the console; the set's loop is woken to note it (see
/// ProcessSet). Before a set has started a child, zobal ends at once. Any
/// other event (the console closed, log-off, shut-down) takes the default
/// way, ending zobal, and the children's jobs end the children with it.
BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  ::AcquireSRWLockExclusive(&consoleLock);
  ++interruptions;
  const HANDLE port = interruptionPort;
  if (port != nullptr) {
    ::PostQueuedCompletionStatus(port, 0, keyOf(Packet::interruption, 0),
                                 nullptr);
  }
  ::ReleaseSRWLockExclusive(&consoleLock);
  if (port == nullptr) ::ExitProcess(kStatusControlCExit);
  return TRUE;
}

unsigned long interruptionsSoFar() {
  ::AcquireSRWLockShared(&consoleLock);
  const unsigned long count = interruptions;
  ::ReleaseSRWLockShared(&consoleLock);
  return count;
}

// ---- The job and the end of a child without one ---------------------------

/// A job that ends every process in it once its last handle is closed, and
/// has a process that meets an unhandled exception end at once (no Windows
/// Error Reporting dialog to wait on). zobal holds the only handle (it is
/// not inherited), so however zobal ends, even by TerminateProcess, the
/// child and everything the child started end too. Its messages go to
/// `port` under `key`. Invalid if it could not be made.
Handle killOnCloseJob(HANDLE port, ULONG_PTR key) {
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
  // Without its messages the job's child could not be waited for.
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation,
                                 &limits, sizeof(limits)) ||
      !::SetInformationJobObject(job.get(),
                                 JobObjectAssociateCompletionPortInformation,
                                 &association, sizeof(association))) {
    job.reset();
  }
  return job;
}

/// Posts a child's end to the port, for a child without a job: a wait of
/// the thread pool on its process handle. It must outlive the wait, which
/// its destructor ends.
class EndWatch {
 public:
  EndWatch(HANDLE port, ULONG_PTR key) : port_(port), key_(key) {}
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;
  ~EndWatch() {
    // Waits for a callback under way; a packet it posted is stale.
    if (wait_ != nullptr) ::UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
  }

  /// Watches `process`; false, with GetLastError set, if it cannot.
  bool watch(HANDLE process) {
    return ::RegisterWaitForSingleObject(&wait_, process, onEnd, this, INFINITE,
                                         WT_EXECUTEONLYONCE) != 0;
  }

 private:
  static VOID CALLBACK onEnd(PVOID context, BOOLEAN /*timedOut*/) {
    const auto* watch = static_cast<const EndWatch*>(context);
    ::PostQueuedCompletionStatus(watch->port_, 0, watch->key_, nullptr);
  }

  HANDLE port_;
  ULONG_PTR key_;
  HANDLE wait_ = nullptr;
};

/// Whether this process has a console; without one, each child would be
/// given a new console window of its own.
/// (GetConsoleCP fails without one; a console without a window, as
/// CREATE_NO_WINDOW gives, counts.)
bool hasConsole() { return ::GetConsoleCP() != 0; }

/// What zobal holds of one child besides its lifecycle state. Destroyed
/// in the reverse order: the watch ends, a pending read is cancelled and
/// awaited, the pipe closes, the job closes (ending whatever is still in
/// it), then the process handle.
struct Child {
  driver::Ticket ticket = 0;
  DWORD processId = 0;
  Handle process;
  Handle job;   // invalid without one
  Handle pipe;  // zobal's end, while the lifecycle reads it
  std::unique_ptr<PipeReader> reader;
  std::unique_ptr<EndWatch> endWatch;  // a child without a job
};

/// Stops reading the child's pipe: a pending read is cancelled and
/// awaited, then the pipe closes.
void closePipe(Child& child) {
  child.reader.reset();
  child.pipe.reset();
}

}  // namespace

class ProcessSet::Children {
 public:
  explicit Children(ProcessOptions options);
  ~Children();
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;

  driver::Ticket start(const driver::ToolchainCommand& command);
  std::pair<driver::Ticket, driver::ToolchainOutcome> wait();
  driver::ToolchainOutcome run(const driver::ToolchainCommand& command);

 private:
  Child* find(driver::Ticket ticket);
  void takeInterruptions();
  void spawn(driver::Ticket ticket, const driver::ToolchainCommand& command);
  void settle();
  [[noreturn]] void endByInterruption() const;
  void perform(const Lifecycle::Action& action);
  void waitOnce();
  void take(const OVERLAPPED_ENTRY& packet, Lifecycle::Clock::time_point now);
  void noteEnd(Child& child, Lifecycle::Clock::time_point now);
  void portFailed(DWORD error);
  driver::ToolchainOutcome finish(driver::Ticket ticket,
                                  driver::ToolchainOutcome outcome);

  ProcessOptions options_;
  // A second Ctrl+C ends every child's job: a child that ignores the event
  // would keep zobal for ever.
  Lifecycle life_{Lifecycle::Options{kAfterExit, true}};
  Handle port_;
  DWORD portError_ = 0;
  // From the first start on, the console's Ctrl+C comes to this set.
  bool takesInterruptions_ = false;
  unsigned long interruptionsSeen_ = 0;
  // The children not answered yet: a handful at a time.
  std::vector<Child> children_;
};

ProcessSet::Children::Children(ProcessOptions options)
    : options_(std::move(options)),
      port_(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)) {
  if (!port_.valid()) portError_ = ::GetLastError();
  children_.reserve(8);
}

ProcessSet::Children::~Children() {
  if (!takesInterruptions_) return;
  // A Ctrl+C after the last child was done ends this process now, as it
  // would have during the run.
  takeInterruptions();
  if (life_.interruptedYet()) endByInterruption();
  ::AcquireSRWLockExclusive(&consoleLock);
  if (interruptionPort == port_.get()) interruptionPort = nullptr;
  ::ReleaseSRWLockExclusive(&consoleLock);
}

Child* ProcessSet::Children::find(driver::Ticket ticket) {
  for (Child& child : children_) {
    if (child.ticket == ticket) return &child;
  }
  return nullptr;
}

/// Turns the Ctrl+C and Ctrl+Break that came since the last look into the
/// lifecycle's events. The children had the event from the console, so
/// nothing is passed on.
void ProcessSet::Children::takeInterruptions() {
  const unsigned long count = interruptionsSoFar();
  for (; interruptionsSeen_ != count; ++interruptionsSeen_) {
    life_.interrupted(0, static_cast<int>(kStatusControlCExit));
  }
}

driver::Ticket ProcessSet::Children::start(
    const driver::ToolchainCommand& command) {
  if (!takesInterruptions_ && port_.valid()) {
    // Installed with the first child: before it the default handling,
    // ending zobal, is right.
    static const bool installed =
        ::SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
    static_cast<void>(installed);
    ::AcquireSRWLockExclusive(&consoleLock);
    interruptionPort = port_.get();
    interruptionsSeen_ = interruptions;
    ::ReleaseSRWLockExclusive(&consoleLock);
    takesInterruptions_ = true;
  }
  takeInterruptions();
  const driver::Ticket ticket = life_.add();
  children_.emplace_back().ticket = ticket;
  if (life_.nextStart() == ticket) spawn(ticket, command);
  settle();
  return ticket;
}

/// Starts one child, suspended, in its job, and lets it run once it is
/// recorded and no Ctrl+C has come meanwhile.
void ProcessSet::Children::spawn(driver::Ticket ticket,
                                 const driver::ToolchainCommand& command) {
  if (!port_.valid()) {
    life_.startFailed(ticket, errorText("CreateIoCompletionPort", portError_));
    return;
  }
  if (command.arguments.empty()) {
    life_.startFailed(ticket, "no program given");
    return;
  }
  // CreateProcessW would look in zobal's own folder and the current folder
  // first, and would hand a .bat to cmd.exe; the lookup is done here instead.
  const std::optional<std::string> program = findProgramWindows(
      command.arguments.front(), environmentVariable(L"PATH"),
      environmentVariable(L"PATHEXT"), isStartableProgram);
  if (!program) {
    life_.startFailed(ticket, "executable file not found in PATH");
    return;
  }

  // Made without inheritance; only the child's ends are made inheritable,
  // and the handle list below limits the child to exactly those.
  OutputPipe pipe = outputPipe();
  if (!pipe.error.empty()) {
    life_.startFailed(ticket, pipe.error);
    return;
  }
  Handle readEnd = std::move(pipe.readEnd);
  Handle writeEnd = std::move(pipe.writeEnd);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul{::CreateFileW(L"NUL", GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!nul.valid()) {
    life_.startFailed(ticket, errorText("CreateFileW(NUL)", ::GetLastError()));
    return;
  }
  if (!::SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT,
                              HANDLE_FLAG_INHERIT)) {
    life_.startFailed(ticket,
                      errorText("SetHandleInformation", ::GetLastError()));
    return;
  }
  // Should the job be refused (zobal in a job of its own on Windows 7,
  // which has no nested jobs), the child runs without one rather than not
  // at all, and nothing waits for the job.
  Handle job;
  if (options_.jobs) {
    job = killOnCloseJob(port_.get(), keyOf(Packet::job, ticket));
  }

  // The lists must outlive CreateProcessW, which reads them.
  std::array<HANDLE, 2> inherited{nul.get(), writeEnd.get()};
  std::array<HANDLE, 1> jobs{job.get()};
  auto attributes = std::make_unique<AttributeList>(2);
  if (const std::string error = withHandleList(*attributes, inherited);
      !error.empty()) {
    life_.startFailed(ticket, error);
    return;
  }
  // Refused before Windows 10 1607: then the job is assigned below.
  bool bornInJob =
      job.valid() && options_.jobList &&
      ::UpdateProcThreadAttribute(
          attributes->get(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, jobs.data(),
          sizeof(HANDLE) * jobs.size(), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = writeEnd.get();
  startup.StartupInfo.hStdError = writeEnd.get();

  // A program in a long PATH entry starts by its extended-length form.
  const std::wstring application = fileCallPath(wideFromUtf8(*program));
  std::wstring commandLine =
      wideFromUtf8(windowsCommandLine(command.arguments));
  std::wstring environment = environmentBlock(
      withVariables(inheritedEnvironment(), command.environment, true));
  // With a console the child shares it, and hears its Ctrl+C; without one
  // (started from a GUI or an IDE's task runner) it gets none, rather than
  // a console window of its own.
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT |
                      CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      (hasConsole() ? 0 : CREATE_NO_WINDOW);
  PROCESS_INFORMATION process{};
  const auto create = [&] {
    startup.lpAttributeList = attributes->get();
    const BOOL created = ::CreateProcessW(
        application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
        environment.data(), nullptr, &startup.StartupInfo, &process);
    return created ? DWORD{0} : ::GetLastError();
  };
  DWORD createError = create();
  if (createError != 0 && bornInJob &&
      (createError == ERROR_INVALID_PARAMETER ||
       createError == ERROR_NOT_SUPPORTED ||
       createError == ERROR_ACCESS_DENIED)) {
    // The job list may be what was refused: once more without it.
    bornInJob = false;
    attributes = std::make_unique<AttributeList>(1);
    if (withHandleList(*attributes, inherited).empty()) createError = create();
  }
  // The child holds its own copies now; ours would keep the pipe open.
  writeEnd.reset();
  nul.reset();
  if (createError != 0) {
    life_.startFailed(ticket, errorText(*program, createError));
    return;
  }
  Handle processHandle{process.hProcess};
  Handle threadHandle{process.hThread};
  if (job.valid()) {
    // A system that takes the attribute without acting on it leaves the
    // child outside: it is assigned then, still suspended.
    BOOL inJob = FALSE;
    if (!bornInJob ||
        !::IsProcessInJob(processHandle.get(), job.get(), &inJob) || !inJob) {
      if (!::AssignProcessToJobObject(job.get(), processHandle.get())) {
        job.reset();  // refused: its messages would never tell of the child
      }
    }
  }
  std::unique_ptr<EndWatch> endWatch;
  if (!job.valid()) {
    endWatch =
        std::make_unique<EndWatch>(port_.get(), keyOf(Packet::end, ticket));
    if (!endWatch->watch(processHandle.get())) {
      const DWORD error = ::GetLastError();
      ::TerminateProcess(processHandle.get(), 1);
      life_.startFailed(ticket,
                        errorText("RegisterWaitForSingleObject", error));
      return;
    }
  }
  // After a Ctrl+C the child never runs (one that came before the child
  // was created never reached it); the lifecycle has it done.
  takeInterruptions();
  if (life_.interruptedYet()) {
    ::TerminateProcess(processHandle.get(), kStatusControlCExit);
    return;
  }
  if (::ResumeThread(threadHandle.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(processHandle.get(), 1);
    life_.startFailed(ticket, errorText("ResumeThread", error));
    return;
  }
  Child& child = *find(ticket);
  child.processId = process.dwProcessId;
  child.process = std::move(processHandle);
  child.job = std::move(job);
  child.endWatch = std::move(endWatch);
  child.pipe = std::move(readEnd);
  child.reader = std::make_unique<PipeReader>(child.pipe.get(), port_.get(),
                                              keyOf(Packet::pipe, ticket));
  life_.started(ticket, child.job.valid());
  // A pipe that cannot be read is closed at once, so that a child that
  // writes on never blocks on it.
  if (!child.reader->valid() || !child.reader->start()) {
    closePipe(child);
    life_.pipeEnded(ticket);
  }
}

/// Carries out what the lifecycle asks, and ends this process once an
/// interruption has let every child finish.
void ProcessSet::Children::settle() {
  while (const std::optional<Lifecycle::Action> action = life_.nextAction()) {
    perform(*action);
  }
  if (life_.ending()) endByInterruption();
}

void ProcessSet::Children::endByInterruption() const {
  if (options_.beforeEnding) options_.beforeEnding();
  ::ExitProcess(kStatusControlCExit);
}

void ProcessSet::Children::perform(const Lifecycle::Action& action) {
  Child* child = find(action.ticket);
  if (child == nullptr) return;
  switch (action.kind) {
    case Lifecycle::Action::Kind::terminate:
      // The child and everything it started, with the status of Ctrl+C.
      if (child->job.valid()) {
        ::TerminateJobObject(child->job.get(), kStatusControlCExit);
      } else {
        ::TerminateProcess(child->process.get(), kStatusControlCExit);
      }
      break;
    case Lifecycle::Action::Kind::closePipe:
      closePipe(*child);
      break;
    case Lifecycle::Action::Kind::passOn:  // the console has passed it on
    case Lifecycle::Action::Kind::stop:    // no job control on Windows
    case Lifecycle::Action::Kind::stopSelf:
    case Lifecycle::Action::Kind::resume:
      break;
  }
}

/// How a child ended, once the port has said so.
void ProcessSet::Children::noteEnd(Child& child,
                                   Lifecycle::Clock::time_point now) {
  if (!life_.awaitingEnd(child.ticket)) return;
  Lifecycle::End end;
  // The job tells of the end as the process goes; its status is set by
  // then, and the wait is only for the rest of its going.
  DWORD exitCode = 0;
  if (::WaitForSingleObject(child.process.get(), INFINITE) == WAIT_FAILED) {
    end.error = errorText("WaitForSingleObject", ::GetLastError());
  } else if (!::GetExitCodeProcess(child.process.get(), &exitCode)) {
    end.error = errorText("GetExitCodeProcess", ::GetLastError());
  } else {
    end.exitStatus = static_cast<int>(exitCode);
  }
  life_.ended(child.ticket, end, now);
}

/// Turns one packet into the lifecycle's events. A packet for a child
/// already answered, or for a read already cancelled, is stale.
void ProcessSet::Children::take(const OVERLAPPED_ENTRY& packet,
                                Lifecycle::Clock::time_point now) {
  const auto kind = static_cast<Packet>(packet.lpCompletionKey & 3);
  if (kind == Packet::interruption) return;  // counted; taken after the wait
  Child* child = find(static_cast<driver::Ticket>(packet.lpCompletionKey >> 2));
  if (child == nullptr) return;
  switch (kind) {
    case Packet::pipe: {
      if (!child->reader ||
          packet.lpOverlapped != child->reader->overlapped()) {
        return;
      }
      if (const std::optional<std::string_view> bytes =
              child->reader->finish()) {
        life_.pipeData(child->ticket, *bytes);
        if (child->reader->start()) return;
      }
      closePipe(*child);
      life_.pipeEnded(child->ticket);
      return;
    }
    case Packet::job: {
      // A job's message is its number of bytes, the process id its
      // OVERLAPPED pointer.
      const DWORD message = packet.dwNumberOfBytesTransferred;
      if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
        // No process left: the child too has ended, whether or not its
        // own message came (wine sends none for a TerminateJobObject).
        noteEnd(*child, now);
        life_.jobEmptied(child->ticket);
      } else if ((message == JOB_OBJECT_MSG_EXIT_PROCESS ||
                  message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS) &&
                 reinterpret_cast<ULONG_PTR>(packet.lpOverlapped) ==
                     child->processId) {
        noteEnd(*child, now);
      }
      return;
    }
    case Packet::end:
      noteEnd(*child, now);
      return;
    case Packet::interruption:
      return;
  }
}

/// The port cannot be waited on any more: each child is taken as ended,
/// saying why, and nothing more is waited for.
void ProcessSet::Children::portFailed(DWORD error) {
  const auto now = Lifecycle::Clock::now();
  for (Child& child : children_) {
    if (life_.awaitingEnd(child.ticket)) {
      life_.ended(
          child.ticket,
          Lifecycle::End{0, 0, errorText("GetQueuedCompletionStatusEx", error)},
          now);
    }
    if (life_.reading(child.ticket)) {
      closePipe(child);
      life_.pipeEnded(child.ticket);
    }
    life_.jobEmptied(child.ticket);
  }
}

/// Waits once for any event of any child, or the nearest deadline, and
/// takes every packet that came.
void ProcessSet::Children::waitOnce() {
  DWORD timeout = INFINITE;
  if (const std::optional<Lifecycle::Clock::time_point> nearest =
          life_.wakeAt()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *nearest - Lifecycle::Clock::now());
    timeout = static_cast<DWORD>(std::max<long long>(left.count(), 0));
  }
  std::array<OVERLAPPED_ENTRY, 16> packets;  // left unset: only those filled
  ULONG count = 0;
  if (!::GetQueuedCompletionStatusEx(port_.get(), packets.data(),
                                     static_cast<ULONG>(packets.size()), &count,
                                     timeout, FALSE)) {
    count = 0;
    if (const DWORD error = ::GetLastError(); error != WAIT_TIMEOUT) {
      portFailed(error);
    }
  }
  const auto now = Lifecycle::Clock::now();
  for (ULONG i = 0; i < count; ++i) take(packets[i], now);
  takeInterruptions();
  if (life_.wakeAt()) life_.timeIs(now);
}

/// A done child's outcome, as the driver is given it; its record goes, and
/// with it its job, ending whatever is still in it.
driver::ToolchainOutcome ProcessSet::Children::finish(
    driver::Ticket ticket, driver::ToolchainOutcome outcome) {
  children_.erase(std::find_if(
      children_.begin(), children_.end(),
      [ticket](const Child& child) { return child.ticket == ticket; }));
  return outcome;
}

std::pair<driver::Ticket, driver::ToolchainOutcome>
ProcessSet::Children::wait() {
  while (true) {
    settle();
    if (auto done = life_.takeDone()) {
      return {done->first, finish(done->first, std::move(done->second))};
    }
    waitOnce();
  }
}

driver::ToolchainOutcome ProcessSet::Children::run(
    const driver::ToolchainCommand& command) {
  const driver::Ticket ticket = start(command);
  while (true) {
    settle();
    if (auto done = life_.takeDone(ticket)) {
      return finish(ticket, std::move(*done));
    }
    waitOnce();
  }
}

ProcessSet::ProcessSet(ProcessOptions options)
    : children_(std::make_unique<Children>(std::move(options))) {}

ProcessSet::~ProcessSet() = default;

driver::Ticket ProcessSet::start(const driver::ToolchainCommand& command) {
  return children_->start(command);
}

std::pair<driver::Ticket, driver::ToolchainOutcome> ProcessSet::wait() {
  return children_->wait();
}

driver::ToolchainOutcome ProcessSet::run(
    const driver::ToolchainCommand& command) {
  return children_->run(command);
}

void ProcessSet::awaitWritable(int /*descriptor*/) {}

void ProcessSet::outputBroken() {}

driver::ToolchainOutcome runCommand(const driver::ToolchainCommand& command) {
  ProcessSet set;
  return set.run(command);
}

}  // namespace zobal::platform
