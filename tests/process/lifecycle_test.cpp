// The process runner's decisions, without a process: fixed event orders
// for each rule, then many orders drawn from a fixed seed, fed through the
// real ProcessSet loop to a fake system part, with the invariants checked
// after every step.
#include "process/lifecycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/system.hpp"
#include "process/process_set.hpp"

namespace zobal::process {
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
  EXPECT_FALSE(done->second.succeeded());
  EXPECT_EQ(done->second.waitError, "waitpid: No child processes");
  EXPECT_EQ(done->second.output, "partial");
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

// POSIX tells the children by SIGTERM and ends by SIGPIPE; Windows, with no
// signal to tell them by, terminates them and ends with status 1.
TEST(Lifecycle, ABrokenOutputTellsEachChildAsThePlatformSaysAndEndsTheRun) {
  struct Row {
    Lifecycle::BrokenOutput how;
    Action told;
  };
  for (const Row& row : {Row{{15, 13}, {Kind::passOn, 0, 15}},
                         Row{{0, 1}, {Kind::terminate, 0, 0}}}) {
    SCOPED_TRACE(row.how.tell);
    Lifecycle life;
    const driver::Ticket ticket = startOne(life);
    const driver::Ticket queued = life.add();
    life.outputBroken(row.how);
    EXPECT_EQ(drain(life), (std::vector<Action>{row.told}));
    EXPECT_FALSE(life.nextStart());
    EXPECT_FALSE(life.processExit());
    life.pipeClosed(ticket);
    life.exited(ticket, {0, 15, {}}, t0);
    EXPECT_EQ(life.processExit(), row.how.endWith);
    EXPECT_FALSE(life.takeDone(queued));
  }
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
  EXPECT_FALSE(life.releaseWriter());
  life.waitFailed("ppoll: Invalid argument", t0 + milliseconds{10});
  // A writer waiting on the output is let go, once.
  EXPECT_TRUE(life.releaseWriter());
  EXPECT_FALSE(life.releaseWriter());
  EXPECT_EQ(drain(life), (std::vector<Action>{{Kind::terminate, running, 0},
                                              {Kind::closePipe, running, 0},
                                              {Kind::closePipe, exited, 0}}));
  EXPECT_FALSE(life.awaitingExit(running));
  EXPECT_FALSE(life.pipeOpen(exited));
  const auto first = life.takeDone();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, running);
  EXPECT_TRUE(first->second.started);
  EXPECT_EQ(first->second.waitError, "ppoll: Invalid argument");
  EXPECT_EQ(first->second.output, "partial");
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
/// and its exit in either order, or an exit with the pipe held on.
struct Script {
  std::vector<std::string> chunks;
  int exitStatus = 0;
  enum class Pipe { endsFirst, endsAfter, heldOn } pipe = Pipe::endsFirst;
  enum class Start { atOnce, refusedOnce, refusedAlways } start = Start::atOnce;
  bool waitsForJob = false;  // its job empties some time after its exit
  bool execFails = false;    // says so on its pipe (and exits with 127)
};

/// What may happen besides the children's own events.
struct Config {
  bool interrupt = false;  // up to two interruptions, the first may be a
                           // broken output (15, 13)
  bool failWait = false;   // the wait fails once
  Lifecycle::Options options;
};

/// The events a platform may report, drawn at random from a fixed seed,
/// fed to a real ProcessSet through its wait by a fake system part, which
/// records every action and start; the invariants are checked after each.
class Simulation {
 public:
  Simulation(std::vector<Script> scripts, unsigned seed, Config config)
      : scripts_(std::move(scripts)), random_(seed), config_(config) {}

  void run() {
    tickets_.assign(scripts_.size(), kNoTicket);
    progress_.assign(scripts_.size(), Progress{});
    ProcessSet set{ProcessOptions{}, config_.options,
                   [this](Lifecycle& life, const ProcessOptions& /*options*/) {
                     life_ = &life;
                     return std::make_unique<FakeSystem>(*this);
                   }};
    try {
      for (std::size_t i = 0; i < scripts_.size(); ++i) {
        const driver::Ticket ticket =
            set.start(driver::ToolchainCommand{{std::to_string(i)}, {}});
        EXPECT_TRUE(tickets_[i] == kNoTicket || tickets_[i] == ticket);
        tickets_[i] = ticket;
      }
      for (std::size_t i = 0; i < scripts_.size(); ++i) {
        auto [ticket, outcome] = set.wait();
        actionsCarriedOut();
        take(ticket, std::move(outcome));
      }
    } catch (const Exited&) {
      // exitProcess noted the status.
    } catch (const Stuck&) {
      FAIL() << "the run did not end";
    }
    ASSERT_TRUE(finished()) << "the run did not end";
    checkOutcomes();
  }

 private:
  static constexpr driver::Ticket kNoTicket = ~driver::Ticket{0};
  /// Thrown where the real part would end this process.
  struct Exited {};
  /// Thrown when the steps run out.
  struct Stuck {};

  /// The platform part the set drives: each call goes to the Simulation.
  class FakeSystem final : public platform::ProcessSystem {
   public:
    explicit FakeSystem(Simulation& simulation) : sim_(simulation) {}
    void watchInterruptions() override {}
    void noteInterruptions() override {}
    bool openToInterruptions() override { return false; }
    bool closeToInterruptions() override { return false; }
    bool interruptionCame() const override { return false; }
    void finish() override {}
    platform::SpawnResult spawn(
        driver::Ticket ticket,
        const driver::ToolchainCommand& command) override {
      return sim_.spawn(ticket, command);
    }
    void carryOut(const Action& action) override { sim_.carryOut(action); }
    bool waitOnce(int /*writable*/) override {
      sim_.waitOnce();
      return false;
    }
    std::optional<Lifecycle::BrokenOutput> brokenOutputEnding() const override {
      return std::nullopt;
    }
    [[noreturn]] void exitProcess(int status) override {
      sim_.exitProcess(status);
      sim_.ending_ = status;
      throw Exited{};
    }
    Clock::time_point now() const override { return sim_.now_; }

   private:
    Simulation& sim_;
  };

  struct Progress {
    bool started = false;
    bool refusedOnce = false;
    std::size_t chunk = 0;
    bool pipeEnded = false;
    bool ended = false;
    bool closedByAction = false;
    bool terminated = false;
    bool waitFailed = false;       // running when the wait failed
    bool waitFailedAfter = false;  // exited, not done, when it failed
    bool execReported = false;
    bool jobEmptied = false;
    Clock::time_point endedAt{};
    std::string delivered;
    int passedOn = 0;
    bool stopped = false;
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
  static bool running(const Progress& p) { return p.started && !p.ended; }

  /// A child that waits for its job is done only once the job has emptied,
  /// the bound after its exit has passed, or the wait has failed.
  void checkJobWaited(std::size_t i) const {
    const Progress& p = progress_[i];
    if (!scripts_[i].waitsForJob || !p.started) return;
    EXPECT_TRUE(p.jobEmptied || p.waitFailed || p.waitFailedAfter ||
                now_ >= p.endedAt + config_.options.afterExit)
        << "child " << i << " done before its job emptied";
  }

  void carryOut(const Action& action) {
    if (action.kind == Kind::stopSelf) {
      EXPECT_FALSE(stoppedSelf_);
      stoppedSelf_ = true;
      return;
    }
    const std::size_t i = indexOf(action.ticket);
    Progress& p = progress_[i];
    EXPECT_FALSE(p.taken) << "an action for a child answered";
    switch (action.kind) {
      case Kind::passOn:
        EXPECT_TRUE(running(p)) << "a signal for a child not running";
        ++p.passedOn;
        break;
      case Kind::terminate:
        // Only a child whose exit is still to come: one the system has
        // reaped may have given its process id to another. A failed wait
        // reaped none, but the lifecycle has already taken them as exited.
        EXPECT_TRUE(p.waitFailed ||
                    (running(p) && life_->awaitingExit(action.ticket)))
            << "terminated child " << i << " is not running";
        p.terminated = true;
        break;
      case Kind::closePipe:
        EXPECT_FALSE(p.pipeEnded);
        p.pipeEnded = true;
        p.closedByAction = true;
        break;
      case Kind::stop:
        EXPECT_TRUE(running(p) && !p.stopped);
        EXPECT_FALSE(stoppedSelf_) << "a child stopped after zobal";
        p.stopped = true;
        break;
      case Kind::resume:
        EXPECT_TRUE(p.stopped && stoppedSelf_);
        p.stopped = false;
        break;
      case Kind::stopSelf:
        break;
    }
  }

  /// The set starts a child: the actions asked for so far were all
  /// carried out first.
  platform::SpawnResult spawn(driver::Ticket ticket,
                              const driver::ToolchainCommand& command) {
    EXPECT_FALSE(interruptions_ > 0) << "a start after the interruption";
    EXPECT_EQ(life_->nextAction(), std::nullopt)
        << "a start before the actions asked for";
    actionsCarriedOut();
    const std::size_t i = std::stoul(command.arguments.front());
    EXPECT_TRUE(tickets_[i] == kNoTicket || tickets_[i] == ticket);
    tickets_[i] = ticket;
    Progress& p = progress_[i];
    const Script& s = scripts_[i];
    EXPECT_FALSE(p.started);
    if (s.start == Script::Start::refusedAlways ||
        (s.start == Script::Start::refusedOnce && !p.refusedOnce &&
         life_->anyActive())) {
      p.refusedOnce = true;
      return platform::SpawnResult::failed("refused", true);
    }
    p.started = true;
    platform::SpawnResult started;
    started.waitsForJob = s.waitsForJob;
    return started;
  }

  /// What holds once the set has carried out every action asked for (it
  /// does before each start and each wait, and before it answers): every
  /// stopped child went on with zobal, and the checks an event left for
  /// its actions are made.
  void actionsCarriedOut() {
    if (stoppedSelf_) {
      for (const Progress& p : progress_) EXPECT_FALSE(p.stopped);
      stoppedSelf_ = false;
    }
    std::vector<std::function<void()>> checks;
    checks.swap(afterActions_);
    for (const std::function<void()>& checkAfter : checks) checkAfter();
  }

  /// An outcome the set gave.
  void take(driver::Ticket ticket, driver::ToolchainOutcome outcome) {
    const std::size_t i = indexOf(ticket);
    Progress& p = progress_[i];
    EXPECT_FALSE(p.taken) << "an outcome given twice";
    EXPECT_EQ(interruptions_, 0);
    checkJobWaited(i);
    p.taken = true;
    p.outcome = std::move(outcome);
  }

  /// The set would end this process now.
  void exitProcess(int status) {
    EXPECT_EQ(life_->nextAction(), std::nullopt)
        << "an end before the actions asked for";
    actionsCarriedOut();
    EXPECT_GT(interruptions_, 0);
    EXPECT_EQ(status, endWith_);
    for (std::size_t i = 0; i < progress_.size(); ++i) {
      EXPECT_FALSE(running(progress_[i])) << "child " << i;
      checkJobWaited(i);
    }
  }

  /// The set waits: one event, then the invariants.
  void waitOnce() {
    actionsCarriedOut();
    if (++steps_ > 10000) throw Stuck{};
    event();
    check();
  }

  /// The events of child `i` possible now.
  void childEvents(std::size_t i,
                   std::vector<std::function<void()>>& possible) {
    Progress& p = progress_[i];
    const Script& s = scripts_[i];
    const driver::Ticket t = tickets_[i];
    if (!p.started) return;
    if (!p.pipeEnded && p.chunk < s.chunks.size()) {
      possible.emplace_back([&, t] {
        p.delivered += s.chunks[p.chunk++];
        life_->pipeData(t, s.chunks[p.chunk - 1]);
      });
    }
    if (s.execFails && !p.execReported && !p.pipeEnded) {
      possible.emplace_back([&, t] {
        p.execReported = true;
        life_->execFailed(t, "exec failed");
      });
    }
    const bool allOut =
        p.chunk == s.chunks.size() && (!s.execFails || p.execReported);
    const bool pipeMayEnd = !p.pipeEnded && allOut &&
                            (s.pipe == Script::Pipe::endsFirst ||
                             (s.pipe == Script::Pipe::endsAfter && p.ended));
    if (pipeMayEnd) {
      possible.emplace_back([&, t] {
        p.pipeEnded = true;
        life_->pipeClosed(t);
      });
    }
    const bool signalled = p.passedOn > 0 || p.terminated;
    const bool mayEnd =
        !p.ended && !p.stopped &&
        (s.pipe != Script::Pipe::endsFirst || p.pipeEnded || signalled);
    if (mayEnd) {
      possible.emplace_back([&, t] {
        EXPECT_TRUE(life_->awaitingExit(t));
        p.ended = true;
        p.endedAt = now_;
        life_->exited(t, {s.exitStatus, 0, {}}, now_);
        EXPECT_FALSE(life_->awaitingExit(t)) << "reaped twice";
      });
    }
    if (s.waitsForJob && p.ended && !p.waitFailed && !p.jobEmptied) {
      possible.emplace_back([&, t] {
        p.jobEmptied = true;
        life_->jobEmptied(t);
      });
    }
  }

  /// One event from the system, at random among those possible now.
  void event() {
    std::vector<std::function<void()>> possible;
    for (std::size_t i = 0; i < scripts_.size(); ++i) childEvents(i, possible);
    possible.emplace_back([&] {
      now_ += milliseconds{std::uniform_int_distribution<int>{1, 300}(random_)};
      life_->timeIs(now_);
    });
    // The rarer events are offered at some steps only, so that most runs
    // have several children under way when they come.
    const bool rare = std::bernoulli_distribution{0.3}(random_);
    if (rare && config_.interrupt && interruptions_ < 2) {
      possible.emplace_back([&] { interrupt(); });
    }
    if (rare && stops_ < 2) {
      possible.emplace_back([&] {
        ++stops_;
        life_->stopRequested();
      });
    }
    if (rare && config_.failWait && !waitFailed_) {
      possible.emplace_back([&] { failWait(); });
    }
    std::uniform_int_distribution<std::size_t> pick{0, possible.size() - 1};
    possible[pick(random_)]();
  }

  /// The first interruption is SIGINT or a broken output (SIGTERM passed
  /// on, SIGPIPE to end by); the second SIGTERM.
  void interrupt() {
    std::vector<std::size_t> runningNow;
    std::vector<int> passedBefore;
    for (std::size_t i = 0; i < progress_.size(); ++i) {
      passedBefore.push_back(progress_[i].passedOn);
      if (running(progress_[i])) runningNow.push_back(i);
    }
    const bool repeat = interruptions_ > 0;
    ++interruptions_;
    if (repeat) {
      life_->interrupted(15, 15, now_);
    } else if (std::bernoulli_distribution{0.5}(random_)) {
      endWith_ = 13;
      life_->interrupted(15, 13, now_);
    } else {
      endWith_ = 2;
      life_->interrupted(2, 2, now_);
    }
    afterActions_.emplace_back([this, repeat, runningNow, passedBefore] {
      for (const std::size_t i : runningNow) {
        const Progress& p = progress_[i];
        if (repeat && config_.options.terminateOnRepeat) {
          EXPECT_TRUE(p.terminated) << "child " << i << " not terminated";
        } else {
          EXPECT_EQ(p.passedOn, passedBefore[i] + 1)
              << "child " << i << " not reached";
        }
      }
    });
  }

  void failWait() {
    waitFailed_ = true;
    for (Progress& p : progress_) {
      // A job can no longer be heard of either: given up on.
      if (p.ended && !p.taken) p.waitFailedAfter = true;
      if (!running(p)) continue;
      p.waitFailed = true;
      p.ended = true;  // its exit can no longer be learnt
      p.endedAt = now_;
    }
    life_->waitFailed("wait failed", now_);
    afterActions_.emplace_back([this] {
      for (std::size_t i = 0; i < progress_.size(); ++i) {
        const Progress& p = progress_[i];
        if (!p.waitFailed) continue;
        EXPECT_TRUE(p.terminated) << "child " << i << " left running";
        EXPECT_TRUE(p.pipeEnded) << "child " << i << " still read";
      }
    });
  }

  void check() {
    for (std::size_t i = 0; i < progress_.size(); ++i) {
      const Progress& p = progress_[i];
      // Done no later than the bound after its exit: nothing more to wait.
      if (p.ended && now_ >= p.endedAt + config_.options.afterExit) {
        EXPECT_FALSE(life_->pipeOpen(tickets_[i])) << "child " << i;
        EXPECT_FALSE(life_->awaitingExit(tickets_[i]));
      }
    }
    if (const auto wake = life_->wakeAt()) {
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
      const driver::ToolchainOutcome& outcome = *p.outcome;
      if (!p.started) {
        EXPECT_EQ(s.start, Script::Start::refusedAlways);
        EXPECT_FALSE(outcome.started);
        EXPECT_EQ(outcome.startError, "refused");
        continue;
      }
      if (p.waitFailed) {
        EXPECT_TRUE(outcome.started);
        EXPECT_EQ(outcome.waitError, "wait failed");
        EXPECT_EQ(outcome.output, p.delivered);
        continue;
      }
      if (p.execReported) {
        EXPECT_FALSE(outcome.started);
        EXPECT_EQ(outcome.startError, "exec failed");
        continue;
      }
      EXPECT_TRUE(outcome.started);
      EXPECT_EQ(outcome.exitStatus, s.exitStatus);
      EXPECT_EQ(outcome.output, p.delivered);
      if (s.pipe != Script::Pipe::heldOn && !p.closedByAction) {
        std::string all;
        for (const std::string& chunk : s.chunks) all += chunk;
        EXPECT_EQ(outcome.output, all);
      }
    }
  }

  std::vector<Script> scripts_;
  std::mt19937 random_;
  Config config_;
  Lifecycle* life_ = nullptr;  // the set's
  int steps_ = 0;
  std::vector<std::function<void()>> afterActions_;
  std::vector<driver::Ticket> tickets_;
  std::vector<Progress> progress_;
  Clock::time_point now_{};
  int interruptions_ = 0;
  int endWith_ = 0;
  int stops_ = 0;
  bool stoppedSelf_ = false;
  bool waitFailed_ = false;
  std::optional<int> ending_;
};

TEST(Lifecycle, ManyOrdersKeepEveryInvariant) {
  using Pipe = Script::Pipe;
  using Start = Script::Start;
  // Those whose start is refused come last, so that several run at once
  // before any refusal holds the queue.
  const std::vector<Script> scripts = {
      {{"a1\n", "a2\n"}, 0, Pipe::endsFirst, Start::atOnce, false, false},
      {{"c1", "c2\n", "c3\n"}, 2, Pipe::heldOn, Start::atOnce, false, false},
      {{"e\n"}, 4, Pipe::heldOn, Start::atOnce, true, false},
      {{}, 127, Pipe::endsAfter, Start::atOnce, false, true},
      {{"b\n"}, 1, Pipe::endsAfter, Start::refusedOnce, false, false},
      {{}, 3, Pipe::endsAfter, Start::refusedOnce, true, false},
      {{}, 0, Pipe::endsFirst, Start::refusedAlways, false, false},
  };
  for (unsigned seed = 1; seed <= 300; ++seed) {
    for (const bool interrupt : {false, true}) {
      Config config;
      config.interrupt = interrupt;
      config.failWait = seed % 4 == 0;
      config.options.terminateOnRepeat = seed % 2 == 0;
      if (seed % 3 == 0) config.options.missedInterruption = milliseconds{100};
      SCOPED_TRACE("seed " + std::to_string(seed) +
                   (interrupt ? ", interrupted" : ""));
      Simulation{scripts, seed, config}.run();
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace zobal::process
