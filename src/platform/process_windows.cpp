// The process set's system part on Windows: children started with
// CreateProcessW, each with one pipe for both of its output streams, read
// overlapped, and a kill-on-close job of its own, and one wait for all of
// them. What happens next is the Lifecycle's decision; this file reports
// what the system says and carries out its actions.
//
// Everything the wait takes arrives on one I/O completion port, in the
// order it happened, so that no source can hide another: the end of every
// pipe read, the exit of every child (posted by a wait of the thread pool
// on its process handle), every job's emptying
// (JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO, which Windows does not promise to
// deliver: a lost one costs the deadline, never the child's exit), and a
// Ctrl+C or Ctrl+Break (posted by the console's handler, on a thread of its
// own). It waits once, with GetQueuedCompletionStatusEx, until the
// Lifecycle's nearest deadline.
//
// Each child is started by spawn_windows.cpp, suspended inside its job, and
// let run once its exit is watched.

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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host_windows.hpp"
#include "platform/pipe_windows.hpp"
#include "platform/spawn_windows.hpp"
#include "platform/system.hpp"
#include "process/process_set.hpp"
#include "process/search_path.hpp"
#include "text/error_kinds.hpp"

namespace zobal::platform {

namespace {

// ---- The port's packets -------------------------------------------------

/// What a packet is about: its key's low two bits; the rest is the ticket.
enum class Packet : ULONG_PTR { interruption = 0, pipe = 1, job = 2, exit = 3 };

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
bool runOver = false;

/// On Ctrl+C and Ctrl+Break the running children get the same event, as
/// they share the console; the set's wait is woken to note it, and a write
/// to a standard stream under way is broken into. Before a set has started
/// a child, zobal ends at once; once the run is over, the event is
/// ignored. Any other event (the console closed, log-off, shut-down) takes
/// the default way, ending zobal, and the children's jobs end the children
/// with it.
BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  ::AcquireSRWLockExclusive(&consoleLock);
  ++interruptions;
  const HANDLE port = interruptionPort;
  const bool over = runOver;
  if (port != nullptr) {
    ::PostQueuedCompletionStatus(port, 0, keyOf(Packet::interruption, 0),
                                 nullptr);
  }
  ::ReleaseSRWLockExclusive(&consoleLock);
  if (port == nullptr && !over) ::ExitProcess(kStatusControlCExit);
  breakConsoleWrite();
  return TRUE;
}

unsigned long interruptionsSoFar() {
  ::AcquireSRWLockShared(&consoleLock);
  const unsigned long count = interruptions;
  ::ReleaseSRWLockShared(&consoleLock);
  return count;
}

/// Posts a child's exit to the port: a wait of the thread pool on its
/// process handle. It must outlive the wait, which its destructor ends.
class ExitWatch {
 public:
  ExitWatch(HANDLE port, ULONG_PTR key) : port_(port), key_(key) {}
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch() {
    // Waits for a callback under way; a packet it posted is stale.
    if (wait_ != nullptr) ::UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
  }

  /// Watches `process`; false, with GetLastError set, if it cannot.
  bool watch(HANDLE process) {
    return ::RegisterWaitForSingleObject(&wait_, process, onExit, this,
                                         INFINITE, WT_EXECUTEONLYONCE) != 0;
  }

 private:
  static VOID CALLBACK onExit(PVOID context, BOOLEAN /*timedOut*/) {
    const auto* watch = static_cast<const ExitWatch*>(context);
    ::PostQueuedCompletionStatus(watch->port_, 0, watch->key_, nullptr);
  }

  HANDLE port_;
  ULONG_PTR key_;
  HANDLE wait_ = nullptr;
};

SpawnResult failedStart(std::string error, DWORD code = 0) {
  return SpawnResult::failed(std::move(error),
                             text::isWindowsStartRefused(code));
}

}  // namespace

/// What zobal holds of one child. Destroyed in the reverse order: the exit
/// watch ends, a pending read is cancelled and awaited, the pipe closes,
/// the job closes (ending whatever is still in it), then the process
/// handle.
struct SystemChild {
  Handle process;
  Handle job;   // invalid without one
  Handle pipe;  // zobal's end, open while pipeOpen says so
  std::unique_ptr<PipeReader> reader;
  std::unique_ptr<ExitWatch> exitWatch;

  /// Closes zobal's end of the pipe: a pending read is cancelled and
  /// awaited, then the handle closes. Tells the lifecycle nothing.
  void closeReadEnd() {
    reader.reset();
    pipe.reset();
  }
};

void SystemChildDeleter::operator()(SystemChild* child) const noexcept {
  delete child;  // NOLINT(cppcoreguidelines-owning-memory)
}

/// The process set's system part on Windows (see ProcessSystem).
class WindowsProcessSystem final : public ProcessSystem {
 public:
  WindowsProcessSystem(process::Lifecycle& life,
                       const process::ProcessOptions& options);
  ~WindowsProcessSystem() override;
  WindowsProcessSystem(const WindowsProcessSystem&) = delete;
  WindowsProcessSystem& operator=(const WindowsProcessSystem&) = delete;
  WindowsProcessSystem(WindowsProcessSystem&&) = delete;
  WindowsProcessSystem& operator=(WindowsProcessSystem&&) = delete;

  void watchInterruptions() override;
  void noteInterruptions() override;
  bool openToInterruptions() override;
  bool closeToInterruptions() override;
  bool interruptionCame() const override;
  void finish() override;
  SpawnResult spawn(driver::Ticket ticket,
                    const driver::ToolchainCommand& command) override;
  void carryOut(const process::Lifecycle::Action& action) override;
  bool waitOnce(int writable) override;
  std::optional<process::Lifecycle::BrokenOutput> brokenOutputEnding()
      const override;
  [[noreturn]] void exitProcess(int status) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct WindowsProcessSystem::State {
  State(process::Lifecycle& lifecycle,
        const process::ProcessOptions& processOptions)
      : life(lifecycle),
        options(processOptions),
        port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)) {
    if (!port.valid()) portError = ::GetLastError();
  }

  process::Lifecycle& life;
  const process::ProcessOptions& options;
  Handle port;
  DWORD portError = 0;
  // From the first start on, the console's Ctrl+C comes to this set.
  bool takesInterruptions = false;
  unsigned long interruptionsSeen = 0;

  void noteInterruptions();
  void onPacket(const OVERLAPPED_ENTRY& packet,
                process::Lifecycle::Clock::time_point now);
  void onPipeRead(driver::Ticket ticket, SystemChild& child,
                  const OVERLAPPED_ENTRY& packet);
  void noteExit(driver::Ticket ticket, SystemChild& child,
                process::Lifecycle::Clock::time_point now);
};

WindowsProcessSystem::WindowsProcessSystem(
    process::Lifecycle& life, const process::ProcessOptions& options)
    : state_(std::make_unique<State>(life, options)) {}

std::unique_ptr<ProcessSystem> makeProcessSystem(
    process::Lifecycle& life, const process::ProcessOptions& options) {
  return std::make_unique<WindowsProcessSystem>(life, options);
}

namespace {

/// Lets the port go, under the lock the handler posts under; `over`: the
/// run is over, and the handler ignores what comes.
void releasePort(const Handle& port, bool over) {
  ::AcquireSRWLockExclusive(&consoleLock);
  if (interruptionPort == port.get()) interruptionPort = nullptr;
  runOver = runOver || over;
  ::ReleaseSRWLockExclusive(&consoleLock);
}

}  // namespace

// A Ctrl+C from here on ends this process in the handler.
WindowsProcessSystem::~WindowsProcessSystem() {
  if (state_->takesInterruptions) releasePort(state_->port, false);
}

void WindowsProcessSystem::finish() {
  State& s = *state_;
  if (!s.takesInterruptions) return;
  // One that came before is counted, as during the run.
  releasePort(s.port, true);
  s.noteInterruptions();
  s.takesInterruptions = false;
}

bool WindowsProcessSystem::interruptionCame() const {
  return state_->takesInterruptions &&
         interruptionsSoFar() != state_->interruptionsSeen;
}

process::Lifecycle::Options platformLifecycleOptions() {
  process::Lifecycle::Options options;
  // A second Ctrl+C ends every child's job: a child that ignores the event
  // would keep zobal for ever. A child resumed just before a Ctrl+C may not
  // have joined the console in time to hear it.
  options.terminateOnRepeat = true;
  options.missedInterruption = std::chrono::milliseconds{2000};
  return options;
}

/// Turns the Ctrl+C and Ctrl+Break that came since the last look into the
/// lifecycle's events. The children had the event from the console, so
/// nothing is passed on.
void WindowsProcessSystem::State::noteInterruptions() {
  const unsigned long count = interruptionsSoFar();
  for (; interruptionsSeen != count; ++interruptionsSeen) {
    life.interrupted(0, static_cast<int>(kStatusControlCExit),
                     process::Lifecycle::Clock::now());
  }
}

void WindowsProcessSystem::watchInterruptions() {
  State& s = *state_;
  if (!s.takesInterruptions && s.port.valid()) {
    // Installed with the first child: before it the default handling,
    // ending zobal, is right.
    static const bool installed =
        ::SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
    static_cast<void>(installed);
    ::AcquireSRWLockExclusive(&consoleLock);
    interruptionPort = s.port.get();
    s.interruptionsSeen = interruptions;
    ::ReleaseSRWLockExclusive(&consoleLock);
    s.takesInterruptions = true;
  }
  s.noteInterruptions();
}

void WindowsProcessSystem::noteInterruptions() {
  if (state_->takesInterruptions) state_->noteInterruptions();
}

// A Ctrl+C comes on a thread of its own, which breaks into the host's write
// itself (breakConsoleWrite).
bool WindowsProcessSystem::openToInterruptions() { return false; }
bool WindowsProcessSystem::closeToInterruptions() { return false; }

/// Starts one child, suspended, in its job, watched for its exit, and lets
/// it run.
SpawnResult WindowsProcessSystem::spawn(
    driver::Ticket ticket, const driver::ToolchainCommand& command) {
  State& s = *state_;
  if (!s.port.valid()) {
    return failedStart(errorText("CreateIoCompletionPort", s.portError));
  }
  // CreateProcessW would look in zobal's own folder and the current folder
  // first, and would hand a .bat to cmd.exe; the lookup is done here instead.
  const std::optional<std::string> program = process::findProgramWindows(
      command.arguments.front(), environmentVariable(L"PATH"),
      environmentVariable(L"PATHEXT"), isStartableProgram);
  if (!program) return failedStart(std::string{process::kProgramNotFound});
  ChildHandles h;
  if (std::string error =
          makeHandles(h, s.port.get(), keyOf(Packet::job, ticket), s.options);
      !error.empty()) {
    return failedStart(std::move(error), h.errorCode);
  }
  PROCESS_INFORMATION process{};
  if (const DWORD error = createSuspended(h, *program, command, process)) {
    return failedStart(errorText(*program, error), error);
  }
  SystemChildPtr child{
      new SystemChild{}};  // NOLINT(cppcoreguidelines-owning-memory)
  child->process = Handle{process.hProcess};
  const Handle thread{process.hThread};
  placeInJob(h, child->process.get());
  child->job = std::move(h.job);
  child->exitWatch =
      std::make_unique<ExitWatch>(s.port.get(), keyOf(Packet::exit, ticket));
  if (!child->exitWatch->watch(child->process.get()) ||
      ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(child->process.get(), 1);
    return failedStart(errorText("starting the child", error));
  }
  child->pipe = std::move(h.readEnd);
  child->reader = std::make_unique<PipeReader>(child->pipe.get(), s.port.get(),
                                               keyOf(Packet::pipe, ticket));
  SpawnResult result;
  // A pipe that cannot be read is closed at once (see SpawnResult).
  if (!s.options.pipeReads || !child->reader->valid() ||
      !child->reader->start()) {
    child->closeReadEnd();
    result.pipeUnreadable = true;
  }
  result.waitsForJob = child->job.valid();
  result.child = std::move(child);
  return result;
}

void WindowsProcessSystem::carryOut(const process::Lifecycle::Action& action) {
  using Kind = process::Lifecycle::Action::Kind;
  SystemChild* child = state_->life.system(action.ticket);
  if (child == nullptr) return;
  switch (action.kind) {
    case Kind::passOn:
      // The console has passed the Ctrl+C on: an interruption here is only
      // that, and a broken output terminates (brokenOutputEnding).
      break;
    case Kind::terminate:
      // The child and everything it started, with the status of Ctrl+C.
      if (child->job.valid()) {
        ::TerminateJobObject(child->job.get(), kStatusControlCExit);
      } else {
        ::TerminateProcess(child->process.get(), kStatusControlCExit);
      }
      break;
    case Kind::closePipe:
      child->closeReadEnd();
      break;
    case Kind::stop:  // no job control on Windows
    case Kind::stopSelf:
    case Kind::resume:
      break;
  }
}

/// How a child exited, once its process handle has said so.
void WindowsProcessSystem::State::noteExit(
    driver::Ticket ticket, SystemChild& child,
    process::Lifecycle::Clock::time_point now) {
  if (!life.awaitingExit(ticket)) return;
  process::Lifecycle::Exit exit;
  DWORD exitCode = 0;
  if (!::GetExitCodeProcess(child.process.get(), &exitCode)) {
    exit.error = errorText("GetExitCodeProcess", ::GetLastError());
  } else {
    exit.exitStatus = static_cast<int>(exitCode);
  }
  life.exited(ticket, exit, now);
}

void WindowsProcessSystem::State::onPipeRead(driver::Ticket ticket,
                                             SystemChild& child,
                                             const OVERLAPPED_ENTRY& packet) {
  if (!child.reader || packet.lpOverlapped != child.reader->overlapped()) {
    return;  // a read already cancelled
  }
  if (const std::optional<std::string_view> bytes = child.reader->finish()) {
    life.pipeData(ticket, *bytes);
    if (child.reader->start()) return;
  }
  child.closeReadEnd();
  life.pipeClosed(ticket);
}

/// Turns one packet into the lifecycle's events. A packet for a child
/// already answered is stale.
void WindowsProcessSystem::State::onPacket(
    const OVERLAPPED_ENTRY& packet, process::Lifecycle::Clock::time_point now) {
  const auto kind = static_cast<Packet>(packet.lpCompletionKey & 3);
  if (kind == Packet::interruption) return;  // counted; taken after the wait
  const auto ticket = static_cast<driver::Ticket>(packet.lpCompletionKey >> 2);
  SystemChild* child = life.system(ticket);
  if (child == nullptr) return;
  switch (kind) {
    case Packet::pipe:
      onPipeRead(ticket, *child, packet);
      return;
    case Packet::job:
      // A job's message is its number of bytes; only its emptying counts.
      if (packet.dwNumberOfBytesTransferred ==
          JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
        life.jobEmptied(ticket);
      }
      return;
    case Packet::exit:
      noteExit(ticket, *child, now);
      return;
    case Packet::interruption:
      return;
  }
}

bool WindowsProcessSystem::waitOnce(int /*writable*/) {
  State& s = *state_;
  DWORD timeout = INFINITE;
  if (const std::optional<process::Lifecycle::Clock::time_point> nearest =
          s.life.wakeAt()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *nearest - process::Lifecycle::Clock::now());
    timeout = static_cast<DWORD>(std::max<long long>(left.count(), 0));
  }
  std::array<OVERLAPPED_ENTRY, 16> packets;  // left unset: only those filled
  ULONG count = 0;
  if (!::GetQueuedCompletionStatusEx(s.port.get(), packets.data(),
                                     static_cast<ULONG>(packets.size()), &count,
                                     timeout, FALSE)) {
    count = 0;
    if (const DWORD error = ::GetLastError(); error != WAIT_TIMEOUT) {
      s.life.waitFailed(errorText("GetQueuedCompletionStatusEx", error),
                        process::Lifecycle::Clock::now());
    }
  }
  const auto now = process::Lifecycle::Clock::now();
  for (ULONG i = 0; i < count; ++i) s.onPacket(packets[i], now);
  s.noteInterruptions();
  if (s.life.wakeAt()) s.life.timeIs(now);
  return false;
}

std::optional<process::Lifecycle::BrokenOutput>
WindowsProcessSystem::brokenOutputEnding() const {
  // No signal would tell a child: every build is terminated, and the run
  // fails with status 1.
  return process::Lifecycle::BrokenOutput{0, 1};
}

void WindowsProcessSystem::exitProcess(int status) {
  ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace zobal::platform
