// The process runner's decisions, without a process: fixed event orders
// for each rule, then many orders drawn from a fixed seed with the
// invariants checked after every step.
#include "process/lifecycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zobal::platform {
namespace {

using Action = Lifecycle::Action;
using Kind = Lifecycle::Action::Kind;
using Clock = Lifecycle::Clock;
using std::chrono::milliseconds;

const Clock::time_point t0{};

std::vector<Action> drain(Lifecycle& life) {
  std::vector<Action> actions;
  while (const std::optional<Action> action = life.nextAction()) {
    actions.push_back(*action);
  }
  return actions;
}

/// Adds and starts one child.
driver::Ticket startOne(Lifecycle& life, bool waitsForJob = false) {
  const driver::Ticket ticket = life.add();
  EXPECT_EQ(life.nextStart(), ticket);
  life.started(ticket, waitsForJob);
  return ticket;
}

TEST(Lifecycle, AChildIsDoneOnceBothItsEndAndItsPipesEndAreSeen) {
  struct Row {
    const char* name;
    bool pipeFirst;
  };
  for (const Row row :
       {Row{"pipe, then end", true}, Row{"end, then pipe", false}}) {
    SCOPED_TRACE(row.name);
    Lifecycle life;
    const driver::Ticket ticket = startOne(life);
    life.pipeData(ticket, "out\n");
    if (row.pipeFirst) life.pipeClosed(ticket);
    EXPECT_FALSE(life.takeDone());
    life.exited(ticket, {3, 0, {}}, t0);
    if (!row.pipeFirst) {
      EXPECT_FALSE(life.takeDone());
      EXPECT_EQ(life.wakeAt(), t0 + kAfterExit);
      life.pipeClosed(ticket);
    }
    const auto done = life.takeDone();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->first, ticket);
    EXPECT_TRUE(done->second.started);
    EXPECT_EQ(done->second.exitStatus, 3);
    EXPECT_EQ(done->second.output, "out\n");
    EXPECT_EQ(done->second.outputLines, 1U);
    EXPECT_FALSE(life.anyActive());
    EXPECT_TRUE(drain(life).empty());
  }
}

TEST(Lifecycle, APipeHeldPastTheDeadlineIsClosedAndAJobGivenUpOn) {
  for (const bool job : {false, true}) {
    SCOPED_TRACE(job ? "with a job" : "without a job");
    Lifecycle life;
    const driver::Ticket ticket = startOne(life, job);
    life.exited(ticket, {0, 0, {}}, t0);
    life.timeIs(t0 + kAfterExit - milliseconds{1});
    EXPECT_FALSE(life.takeDone());
    EXPECT_TRUE(drain(life).empty());
    life.timeIs(t0 + kAfterExit);
    EXPECT_EQ(drain(life), (std::vector<Action>{{Kind::closePipe, ticket, 0}}));
    EXPECT_TRUE(life.takeDone());
    EXPECT_FALSE(life.wakeAt());
  }
  // A job that empties in time ends the wait at once.
  Lifecycle life;
  const driver::Ticket ticket = startOne(life, true);
  life.pipeClosed(ticket);
  life.exited(ticket, {0, 0, {}}, t0);
  EXPECT_FALSE(life.takeDone());
  life.jobEmptied(ticket);
  EXPECT_TRUE(life.takeDone());
}

TEST(Lifecycle, AWaitThatFailedIsAFailureThatSaysWhy) {
  Lifecycle life;
  const driver::Ticket ticket = startOne(life);
  life.pipeData(ticket, "partial");
  life.pipeClosed(ticket);
  life.exited(ticket, {0, 0, "waitpid: No child processes"}, t0);
  const auto done = life.takeDone();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->second.exitStatus, -1);
  EXPECT_EQ(done->second.output, "partialwaitpid: No child processes\n");
}

TEST(Lifecycle, ARefusedStartWaitsForAnotherChildsEndAndFailsWithNoneLeft) {
  Lifecycle life;
  const driver::Ticket first = startOne(life);
  const driver::Ticket second = life.add();
  const driver::Ticket third = life.add();
  EXPECT_EQ(life.nextStart(), second);
  life.startRefused(second, "go: Resource temporarily unavailable");
  // Nothing starts, the refused one nor the one behind it, until an end.
  EXPECT_FALSE(life.nextStart());
  EXPECT_FALSE(life.takeDone());
  life.pipeClosed(first);
  life.exited(first, {0, 0, {}}, t0);
  EXPECT_EQ(life.takeDone()->first, first);
  EXPECT_EQ(life.nextStart(), second);
  // Refused again with nothing left running: that is its outcome.
  life.startRefused(second, "go: Resource temporarily unavailable");
  const auto failed = life.takeDone();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->first, second);
  EXPECT_FALSE(failed->second.started);
  EXPECT_EQ(failed->second.startError, "go: Resource temporarily unavailable");
  EXPECT_EQ(life.nextStart(), third);
}

TEST(Lifecycle, AnInterruptionReachesEveryRunningChildAndStartsNothingMore) {
  for (const bool terminateOnRepeat : {false, true}) {
    SCOPED_TRACE(terminateOnRepeat ? "a second one terminates"
                                   : "each passed on");
    Lifecycle life{{kAfterExit, terminateOnRepeat, std::nullopt}};
    const driver::Ticket a = startOne(life);
    const driver::Ticket b = startOne(life);
    const driver::Ticket ended = startOne(life);
    life.exited(ended, {0, 0, {}}, t0);  // its pipe still open
    const driver::Ticket queued = life.add();
    life.interrupted(2);
    EXPECT_EQ(drain(life), (std::vector<Action>{{Kind::passOn, a, 2},
                                                {Kind::passOn, b, 2}}));
    EXPECT_FALSE(life.nextStart());
    EXPECT_FALSE(life.takeDone());  // no outcome is answered any more
    EXPECT_FALSE(life.takeDone(queued));
    life.interrupted(15);
    const Kind repeat = terminateOnRepeat ? Kind::terminate : Kind::passOn;
    const int signal = terminateOnRepeat ? 0 : 15;
    EXPECT_EQ(drain(life),
              (std::vector<Action>{{repeat, a, signal}, {repeat, b, signal}}));
    // A command begun now is done at once, and never started.
    const driver::Ticket late = life.add();
    EXPECT_FALSE(life.nextStart());
    EXPECT_FALSE(life.awaitingExit(late));
    for (const driver::Ticket ticket : {a, b}) {
      life.pipeClosed(ticket);
      EXPECT_FALSE(life.processExit());
      life.exited(ticket, {0, 2, {}}, t0);
    }
    EXPECT_FALSE(life.processExit());  // `ended` still holds its pipe
    life.timeIs(t0 + kAfterExit);
    EXPECT_EQ(life.processExit(), 2);  // by the first
  }
}

TEST(Lifecycle, ABrokenOutputPassesOneSignalOnAndEndsByAnother) {
  Lifecycle life;
  const driver::Ticket ticket = startOne(life);
  life.interrupted(15, 13);
  EXPECT_EQ(drain(life), (std::vector<Action>{{Kind::passOn, ticket, 15}}));
  life.pipeClosed(ticket);
  life.exited(ticket, {0, 15, {}}, t0);
  EXPECT_EQ(life.processExit(), 13);
}

TEST(Lifecycle, AStopRequestStopsTheRunningChildrenWithThisProcess) {
  Lifecycle life;
  const driver::Ticket a = startOne(life);
  const driver::Ticket ended = startOne(life);
  life.exited(ended, {0, 0, {}}, t0);
  const driver::Ticket b = startOne(life);
  life.stopRequested();
  EXPECT_EQ(drain(life), (std::vector<Action>{{Kind::stop, a, 0},
                                              {Kind::stop, b, 0},
                                              {Kind::stopSelf, 0, 0},
                                              {Kind::resume, a, 0},
                                              {Kind::resume, b, 0}}));
  life.stopRequested();  // with nothing running, only this process stops
  life.interrupted(2);
  drain(life);
  Lifecycle idle;
  idle.stopRequested();
  EXPECT_EQ(drain(idle), (std::vector<Action>{{Kind::stopSelf, 0, 0}}));
}

TEST(Lifecycle, OneOwnOutcomeIsTakenWhileOthersWait) {
  Lifecycle life;
  const driver::Ticket first = startOne(life);
  const driver::Ticket own = startOne(life);
  for (const driver::Ticket ticket : {first, own}) {
    life.pipeClosed(ticket);
    life.exited(ticket, {static_cast<int>(ticket), 0, {}}, t0);
  }
  EXPECT_EQ(life.takeDone(own)->exitStatus, static_cast<int>(own));
  EXPECT_FALSE(life.takeDone(own));
  EXPECT_EQ(life.takeDone()->first, first);
}

TEST(Lifecycle, AFailedWaitEndsTheRunningWithItsErrorAndFinishesTheExited) {
  Lifecycle life;
  const driver::Ticket running = startOne(life, true);
  life.pipeData(running, "partial");
  const driver::Ticket exited = startOne(life, true);
  life.pipeData(exited, "all\n");
  life.exited(exited, {2, 0, {}}, t0);  // its pipe and job still held
  const driver::Ticket queued = life.add();
  life.waitFailed("ppoll: Invalid argument", t0 + milliseconds{10});
  EXPECT_EQ(drain(life), (std::vector<Action>{{Kind::terminate, running, 0},
                                              {Kind::closePipe, running, 0},
                                              {Kind::closePipe, exited, 0}}));
  EXPECT_FALSE(life.awaitingExit(running));
  EXPECT_FALSE(life.reading(exited));
  const auto first = life.takeDone();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, running);
  EXPECT_TRUE(first->second.started);
  EXPECT_EQ(first->second.exitStatus, -1);
  EXPECT_EQ(first->second.output, "partialppoll: Invalid argument\n");
  const auto second = life.takeDone();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, exited);
  EXPECT_EQ(second->second.exitStatus, 2);
  EXPECT_EQ(second->second.output, "all\n");
  EXPECT_FALSE(life.anyActive());
  // What was queued starts as usual, and runs to its own end.
  EXPECT_EQ(life.nextStart(), queued);
  life.started(queued);
  life.pipeClosed(queued);
  life.exited(queued, {0, 0, {}}, t0 + milliseconds{20});
  EXPECT_EQ(life.takeDone()->second.exitStatus, 0);
}

TEST(Lifecycle, AnExecFailureMakesExit127AFailedStartAndNoOtherExit) {
  struct Row {
    const char* name;
    Lifecycle::Exit exit;
    bool failedStart;
  };
  const Row rows[] = {
      {"exit 127", {127, 0, {}}, true},
      {"exit 1", {1, 0, {}}, false},
      {"killed by signal 127", {0, 127, {}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Lifecycle life;
    const driver::Ticket ticket = startOne(life);
    life.pipeData(ticket, "out\n");
    life.execFailed(ticket, "go: Permission denied");
    life.pipeClosed(ticket);
    life.exited(ticket, row.exit, t0);
    const auto done = life.takeDone();
    ASSERT_TRUE(done);
    if (row.failedStart) {
      EXPECT_FALSE(done->second.started);
      EXPECT_EQ(done->second.startError, "go: Permission denied");
      EXPECT_EQ(done->second.exitStatus, 0);
      EXPECT_EQ(done->second.output, "");
    } else {
      EXPECT_TRUE(done->second.started);
      EXPECT_EQ(done->second.startError, "");
      EXPECT_EQ(done->second.exitStatus, row.exit.exitStatus);
      EXPECT_EQ(done->second.signal, row.exit.signal);
      EXPECT_EQ(done->second.output, "out\n");
    }
  }
}

TEST(Lifecycle, AChildThatMayHaveMissedTheInterruptionIsTerminatedAtTheBound) {
  const milliseconds window{100};
  Lifecycle life{{kAfterExit, false, window}};
  const driver::Ticket before = life.add();
  life.started(before, false, {}, t0);
  const driver::Ticket inside = life.add();
  life.started(inside, false, {}, t0 + milliseconds{150});
  const driver::Ticket exits = life.add();
  life.started(exits, false, {}, t0 + milliseconds{160});
  const Clock::time_point at = t0 + milliseconds{200};
  life.interrupted(2, 2, at);
  EXPECT_EQ(drain(life), (std::vector<Action>{{Kind::passOn, before, 2},
                                              {Kind::passOn, inside, 2},
                                              {Kind::passOn, exits, 2}}));
  EXPECT_EQ(life.wakeAt(), at + window);
  life.timeIs(at + window - milliseconds{1});
  EXPECT_TRUE(drain(life).empty());
  life.pipeClosed(exits);
  life.exited(exits, {0, 2, {}}, at + milliseconds{50});
  // Only the one started inside the window and still running.
  life.timeIs(at + window);
  EXPECT_EQ(drain(life), (std::vector<Action>{{Kind::terminate, inside, 0}}));
  life.timeIs(at + 3 * window);
  EXPECT_TRUE(drain(life).empty());
  EXPECT_FALSE(life.wakeAt());

  // Once it has exited before the bound, nothing is terminated.
  Lifecycle quick{{kAfterExit, false, window}};
  const driver::Ticket child = quick.add();
  quick.started(child, false, {}, t0 + milliseconds{150});
  quick.interrupted(2, 2, at);
  drain(quick);
  quick.pipeClosed(child);
  quick.exited(child, {0, 2, {}}, at + milliseconds{10});
  EXPECT_FALSE(quick.wakeAt());
  quick.timeIs(at + window);
  EXPECT_TRUE(drain(quick).empty());
  EXPECT_EQ(quick.processExit(), 2);
}

// ---- Many orders ------------------------------------------------------

/// What one simulated child does, in its own order: output, then its pipe
/// and its end in either order, or an end with the pipe held on.
struct Script {
  std::vector<std::string> chunks;
  int exitStatus = 0;
  enum class Pipe { endsFirst, endsAfter, heldOn } pipe = Pipe::endsFirst;
  bool refused = false;  // its first start is refused while others run
};

/// The events a platform may report, drawn at random from a fixed seed;
/// the invariants are checked after each.
class Simulation {
 public:
  Simulation(std::vector<Script> scripts, unsigned seed, bool interrupt)
      : scripts_(std::move(scripts)), random_(seed), interrupt_(interrupt) {}

  void run() {
    for (std::size_t i = 0; i < scripts_.size(); ++i) {
      tickets_.push_back(life_.add());
      progress_.emplace_back();
    }
    for (int step = 0; step < 10000 && !finished(); ++step) {
      act();
      if (finished()) break;
      event();
      check();
    }
    ASSERT_TRUE(finished()) << "the run did not end";
    checkOutcomes();
  }

 private:
  struct Progress {
    bool started = false;
    bool refusedOnce = false;
    std::size_t chunk = 0;
    bool pipeEnded = false;
    bool ended = false;
    bool closedByDeadline = false;
    Clock::time_point endedAt{};
    std::string delivered;
    int passedOn = 0;
    bool taken = false;
    std::optional<driver::ToolchainOutcome> outcome;
  };

  std::size_t indexOf(driver::Ticket ticket) const {
    for (std::size_t i = 0; i < tickets_.size(); ++i) {
      if (tickets_[i] == ticket) return i;
    }
    ADD_FAILURE() << "unknown ticket " << ticket;
    return 0;
  }

  bool finished() const { return ending_.has_value() || takenAll(); }
  bool takenAll() const {
    return std::all_of(progress_.begin(), progress_.end(),
                       [](const Progress& p) { return p.taken; });
  }

  /// The platform's side: carry out actions, start what may start, take
  /// outcomes.
  void act() {
    while (true) {
      if (const std::optional<Action> action = life_.nextAction()) {
        Progress& p = progress_[indexOf(action->ticket)];
        if (action->kind == Kind::passOn) {
          EXPECT_TRUE(p.started && !p.ended)
              << "a signal for a child not running";
          ++p.passedOn;
        } else if (action->kind == Kind::closePipe) {
          EXPECT_FALSE(p.pipeEnded);
          p.pipeEnded = true;
          p.closedByDeadline = true;
        }
        continue;
      }
      if (const std::optional<driver::Ticket> next = life_.nextStart()) {
        EXPECT_FALSE(interrupted_) << "a start after the interruption";
        const std::size_t i = indexOf(*next);
        Progress& p = progress_[i];
        EXPECT_FALSE(p.started);
        if (scripts_[i].refused && !p.refusedOnce && life_.anyActive()) {
          p.refusedOnce = true;
          life_.startRefused(*next, "refused");
        } else {
          p.started = true;
          life_.started(*next);
        }
        continue;
      }
      break;
    }
    while (const auto done = life_.takeDone()) {
      Progress& p = progress_[indexOf(done->first)];
      EXPECT_FALSE(p.taken) << "an outcome given twice";
      EXPECT_FALSE(interrupted_);
      p.taken = true;
      p.outcome = done->second;
    }
    if (const std::optional<int> signal = life_.processExit()) {
      EXPECT_TRUE(interrupted_);
      EXPECT_EQ(*signal, 2);
      ending_ = signal;
    }
  }

  /// One event from the system, at random among those possible now.
  void event() {
    std::vector<std::function<void()>> possible;
    for (std::size_t i = 0; i < scripts_.size(); ++i) {
      Progress& p = progress_[i];
      const Script& s = scripts_[i];
      const driver::Ticket t = tickets_[i];
      if (!p.started) continue;
      if (!p.pipeEnded && p.chunk < s.chunks.size()) {
        possible.emplace_back([&, t] {
          p.delivered += s.chunks[p.chunk++];
          life_.pipeData(t, s.chunks[p.chunk - 1]);
        });
      }
      const bool allOut = p.chunk == s.chunks.size();
      const bool pipeMayEnd = !p.pipeEnded && allOut &&
                              (s.pipe == Script::Pipe::endsFirst ||
                               (s.pipe == Script::Pipe::endsAfter && p.ended));
      if (pipeMayEnd) {
        possible.emplace_back([&, t] {
          p.pipeEnded = true;
          life_.pipeClosed(t);
        });
      }
      const bool mayEnd = !p.ended && (s.pipe != Script::Pipe::endsFirst ||
                                       p.pipeEnded || p.passedOn > 0);
      if (mayEnd) {
        possible.emplace_back([&, t] {
          EXPECT_TRUE(life_.awaitingExit(t));
          p.ended = true;
          p.endedAt = now_;
          life_.exited(t, {s.exitStatus, 0, {}}, now_);
          EXPECT_FALSE(life_.awaitingExit(t)) << "reaped twice";
        });
      }
    }
    possible.emplace_back([&] {
      now_ += milliseconds{std::uniform_int_distribution<int>{1, 300}(random_)};
      life_.timeIs(now_);
    });
    if (interrupt_ && !interrupted_) {
      possible.emplace_back([&] {
        interrupted_ = true;
        runningAtInterruption_.clear();
        for (std::size_t i = 0; i < progress_.size(); ++i) {
          if (progress_[i].started && !progress_[i].ended) {
            runningAtInterruption_.push_back(i);
          }
        }
        life_.interrupted(2);
        act();
        for (const std::size_t i : runningAtInterruption_) {
          EXPECT_EQ(progress_[i].passedOn, 1)
              << "child " << i << " not reached";
        }
      });
    }
    std::uniform_int_distribution<std::size_t> pick{0, possible.size() - 1};
    possible[pick(random_)]();
  }

  void check() {
    for (std::size_t i = 0; i < progress_.size(); ++i) {
      const Progress& p = progress_[i];
      // Done no later than the bound after its end: nothing more to wait.
      if (p.ended && now_ >= p.endedAt + kAfterExit) {
        EXPECT_FALSE(life_.reading(tickets_[i])) << "child " << i;
        EXPECT_FALSE(life_.awaitingExit(tickets_[i]));
      }
    }
    if (const auto wake = life_.wakeAt()) {
      EXPECT_GT(*wake, now_);
    }
  }

  void checkOutcomes() {
    if (ending_) return;
    for (std::size_t i = 0; i < scripts_.size(); ++i) {
      const Progress& p = progress_[i];
      const Script& s = scripts_[i];
      SCOPED_TRACE("child " + std::to_string(i));
      ASSERT_TRUE(p.outcome);
      EXPECT_TRUE(p.outcome->started);
      EXPECT_EQ(p.outcome->exitStatus, s.exitStatus);
      EXPECT_EQ(p.outcome->output, p.delivered);
      if (s.pipe != Script::Pipe::heldOn) {
        std::string all;
        for (const std::string& chunk : s.chunks) all += chunk;
        if (!p.closedByDeadline) {
          EXPECT_EQ(p.outcome->output, all);
        }
      }
    }
  }

  std::vector<Script> scripts_;
  std::mt19937 random_;
  bool interrupt_;
  Lifecycle life_;
  std::vector<driver::Ticket> tickets_;
  std::vector<Progress> progress_;
  std::vector<std::size_t> runningAtInterruption_;
  Clock::time_point now_{};
  bool interrupted_ = false;
  std::optional<int> ending_;
};

TEST(Lifecycle, ManyOrdersKeepEveryInvariant) {
  using Pipe = Script::Pipe;
  const std::vector<Script> scripts = {
      {{"a1\n", "a2\n"}, 0, Pipe::endsFirst, false},
      {{"b\n"}, 1, Pipe::endsAfter, true},
      {{"c1", "c2\n", "c3\n"}, 2, Pipe::heldOn, false},
      {{}, 3, Pipe::endsAfter, true},
  };
  for (unsigned seed = 1; seed <= 300; ++seed) {
    for (const bool interrupt : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(seed) +
                   (interrupt ? ", interrupted" : ""));
      Simulation{scripts, seed, interrupt}.run();
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace zobal::platform
