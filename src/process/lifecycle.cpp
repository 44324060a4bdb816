/*
 * Tracks children from queue to outcome as bookkeeping alone: the platform reports events, and
 * what must be done to a process comes back as actions for it to carry out. A child goes from
 * queued to running to exited to done, or straight from queued to done when it is not started.
 * Exit, pipe end and job end may come in any order, so each of them runs the same check for
 * completion. A done child keeps its record, and the system part it owns, until its outcome is
 * taken. An interruption stops new starts and the handing out of outcomes; the run then ends
 * through processExit.
 */
#include "process/lifecycle.hpp"

#include <algorithm>
#include <utility>

namespace zobal::process {

Lifecycle::Lifecycle(Options options) : options_(options) {
  // A run holds a few children at once; this is room for them all.
  children_.reserve(8);
  done_.reserve(8);
  actions_.reserve(8);
}

// The pointer holds only until add grows children_ or take erases from it.
Lifecycle::Child* Lifecycle::find(Ticket ticket) {
  for (Child& child : children_) {
    if (child.ticket == ticket) return &child;
  }
  return nullptr;
}

const Lifecycle::Child* Lifecycle::find(Ticket ticket) const {
  for (const Child& child : children_) {
    if (child.ticket == ticket) return &child;
  }
  return nullptr;
}

Lifecycle::Ticket Lifecycle::add(driver::ToolchainCommand command) {
  Child& child = children_.emplace_back();
  child.ticket = nextTicket_++;
  // The caller still gets a ticket after an interruption, but the child is done at once and its
  // command is dropped.
  if (interruption_) {
    child.outcome.startError = "interrupted";
    makeDone(child);
  } else {
    child.command = std::move(command);
  }
  return child.ticket;
}

// Children are appended and erased in order, so this is the oldest queued one. It stays the answer
// until its start is reported.
std::optional<Lifecycle::Ticket> Lifecycle::nextStart() const {
  if (waitingForAnExit_ || interruption_) return std::nullopt;
  for (const Child& child : children_) {
    if (child.state == State::queued) return child.ticket;
  }
  return std::nullopt;
}

bool Lifecycle::startsAtOnce() const {
  return !waitingForAnExit_ && !interruption_ && !nextStart();
}

// The ticket must be of a child still held, since find's result is not checked. Once the child has
// started, its command is empty.
const driver::ToolchainCommand& Lifecycle::commandOf(Ticket ticket) const {
  return find(ticket)->command;
}

void Lifecycle::started(Ticket ticket, bool waitsForJob,
                        platform::SystemChildPtr system,
                        Clock::time_point now) {
  Child* child = find(ticket);
  if (child == nullptr || child->state != State::queued) return;
  child->state = State::running;
  child->pipeOpen = true;
  child->waitsForJob = waitsForJob;
  child->system = std::move(system);
  child->startedAt = now;
  child->command = {};
  child->outcome.started = true;
}

void Lifecycle::startFailed(Ticket ticket, std::string error) {
  Child* child = find(ticket);
  if (child == nullptr || child->state != State::queued) return;
  child->outcome.startError = std::move(error);
  makeDone(*child);
}

void Lifecycle::startRefused(Ticket ticket, std::string error,
                             const driver::ToolchainCommand* command) {
  Child* child = find(ticket);
  if (child == nullptr || child->state != State::queued) return;
  // A retry reads the command from the child, so one held elsewhere is copied in.
  if (command != nullptr && command != &child->command) {
    child->command = *command;
  }
  // Another child's exit frees what the start lacked; with none left to
  // exit, the refusal is the answer.
  if (anyActive()) {
    // The child stays queued and this error is dropped; nextStart gives nothing until an active
    // child is done.
    waitingForAnExit_ = true;
  } else {
    child->outcome.startError = std::move(error);
    makeDone(*child);
  }
}

// Only noted here: makeDone decides by the exit status whether it counts.
void Lifecycle::execFailed(Ticket ticket, std::string error) {
  Child* child = find(ticket);
  if (child != nullptr && isActive(*child)) child->execError = std::move(error);
}

void Lifecycle::exited(Ticket ticket, const Exit& exit, Clock::time_point now) {
  Child* child = find(ticket);
  if (child == nullptr || child->state != State::running) return;
  child->state = State::exited;
  // Bounds the wait for the pipe and the job. With afterExit at 2 s, an exit at 10 s gives 12 s,
  // and timeIs(12 s) already gives up.
  child->deadline = now + options_.afterExit;
  if (!exit.error.empty()) {
    child->outcome.waitError = exit.error;
  } else {
    child->outcome.exitStatus = exit.exitStatus;
    child->outcome.signal = exit.signal;
  }
  finishIfDone(*child);
}

void Lifecycle::pipeData(Ticket ticket, std::string_view bytes) {
  Child* child = find(ticket);
  if (child != nullptr && child->pipeOpen) child->capture.append(bytes);
}

void Lifecycle::pipeClosed(Ticket ticket) {
  Child* child = find(ticket);
  if (child == nullptr || !child->pipeOpen) return;
  child->pipeOpen = false;
  finishIfDone(*child);
}

void Lifecycle::jobEmptied(Ticket ticket) {
  Child* child = find(ticket);
  if (child == nullptr) return;
  child->jobEmpty = true;
  finishIfDone(*child);
}

void Lifecycle::waitFailed(const std::string& error, Clock::time_point now) {
  writerReleased_ = true;
  for (Child& child : children_) {
    if (!isActive(child)) continue;
    const bool running = child.state == State::running;
    if (running) actions_.push_back({Action::Kind::terminate, child.ticket, 0});
    // Pipe and job are given up before exited is called, so that its check finds nothing left to
    // wait for and the child is done within this call.
    giveUpPipe(child);
    child.jobEmpty = true;
    if (running) {
      exited(child.ticket, Exit{0, 0, error}, now);
    } else {
      // This child's exit was already reported, so it keeps its real status and gets no waitError.
      finishIfDone(child);
    }
  }
}

void Lifecycle::interrupted(int passOn, int endWith, Clock::time_point now) {
  interrupt(passOn, endWith, now);
}

void Lifecycle::outputBroken(const BrokenOutput& how, Clock::time_point now) {
  // A `tell` of 0 becomes no signal at all, so running children are terminated instead.
  interrupt(how.tell == 0 ? std::nullopt : std::optional<int>{how.tell},
            how.endWith, now);
}

/// What every interruption does: the first decides how this process ends;
/// each running child is sent `passOn` or, without one (or on a repeat
/// where the platform asks for that), terminated; nothing queued starts.
void Lifecycle::interrupt(std::optional<int> passOn, int endWith,
                          Clock::time_point now) {
  const bool repeat = interruption_.has_value();
  if (!repeat) {
    interruption_ = endWith;
    // Set only where the option is, which lets mayHaveMissed read both unchecked.
    if (options_.missedInterruption) interruptedAt_ = now;
  }
  waitingForAnExit_ = false;
  for (Child& child : children_) {
    if (child.state == State::running) {
      if (!passOn || (repeat && options_.terminateOnRepeat)) {
        actions_.push_back({Action::Kind::terminate, child.ticket, 0});
      } else {
        actions_.push_back({Action::Kind::passOn, child.ticket, *passOn});
      }
    } else if (child.state == State::queued) {
      child.outcome.startError = "interrupted";
      // makeDone appends to done_ and leaves children_ as it is, so the loop may go on.
      makeDone(child);
    }
  }
}

void Lifecycle::stopRequested() {
  for (const Child& child : children_) {
    if (child.state == State::running) {
      actions_.push_back({Action::Kind::stop, child.ticket, 0});
    }
  }
  // The order matters: stopSelf returns only when this process goes on, so the children must be
  // stopped before it and resumed after.
  actions_.push_back({Action::Kind::stopSelf, 0, 0});
  for (const Child& child : children_) {
    if (child.state == State::running) {
      actions_.push_back({Action::Kind::resume, child.ticket, 0});
    }
  }
}

void Lifecycle::timeIs(Clock::time_point now) {
  if (const auto bound = missedInterruptionBound(); bound && *bound <= now) {
    for (const Child& child : children_) {
      if (child.state == State::running && mayHaveMissed(child)) {
        actions_.push_back({Action::Kind::terminate, child.ticket, 0});
      }
    }
    // Cleared so that the terminations are sent once and wakeAt no longer gives a time already
    // past.
    interruptedAt_.reset();
  }
  for (Child& child : children_) {
    if (child.state != State::exited || child.deadline > now) continue;
    giveUpPipe(child);
    child.jobEmpty = true;  // given up on: closing the job ends the rest
    finishIfDone(child);
  }
}

void Lifecycle::forgetChildren() {
  children_.clear();
  done_.clear();
}

// Carry actions out before taking a done child: they name it by ticket, and system() gives null
// once it is erased.
std::optional<Lifecycle::Action> Lifecycle::nextAction() {
  if (nextActionAt_ == actions_.size()) {
    actions_.clear();
    nextActionAt_ = 0;
    return std::nullopt;
  }
  return actions_[nextActionAt_++];
}

// With deadlines at 12 s and 15 s and a missed-interruption bound at 11 s, this gives 11 s;
// nothing means no time limit.
std::optional<Lifecycle::Clock::time_point> Lifecycle::wakeAt() const {
  std::optional<Clock::time_point> nearest;
  for (const Child& child : children_) {
    if (child.state == State::exited &&
        (!nearest || child.deadline < *nearest)) {
      nearest = child.deadline;
    }
  }
  if (const auto bound = missedInterruptionBound();
      bound && (!nearest || *bound < *nearest)) {
    nearest = bound;
  }
  return nearest;
}

platform::SystemChild* Lifecycle::system(Ticket ticket) const {
  const Child* child = find(ticket);
  return child == nullptr ? nullptr : child->system.get();
}

bool Lifecycle::pipeOpen(Ticket ticket) const {
  const Child* child = find(ticket);
  return child != nullptr && child->pipeOpen;
}

bool Lifecycle::awaitingExit(Ticket ticket) const {
  const Child* child = find(ticket);
  return child != nullptr && child->state == State::running;
}

bool Lifecycle::anyActive() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const Child& child) { return isActive(child); });
}

std::optional<std::pair<Lifecycle::Ticket, driver::ToolchainOutcome>>
Lifecycle::takeDone() {
  if (done_.empty() || interruption_) return std::nullopt;
  const Ticket ticket = done_.front();
  done_.erase(done_.begin());
  return std::pair{ticket, take(ticket)};
}

std::optional<driver::ToolchainOutcome> Lifecycle::takeDone(Ticket ticket) {
  if (interruption_) return std::nullopt;
  const auto found = std::find(done_.begin(), done_.end(), ticket);
  if (found == done_.end()) return std::nullopt;
  done_.erase(found);
  return take(ticket);
}

/// A done child's outcome; the child is forgotten, and what the system
/// held of it released.
driver::ToolchainOutcome Lifecycle::take(Ticket ticket) {
  // Not checked against end(): a ticket in done_ has its child in children_, as makeDone adds it
  // from there and forgetChildren clears both.
  const auto child =
      std::find_if(children_.begin(), children_.end(),
                   [ticket](const Child& c) { return c.ticket == ticket; });
  driver::ToolchainOutcome outcome = std::move(child->outcome);
  children_.erase(child);
  return outcome;
}

std::optional<int> Lifecycle::processExit() const {
  if (!interruption_ || anyActive()) return std::nullopt;
  return interruption_;
}

bool Lifecycle::releaseWriter() {
  return std::exchange(writerReleased_, false);
}

/// Moves a child to done, with its output; a program that could not be
/// run after all is a failed start.
void Lifecycle::makeDone(Child& child) {
  // Read before the state changes, as a child that never ran frees nothing for a refused start.
  const bool wasActive = isActive(child);
  child.state = State::done;
  // The exec error counts only with exit status 127 and no signal; a child killed by a signal
  // keeps that as its outcome.
  if (!child.execError.empty() && child.outcome.signal == 0 &&
      child.outcome.exitStatus == 127) {
    child.outcome = driver::ToolchainOutcome{};
    child.outcome.startError = std::move(child.execError);
  } else if (child.outcome.started) {
    child.outcome.output = child.capture.text();
    child.outcome.outputLines = child.capture.lines();
  }
  child.capture = OutputCapture{};
  done_.push_back(child.ticket);
  // What a refused start lacked may be free now: it is tried again, and
  // fails for good if refused with nothing left to wait for.
  if (wasActive) waitingForAnExit_ = false;
}

void Lifecycle::finishIfDone(Child& child) {
  // An early pipe end or emptied job changes nothing here until the exit comes, and a child
  // already done is not added to done_ twice.
  if (child.state == State::exited && !child.pipeOpen &&
      (!child.waitsForJob || child.jobEmpty)) {
    makeDone(child);
  }
}

/// When the children that may have missed the first interruption are
/// terminated, while any such child runs.
std::optional<Lifecycle::Clock::time_point> Lifecycle::missedInterruptionBound()
    const {
  if (!interruptedAt_) return std::nullopt;
  for (const Child& child : children_) {
    if (child.state == State::running && mayHaveMissed(child)) {
      return *interruptedAt_ + *options_.missedInterruption;
    }
  }
  return std::nullopt;
}

bool Lifecycle::mayHaveMissed(const Child& child) const {
  // With the option at 500 ms and the interruption at 10.0 s, a start at 9.8 s reaches 10.3 s and
  // counts; one at 9.5 s reaches just 10.0 s and does not.
  return child.startedAt + *options_.missedInterruption > *interruptedAt_;
}

/// Stops waiting for an open pipe's end: it is taken as closed now, and the
/// platform asked to close it (closePipe).
void Lifecycle::giveUpPipe(Child& child) {
  if (!child.pipeOpen) return;
  // Cleared at once, so pipeData drops what is still read before the action is carried out, and a
  // second call queues nothing.
  child.pipeOpen = false;
  actions_.push_back({Action::Kind::closePipe, child.ticket, 0});
}

}  // namespace zobal::process
