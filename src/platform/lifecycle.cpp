/*
 * Tracks each child from queued through running and ended to done and taken, leaving the system
 * calls to its caller. The caller reports events, which change the state and queue actions for
 * nextAction; nextStart and wakeAt tell it what to start and when to call timeIs. An ended child
 * becomes done only when its pipe and, where it waits for one, its job are finished or given up
 * on. An interruption fails the queue, holds back results and lets ending give the exit status
 * once nothing is active.
 */
#include "platform/lifecycle.hpp"

#include <algorithm>

namespace zobal::platform {

// A ticket is an index into children_, so entries stay there even after they are taken.
Lifecycle::Ticket Lifecycle::add() {
  const Ticket ticket = children_.size();
  children_.emplace_back();
  if (interruption_) {
    at(ticket).outcome.startError = "interrupted";
    makeDone(ticket);
  } else {
    queue_.push_back(ticket);
  }
  return ticket;
}

// Only looks: the ticket stays in front until its start is reported, so a second call gives the
// same one.
std::optional<Lifecycle::Ticket> Lifecycle::nextStart() const {
  if (queue_.empty() || waitingForAnEnd_ || interruption_) return std::nullopt;
  return queue_.front();
}

void Lifecycle::started(Ticket ticket, bool waitsForJob) {
  Child& child = at(ticket);
  // An interruption may have failed the child already; its ticket is then out of the queue, and
  // erasing end() would be undefined.
  if (child.state != State::queued) return;
  queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
  child.state = State::running;
  child.pipeOpen = true;
  child.waitsForJob = waitsForJob;
  child.outcome.started = true;
  active_.push_back(ticket);
}

void Lifecycle::startFailed(Ticket ticket, std::string error) {
  Child& child = at(ticket);
  if (child.state != State::queued) return;
  queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
  child.outcome.startError = std::move(error);
  makeDone(ticket);
}

void Lifecycle::startRefused(Ticket ticket, std::string error) {
  if (at(ticket).state != State::queued) return;
  // Another child's end frees what the start lacked; with none left to
  // end, the refusal is the answer.
  if (active_.empty()) {
    startFailed(ticket, std::move(error));
  } else {
    // The ticket keeps its place in front; nextStart offers it again once makeDone has retired an
    // active child.
    waitingForAnEnd_ = true;
  }
}

void Lifecycle::ended(Ticket ticket, End end, Clock::time_point now) {
  Child& child = at(ticket);
  if (child.state != State::running) return;
  child.state = State::ended;
  // A process left behind can hold the pipe open, so the wait is bounded: with afterExit at 2 s,
  // an end at 10 s is given up on at 12 s.
  child.deadline = now + options_.afterExit;
  if (!end.error.empty()) {
    child.outcome.exitStatus = -1;
    child.capture.append(end.error + "\n");
  } else {
    child.outcome.exitStatus = end.exitStatus;
    child.outcome.signal = end.signal;
  }
  finishIfDone(ticket);
}

void Lifecycle::pipeData(Ticket ticket, std::string_view bytes) {
  Child& child = at(ticket);
  if (child.pipeOpen) child.capture.append(bytes);
}

void Lifecycle::pipeEnded(Ticket ticket) {
  Child& child = at(ticket);
  if (!child.pipeOpen) return;
  child.pipeOpen = false;
  finishIfDone(ticket);
}

void Lifecycle::jobEmptied(Ticket ticket) {
  // This may come before the end is reported; the flag is kept, and ended() then finishes the
  // child.
  Child& child = at(ticket);
  child.jobEmpty = true;
  finishIfDone(ticket);
}

void Lifecycle::interrupted(int passOn, int endWith) {
  ++interruptions_;
  const bool repeat = interruption_.has_value();
  // The first interruption fixes the status: 130 and then 143 still ends with 130.
  if (!interruption_) interruption_ = endWith;
  for (const Ticket ticket : active_) {
    if (at(ticket).state != State::running) continue;
    if (repeat && options_.terminateOnRepeat) {
      actions_.push_back({Action::Kind::terminate, ticket, 0});
    } else {
      actions_.push_back({Action::Kind::passOn, ticket, passOn});
    }
  }
  failQueued("interrupted");
}

// The order matters, as the resumes must wait until this process is continued: with 0 and 2
// running it is stop 0, stop 2, stopSelf, resume 0, resume 2.
void Lifecycle::stopRequested() {
  std::vector<Ticket> running;
  for (const Ticket ticket : active_) {
    if (at(ticket).state == State::running) running.push_back(ticket);
  }
  for (const Ticket ticket : running) {
    actions_.push_back({Action::Kind::stop, ticket, 0});
  }
  actions_.push_back({Action::Kind::stopSelf, 0, 0});
  for (const Ticket ticket : running) {
    actions_.push_back({Action::Kind::resume, ticket, 0});
  }
}

void Lifecycle::timeIs(Clock::time_point now) {
  // Copied: finishing a child changes active_.
  const std::vector<Ticket> active = active_;
  for (const Ticket ticket : active) {
    Child& child = at(ticket);
    // A deadline equal to now has passed, so waking exactly at wakeAt() makes progress.
    if (child.state != State::ended || child.deadline > now) continue;
    if (child.pipeOpen) {
      child.pipeOpen = false;
      actions_.push_back({Action::Kind::closePipe, ticket, 0});
    }
    child.jobEmpty = true;  // given up on: closing the job ends the rest
    finishIfDone(ticket);
  }
}

std::optional<Lifecycle::Action> Lifecycle::nextAction() {
  if (actions_.empty()) return std::nullopt;
  const Action action = actions_.front();
  actions_.pop_front();
  return action;
}

std::optional<Lifecycle::Clock::time_point> Lifecycle::wakeAt() const {
  std::optional<Clock::time_point> nearest;
  for (const Ticket ticket : active_) {
    const Child& child = at(ticket);
    if (child.state == State::ended && (!nearest || child.deadline < *nearest)) {
      nearest = child.deadline;
    }
  }
  return nearest;
}

bool Lifecycle::reading(Ticket ticket) const {
  return ticket < children_.size() && at(ticket).pipeOpen;
}

bool Lifecycle::awaitingEnd(Ticket ticket) const {
  return ticket < children_.size() && at(ticket).state == State::running;
}

bool Lifecycle::anyActive() const { return !active_.empty(); }

std::optional<std::pair<Lifecycle::Ticket, driver::ToolchainOutcome>>
Lifecycle::takeDone() {
  if (done_.empty() || interruption_) return std::nullopt;
  const Ticket ticket = done_.front();
  done_.pop_front();
  Child& child = at(ticket);
  child.state = State::taken;
  return std::pair{ticket, std::move(child.outcome)};
}

// The result is empty alike for a child not done yet, for one already taken and after an
// interruption.
std::optional<driver::ToolchainOutcome> Lifecycle::takeDone(Ticket ticket) {
  if (interruption_) return std::nullopt;
  const auto found = std::find(done_.begin(), done_.end(), ticket);
  if (found == done_.end()) return std::nullopt;
  done_.erase(found);
  Child& child = at(ticket);
  child.state = State::taken;
  return std::move(child.outcome);
}

std::optional<int> Lifecycle::ending() const {
  if (!interruption_ || !active_.empty()) return std::nullopt;
  return interruption_;
}

/// Moves a child to done, with its output; its capture's memory goes.
void Lifecycle::makeDone(Ticket ticket) {
  Child& child = at(ticket);
  // Read before the state changes: a child that failed from the queue was never in active_, so
  // there is nothing to erase there.
  const bool wasActive =
      child.state == State::running || child.state == State::ended;
  child.state = State::done;
  if (child.outcome.started) {
    child.outcome.output = child.capture.text();
    child.outcome.outputLines = child.capture.lines();
  }
  child.capture = OutputCapture{};
  done_.push_back(ticket);
  if (wasActive) {
    active_.erase(std::find(active_.begin(), active_.end(), ticket));
    // What a refused start lacked may be free now: it is tried again, and
    // fails for good if refused with nothing left to wait for.
    waitingForAnEnd_ = false;
  }
}

void Lifecycle::finishIfDone(Ticket ticket) {
  const Child& child = at(ticket);
  // End, pipe and job may finish in any order; whichever comes last passes this test.
  if (child.state == State::ended && !child.pipeOpen &&
      (!child.waitsForJob || child.jobEmpty)) {
    makeDone(ticket);
  }
}

void Lifecycle::failQueued(const std::string& error) {
  waitingForAnEnd_ = false;
  while (!queue_.empty()) {
    const Ticket ticket = queue_.front();
    queue_.pop_front();
    at(ticket).outcome.startError = error;
    makeDone(ticket);
  }
}

}  // namespace zobal::platform
