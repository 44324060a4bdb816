// What the process set is on every platform: the children's records and
// decisions (the Lifecycle), and the loop that hands what the platform's
// ProcessSystem reports to them and carries out what they decide.

#include "process/process_set.hpp"

#include "platform/system.hpp"

namespace zobal::process {

ProcessSet::ProcessSet(ProcessOptions options)
    : ProcessSet(std::move(options), platform::platformLifecycleOptions(),
                 platform::makeProcessSystem) {}

ProcessSet::ProcessSet(ProcessOptions options, Lifecycle::Options rules,
                       const MakeSystem& makeSystem)
    : options_(std::move(options)),
      life_(rules),
      system_(makeSystem(life_, options_)) {}

// The children's records hold what the system part serves (on Windows a
// wait that posts to its port): they go first.
ProcessSet::~ProcessSet() { life_.forgetChildren(); }

driver::Ticket ProcessSet::start(const driver::ToolchainCommand& command) {
  system_->watchInterruptions();
  // A command that may start now is started from the caller's copy; only a
  // queued one is kept.
  const bool now = life_.startsAtOnce();
  const driver::Ticket ticket = now ? life_.add() : life_.add(command);
  if (now) startQueued(command);
  followLifecycle();
  return ticket;
}

/// Starts what may start, carries out what the lifecycle asks, and ends
/// this process once an interruption has let every child finish.
void ProcessSet::followLifecycle() {
  while (true) {
    if (const std::optional<Lifecycle::Action> action = life_.nextAction()) {
      system_->carryOut(*action);
    } else if (const std::optional<driver::Ticket> next = life_.nextStart()) {
      startQueued(life_.commandOf(*next));
    } else {
      break;
    }
  }
  if (const std::optional<int> status = life_.processExit()) {
    if (options_.beforeExiting) options_.beforeExiting();
    system_->exitProcess(*status);
  }
}

/// Starts the next queued child, running `command`.
void ProcessSet::startQueued(const driver::ToolchainCommand& command) {
  const driver::Ticket ticket = *life_.nextStart();
  if (command.arguments.empty()) {
    life_.startFailed(ticket, "no program given");
    return;
  }
  platform::SpawnResult result = system_->spawn(ticket, command);
  if (result.error.empty()) {
    life_.started(ticket, result.waitsForJob, std::move(result.child),
                  system_->now());
    if (result.pipeUnreadable) life_.pipeClosed(ticket);
  } else if (result.refused) {
    life_.startRefused(ticket, std::move(result.error), &command);
  } else {
    life_.startFailed(ticket, std::move(result.error));
  }
}

std::pair<driver::Ticket, driver::ToolchainOutcome> ProcessSet::wait() {
  while (true) {
    followLifecycle();
    if (auto done = life_.takeDone()) return std::move(*done);
    system_->waitOnce(-1);
  }
}

driver::ToolchainOutcome ProcessSet::run(
    const driver::ToolchainCommand& command) {
  const driver::Ticket ticket = start(command);
  while (true) {
    followLifecycle();
    if (auto done = life_.takeDone(ticket)) return std::move(*done);
    system_->waitOnce(-1);
  }
}

void ProcessSet::awaitWritable(int descriptor) {
  system_->watchInterruptions();
  do {
    followLifecycle();
  } while (!system_->waitOnce(descriptor) && !life_.releaseWriter());
}

void ProcessSet::outputBroken() {
  const std::optional<Lifecycle::BrokenOutput> ending =
      system_->brokenOutputEnding();
  if (!ending) return;
  system_->watchInterruptions();
  life_.outputBroken(*ending, system_->now());
  waitForTheEnd();
}

void ProcessSet::handleInterruptions() {
  system_->noteInterruptions();
  followLifecycle();
  if (life_.interruptedYet()) waitForTheEnd();
}

/// After an interruption: waits for every child to be done, when
/// followLifecycle ends this process.
void ProcessSet::waitForTheEnd() {
  while (true) {
    followLifecycle();
    system_->waitOnce(-1);
  }
}

bool ProcessSet::openToInterruptions() {
  return system_->openToInterruptions();
}

bool ProcessSet::closeToInterruptions() {
  return system_->closeToInterruptions();
}

bool ProcessSet::interruptionCame() const {
  return system_->interruptionCame();
}

void ProcessSet::finish() {
  system_->finish();
  if (life_.interruptedYet()) waitForTheEnd();
}

driver::ToolchainOutcome runCommand(const driver::ToolchainCommand& command) {
  ProcessSet set;
  return set.run(command);
}

}  // namespace zobal::process
