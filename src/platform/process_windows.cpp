// The process runner on Windows: children started with CreateProcessW, each
// with one pipe for both of its output streams, read overlapped, and a
// kill-on-close job of its own, and the one loop that waits for all of them.
//
// The loop's rule: one WaitForMultipleObjects over every child's process
// handle, then every open pipe's read event, and after every return,
// whatever it returned, every source is looked at: each process handle,
// each finished read, each deadline, each job's news, a Ctrl+C. The call
// reports the lowest signalled index only, so the process handles come
// first and a pipe that is never empty cannot hide a child's end. A child
// moves through running (process alive), ended (its pipe read on until it
// ends or kAfterExit has passed), the job (its job given until the same
// deadline to have no process left) and done (its exit code taken).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.hpp"
#include "platform/host_windows.hpp"
#include "platform/output_capture.hpp"
#include "platform/pipe_windows.hpp"
#include "platform/process.hpp"
#include "platform/search_path.hpp"
#include "platform/windows_command_line.hpp"

namespace zobal::platform {

namespace {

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

bool isStartableProgram(const std::string& path) {
  const DWORD attributes =
      ::GetFileAttributesW(fileCallPath(wideFromUtf8(path)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

/// kAfterExit in the unit of the Windows clock and waits.
constexpr DWORD kAfterExitMs = static_cast<DWORD>(kAfterExit.count());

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

// ---- Ctrl+C ---------------------------------------------------------------

// What the console control handler and the set share: whether a Ctrl+C or
// Ctrl+Break has come, and how many children run (or are about to).
SRWLOCK interruptionLock = SRWLOCK_INIT;
bool interrupted = false;
int childrenRunning = 0;

/// The status a Windows program ends with on Ctrl+C or Ctrl+Break.
constexpr UINT kStatusControlCExit = 0xC000013A;

/// On Ctrl+C and Ctrl+Break the running children get the same event, as
/// they share the console; zobal waits for each to be done, then ends. With
/// no child running zobal ends at once. Any other event (the console
/// closed, log-off, shut-down) takes the default way, ending zobal, and the
/// children's jobs end the children with it.
BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  ::AcquireSRWLockExclusive(&interruptionLock);
  interrupted = true;
  const bool waitForChildren = childrenRunning > 0;
  ::ReleaseSRWLockExclusive(&interruptionLock);
  if (!waitForChildren) ::ExitProcess(kStatusControlCExit);
  return TRUE;
}

bool interruptedYet() {
  ::AcquireSRWLockShared(&interruptionLock);
  const bool result = interrupted;
  ::ReleaseSRWLockShared(&interruptionLock);
  return result;
}

/// Counts one more child as running, unless a Ctrl+C has come: then false,
/// and zobal ends at once if no child runs.
bool countChildIn(const ProcessOptions& options) {
  // Installed with the first child: before it the default handling,
  // ending zobal, is right.
  static const bool installed =
      ::SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
  static_cast<void>(installed);
  ::AcquireSRWLockExclusive(&interruptionLock);
  const bool stop = interrupted;
  if (!stop) ++childrenRunning;
  const bool none = childrenRunning == 0;
  ::ReleaseSRWLockExclusive(&interruptionLock);
  if (stop && none) {
    if (options.beforeEnding) options.beforeEnding();
    ::ExitProcess(kStatusControlCExit);
  }
  return !stop;
}

void countChildOut() {
  ::AcquireSRWLockExclusive(&interruptionLock);
  --childrenRunning;
  ::ReleaseSRWLockExclusive(&interruptionLock);
}

// ---- The job --------------------------------------------------------------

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

/// Whether the job has had no process left, waiting for `milliseconds` at
/// most; what the port already holds is taken either way.
bool jobEmptied(const Job& job, DWORD milliseconds) {
  std::array<OVERLAPPED_ENTRY, 8> news{};
  ULONG count = 0;
  while (::GetQueuedCompletionStatusEx(job.port.get(), news.data(),
                                       static_cast<ULONG>(news.size()), &count,
                                       milliseconds, FALSE)) {
    // A job's message is its number of bytes transferred.
    for (ULONG i = 0; i < count; ++i) {
      if (news[i].dwNumberOfBytesTransferred ==
          JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
        return true;
      }
    }
    milliseconds = 0;
  }
  return false;  // WAIT_TIMEOUT
}

// ---- The set and its loop -------------------------------------------------

/// One started child until it is done.
struct Child {
  driver::Ticket ticket = 0;
  Handle process;
  Job job;  // the port is invalid without a job (refused, or none made)
  Handle pipe;
  std::optional<PipeReader> reader;  // while the pipe is open
  OutputCapture capture;
  bool ended = false;
  ULONGLONG deadline = 0;  // GetTickCount64, once ended
  bool jobEmpty = false;   // its port has said so
  std::string waitError;

  bool pipeOpen() const { return reader.has_value(); }
  void closePipe() {
    if (reader) reader->stop(capture);
    reader.reset();
    pipe.reset();
  }
};

/// Starts the next read of an open pipe; closes it at its end, or when it
/// cannot be read, so that a child writing on never blocks on it.
void readOn(Child& child) {
  if (child.reader && !child.reader->start()) child.closePipe();
}

}  // namespace

class ProcessSet::Children {
 public:
  explicit Children(ProcessOptions options) : options_(std::move(options)) {}

  driver::Ticket start(const driver::ToolchainCommand& command);
  std::pair<driver::Ticket, driver::ToolchainOutcome> wait();
  driver::ToolchainOutcome run(const driver::ToolchainCommand& command);

 private:
  void endByInterruption() const;
  driver::Ticket doneAtOnce(driver::ToolchainOutcome outcome);
  void lookAtEverySource();
  void waitForAnEvent();
  void finish(Child& child);

  ProcessOptions options_;
  std::list<Child> running_;
  std::deque<std::pair<driver::Ticket, driver::ToolchainOutcome>> done_;
  driver::Ticket nextTicket_ = 0;
  std::vector<HANDLE> handles_;  // kept between waits
  std::vector<Child*> owners_;
};

driver::Ticket ProcessSet::Children::doneAtOnce(
    driver::ToolchainOutcome outcome) {
  done_.emplace_back(nextTicket_, std::move(outcome));
  return nextTicket_++;
}

driver::Ticket ProcessSet::Children::start(
    const driver::ToolchainCommand& command) {
  driver::ToolchainOutcome outcome;
  if (command.arguments.empty()) {
    outcome.startError = "no program given";
    return doneAtOnce(std::move(outcome));
  }
  // CreateProcessW would look in zobal's own folder and the current folder
  // first, and would hand a .bat to cmd.exe; the lookup is done here instead.
  const std::optional<std::string> program = findProgramWindows(
      command.arguments.front(), environmentVariable(L"PATH"),
      environmentVariable(L"PATHEXT"), isStartableProgram);
  if (!program) {
    outcome.startError = "executable file not found in PATH";
    return doneAtOnce(std::move(outcome));
  }

  // Made without inheritance; only the child's ends are made inheritable,
  // and the handle list below limits the child to exactly those.
  OutputPipe pipe = outputPipe();
  if (!pipe.error.empty()) {
    outcome.startError = pipe.error;
    return doneAtOnce(std::move(outcome));
  }
  Handle readEnd = std::move(pipe.readEnd);
  Handle writeEnd = std::move(pipe.writeEnd);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul{::CreateFileW(L"NUL", GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!nul.valid()) {
    outcome.startError = errorText("CreateFileW(NUL)", ::GetLastError());
    return doneAtOnce(std::move(outcome));
  }
  if (!::SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT,
                              HANDLE_FLAG_INHERIT)) {
    outcome.startError = errorText("SetHandleInformation", ::GetLastError());
    return doneAtOnce(std::move(outcome));
  }

  AttributeList attributes;
  if (attributes.get() == nullptr) {
    outcome.startError =
        errorText("InitializeProcThreadAttributeList", attributes.error());
    return doneAtOnce(std::move(outcome));
  }
  // The list must outlive CreateProcessW, which reads it.
  std::array<HANDLE, 2> inherited{nul.get(), writeEnd.get()};
  if (!::UpdateProcThreadAttribute(
          attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
          inherited.data(), sizeof(HANDLE) * inherited.size(), nullptr,
          nullptr)) {
    outcome.startError =
        errorText("UpdateProcThreadAttribute", ::GetLastError());
    return doneAtOnce(std::move(outcome));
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

  if (!countChildIn(options_)) {
    outcome.startError = "interrupted";
    return doneAtOnce(std::move(outcome));
  }
  // The child starts suspended and runs only once it is in the job, so
  // nothing it starts escapes the job. Should the job be refused (zobal in
  // a job of its own on Windows 7, which has no nested jobs), the child runs
  // without one rather than not at all, and nothing waits for the job.
  Job job = killOnCloseJob();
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
    countChildOut();
    outcome.startError = errorText(*program, createError);
    return doneAtOnce(std::move(outcome));
  }
  Handle processHandle{process.hProcess};
  Handle threadHandle{process.hThread};
  if (job.job.valid() &&
      (!options_.jobs ||
       !::AssignProcessToJobObject(job.job.get(), processHandle.get()))) {
    job = Job{};  // refused: its port would never hear of the child
  }
  // After a Ctrl+C the child never runs (one that came before the child was
  // created never reached it).
  if (interruptedYet()) {
    ::TerminateProcess(processHandle.get(), kStatusControlCExit);
    countChildOut();
    outcome.startError = "interrupted";
    return doneAtOnce(std::move(outcome));
  }
  if (::ResumeThread(threadHandle.get()) == static_cast<DWORD>(-1)) {
    outcome.startError = errorText("ResumeThread", ::GetLastError());
    ::TerminateProcess(processHandle.get(), 1);
    countChildOut();
    return doneAtOnce(std::move(outcome));
  }
  Child& child = running_.emplace_back();
  child.ticket = nextTicket_++;
  child.process = std::move(processHandle);
  child.job = std::move(job);
  child.pipe = std::move(readEnd);
  child.reader.emplace(child.pipe.get());
  if (!child.reader->valid()) child.closePipe();
  readOn(child);
  return child.ticket;
}

/// Takes a done child's exit code and moves it to done_.
void ProcessSet::Children::finish(Child& child) {
  driver::ToolchainOutcome outcome;
  outcome.started = true;
  DWORD exitCode = 0;
  if (!child.waitError.empty()) {
    outcome.exitStatus = -1;
    outcome.output = child.capture.text() + child.waitError + "\n";
  } else if (!::GetExitCodeProcess(child.process.get(), &exitCode)) {
    outcome.exitStatus = -1;
    outcome.output = child.capture.text() +
                     errorText("GetExitCodeProcess", ::GetLastError()) + "\n";
  } else {
    outcome.exitStatus = static_cast<int>(exitCode);
    outcome.output = child.capture.text();
  }
  done_.emplace_back(child.ticket, std::move(outcome));
  countChildOut();
}

/// Acts on whatever has happened, whatever woke the wait: the children
/// that have ended, the reads that have finished, the deadlines, the jobs
/// that have emptied, and moves the done children to done_.
void ProcessSet::Children::lookAtEverySource() {
  ULONGLONG now = 0;
  for (Child& child : running_) {
    if (!child.ended &&
        ::WaitForSingleObject(child.process.get(), 0) == WAIT_OBJECT_0) {
      child.ended = true;
      child.deadline = ::GetTickCount64() + kAfterExitMs;
    }
    // One finished read a look, so that a pipe that is never empty cannot
    // keep the loop from the process handles.
    if (child.reader &&
        ::WaitForSingleObject(child.reader->ready(), 0) == WAIT_OBJECT_0) {
      if (child.reader->finish(child.capture)) {
        readOn(child);
      } else {
        child.closePipe();
      }
    }
  }
  for (auto child = running_.begin(); child != running_.end();) {
    bool done = false;
    if (child->ended) {
      if (now == 0) now = ::GetTickCount64();
      if (now >= child->deadline) child->closePipe();
      // Closing the job ends whatever is still in it; in the usual case the
      // child and all it started have ended by themselves, and nothing is.
      if (!child->pipeOpen() && !child->jobEmpty && child->job.port.valid() &&
          now < child->deadline) {
        child->jobEmpty = jobEmptied(child->job, 0);
      }
      done = !child->pipeOpen() && (!child->job.port.valid() ||
                                    child->jobEmpty || now >= child->deadline);
    }
    if (done) {
      finish(*child);
      child = running_.erase(child);
    } else {
      ++child;
    }
  }
}

/// Waits once for any event of any child: a process's end (the process
/// handles come first), a finished read, or the nearest deadline. When the
/// only thing left to wait for is one job's emptying, waits on its port.
void ProcessSet::Children::waitForAnEvent() {
  handles_.clear();
  owners_.clear();
  ULONGLONG nearest = 0;
  Child* jobOnly = nullptr;
  int jobWaits = 0;
  for (Child& child : running_) {
    if (!child.ended) {
      handles_.push_back(child.process.get());
      owners_.push_back(&child);
    } else {
      if (nearest == 0 || child.deadline < nearest) nearest = child.deadline;
      if (!child.pipeOpen()) {
        jobOnly = &child;
        ++jobWaits;
      }
    }
  }
  for (Child& child : running_) {
    if (child.pipeOpen()) {
      handles_.push_back(child.reader->ready());
      owners_.push_back(&child);
    }
  }
  const ULONGLONG now = ::GetTickCount64();
  DWORD timeout = INFINITE;
  if (nearest != 0) {
    timeout = nearest > now ? static_cast<DWORD>(nearest - now) : 0;
  }
  if (handles_.empty()) {
    if (jobOnly != nullptr && jobWaits == 1) {
      jobOnly->jobEmpty = jobEmptied(jobOnly->job, timeout);
    }
    // Several jobs to wait for: take their news in turn, a little at a time.
    else if (jobWaits > 1) {
      ::Sleep(std::min<DWORD>(timeout, 5));
    }
    return;
  }
  // Another child waits for its job, or the set has more handles than one
  // wait takes: look again soon.
  if (jobWaits > 0 || handles_.size() > MAXIMUM_WAIT_OBJECTS) {
    timeout = std::min<DWORD>(timeout, 5);
    handles_.resize(
        std::min<std::size_t>(handles_.size(), MAXIMUM_WAIT_OBJECTS));
  }
  const DWORD wait = ::WaitForMultipleObjects(
      static_cast<DWORD>(handles_.size()), handles_.data(), FALSE, timeout);
  if (wait == WAIT_FAILED) {
    // No handle of the set can be waited for any more: each child still
    // running is taken as ended, and says why.
    const std::string why =
        errorText("WaitForMultipleObjects", ::GetLastError());
    for (Child& child : running_) {
      if (child.ended) continue;
      child.ended = true;
      child.deadline = ::GetTickCount64();
      child.waitError = why;
    }
  }
}

std::pair<driver::Ticket, driver::ToolchainOutcome>
ProcessSet::Children::wait() {
  while (true) {
    lookAtEverySource();
    if (interruptedYet()) {
      if (running_.empty()) endByInterruption();
    } else if (!done_.empty()) {
      std::pair<driver::Ticket, driver::ToolchainOutcome> next =
          std::move(done_.front());
      done_.pop_front();
      return next;
    }
    waitForAnEvent();
  }
}

driver::ToolchainOutcome ProcessSet::Children::run(
    const driver::ToolchainCommand& command) {
  const driver::Ticket ticket = start(command);
  while (true) {
    lookAtEverySource();
    if (interruptedYet()) {
      if (running_.empty()) endByInterruption();
    } else {
      const auto done = std::find_if(
          done_.begin(), done_.end(),
          [&](const auto& entry) { return entry.first == ticket; });
      if (done != done_.end()) {
        driver::ToolchainOutcome outcome = std::move(done->second);
        done_.erase(done);
        return outcome;
      }
    }
    waitForAnEvent();
  }
}

void ProcessSet::Children::endByInterruption() const {
  if (options_.beforeEnding) options_.beforeEnding();
  ::ExitProcess(kStatusControlCExit);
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
