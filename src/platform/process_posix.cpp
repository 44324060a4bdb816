// The process set's system part on POSIX systems, its first half: children
// started by spawn_posix.cpp with one pipe for both of their output
// streams, and what their pipes hold read. The wait for all of them, their
// exits and the signals are the other half's, wait_posix.cpp. What happens
// next is the Lifecycle's decision; these files report what the system
// says and carry out its actions.
//
// Each child runs in a process group of its own, so that zobal alone decides
// what reaches it. The watched signals (signals_posix.hpp) stay blocked from
// the first start on, except inside the wait and around a write to a
// terminal; so none can come between starting a child and noting it, and
// none reaches a vfork child.

#include "platform/process_posix.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/process_set.hpp"

// Not every C library declares it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace zobal::platform {

void SystemChildDeleter::operator()(SystemChild* child) const noexcept {
  delete child;  // NOLINT(cppcoreguidelines-owning-memory)
}

namespace {

/// Errors of a start that another child's exit may cure: a process limit,
/// or no descriptor left for its pipe.
bool isWantOfResources(int error) {
  return error == EAGAIN || error == EMFILE || error == ENFILE;
}

SpawnResult failedStart(std::string error, int errorNumber = 0) {
  return SpawnResult::failed(std::move(error), isWantOfResources(errorNumber));
}

}  // namespace

const std::optional<std::string>& PosixProcessSystem::State::programFor(
    const std::string& name) {
  if (programName != name || name.empty()) {
    const char* searchPath = std::getenv("PATH");
    program = process::findProgramPosix(
        name, searchPath == nullptr ? "" : searchPath, isStartableProgram);
    programName = name;
  }
  return program;
}

/// The inherited entries point into `environ`, which zobal never changes.
char* const* PosixProcessSystem::State::environmentFor(
    const process::Overrides& variables) {
  if (environmentMade && variables == overrides) return environment.data();
  overrides = variables;
  overridden.clear();
  environment.clear();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!process::isOverridden(*entry, overrides, process::NameCase::exact)) {
      environment.push_back(*entry);
    }
  }
  for (const auto& [name, value] : overrides) {
    overridden.push_back(name);
    overridden.back().append("=").append(value);
  }
  for (std::string& entry : overridden) environment.push_back(entry.data());
  environment.push_back(nullptr);
  environmentMade = true;
  return environment.data();
}

PosixProcessSystem::PosixProcessSystem(process::Lifecycle& life)
    : state_(std::make_unique<State>(life)) {
  // The null device is opened with the set, early in zobal's life (see
  // nullDevice).
  nullDevice();
  state_->watched.reserve(8);
  state_->exits.reserve(8);
}

PosixProcessSystem::~PosixProcessSystem() = default;

std::unique_ptr<ProcessSystem> makeProcessSystem(
    process::Lifecycle& life, const process::ProcessOptions& /*options*/) {
  return std::make_unique<PosixProcessSystem>(life);
}

process::Lifecycle::Options platformLifecycleOptions() { return {}; }

/// Starts one child. Everything it needs is made before the child exists,
/// so that nothing can fail between its start and its record.
SpawnResult PosixProcessSystem::spawn(driver::Ticket /*ticket*/,
                                      const driver::ToolchainCommand& command) {
  const std::optional<std::string>& program =
      state_->programFor(command.arguments.front());
  if (!program) return failedStart(std::string{process::kProgramNotFound});
  if (nullDevice().fd < 0) {
    return failedStart(errorText("/dev/null", nullDevice().error));
  }
  Fd readEnd;
  Fd writeEnd;
  if (const int error = makePipe(readEnd, writeEnd); error != 0) {
    return failedStart(errorText("pipe", error), error);
  }
  // execve takes non-const pointers but changes nothing through them.
  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 1);
  for (const std::string& argument : command.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  char* const* envp = state_->environmentFor(command.environment);
  SystemChildPtr child{
      new SystemChild{}};  // NOLINT(cppcoreguidelines-owning-memory)
  child->program = *program;
  const ChildSetup setup{nullDevice().fd, writeEnd.get(),
                         &state_->signals->caught(),
                         &state_->signals->originalMask()};
  const StartedChild started =
      startChild(child->program.c_str(), argv.data(), envp, setup);
  if (started.error != 0) {
    return failedStart(errorText(child->program.c_str(), started.error),
                       started.error);
  }
  child->pid = started.pid;
  child->pipe = std::move(readEnd);
  SpawnResult result;
  result.child = std::move(child);
  return result;
}

/// Closes a pipe that reached its end or cannot be read, and says so.
void PosixProcessSystem::State::pipeEnded(driver::Ticket ticket,
                                          SystemChild& child) {
  child.pipe.reset();
  life.pipeClosed(ticket);
}

/// Reads what one ready pipe holds. A vfork child that could not run its
/// program says why in the first bytes it writes.
void PosixProcessSystem::State::readFrom(driver::Ticket ticket,
                                         SystemChild& child, Buffer& buffer) {
  const ssize_t n = ::read(child.pipe.get(), buffer.data(), buffer.size());
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    pipeEnded(ticket, child);
    return;
  }
  const std::string_view bytes{buffer.data(), static_cast<std::size_t>(n)};
  if (!child.firstBytesSeen) {
    child.firstBytesSeen = true;
    if (const int error = execFailureIn(bytes); error != 0) {
      life.execFailed(ticket, errorText(child.program.c_str(), error));
    }
  }
  life.pipeData(ticket, bytes);
}

}  // namespace zobal::platform
