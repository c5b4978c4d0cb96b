#include "archive/turn_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vadero {
namespace {

struct TestJob {
  explicit TestJob(std::uint64_t n) : number(n) {}
  std::uint64_t number;
};
using Turns = TurnOrder<TestJob>;
using State = Turns::State;

// Plays the pipeline's part on one thread: `workers` workers take the jobs
// as they come free, and a job finished writes itself if it has the turn,
// then each parked job after it, or else parks. What it writes and settles is
// kept in order.
class ScriptedRun {
 public:
  ScriptedRun(std::size_t jobs, std::size_t workers) {
    for (std::size_t i = 0; i < jobs; ++i) turns_.handOver();
    for (std::size_t i = 0; i < workers && turns_.hasQueued(); ++i) {
      compressing_.push_back(turns_.take().number);
    }
  }

  const std::vector<std::uint64_t>& compressing() const { return compressing_; }

  // The job compressing_[index] is complete.
  void finish(std::size_t index) {
    const std::uint64_t number = compressing_[index];
    compressing_.erase(compressing_.begin() + static_cast<std::ptrdiff_t>(index));
    if (turns_.isTurnOf(number)) {
      writeAndPass(number);
    } else {
      turns_.park(number);
    }
    if (turns_.hasQueued()) compressing_.push_back(turns_.take().number);
    settle();
  }

  const std::vector<std::uint64_t>& written() const { return written_; }
  const std::vector<std::uint64_t>& settled() const { return settled_; }

 private:
  void writeAndPass(std::uint64_t number) {
    for (;;) {
      written_.push_back(number);
      turns_.done(number);
      const Turns::Next next = turns_.passTurn();
      if (next.job) {
        // Told the turn came exactly when a worker is compressing it.
        const bool isCompressing =
            std::count(compressing_.begin(), compressing_.end(), next.job->number) == 1;
        EXPECT_EQ(next.state == State::Compressing, isCompressing) << next.job->number;
      }
      if (next.state != State::Parked) return;
      number = next.job->number;
    }
  }

  void settle() {
    turns_.settleDone([this](TestJob& job) { settled_.push_back(job.number); });
  }

  Turns turns_;
  std::vector<std::uint64_t> compressing_;
  std::vector<std::uint64_t> written_;
  std::vector<std::uint64_t> settled_;
};

std::string named(const std::vector<std::uint64_t>& numbers) {
  std::string text;
  for (std::uint64_t n : numbers) text += std::to_string(n) + ' ';
  return text;
}

// Every order in which the compressing jobs can finish, depth first; at each
// step what is written is the jobs before the first unfinished one, in
// order, and what is settled is what is written.
void finishInEveryOrder(ScriptedRun run, std::size_t jobs, const std::string& path,
                        std::size_t& runs) {
  if (run.compressing().empty()) {
    ++runs;
    std::vector<std::uint64_t> all(jobs);
    for (std::size_t i = 0; i < jobs; ++i) all[i] = i;
    EXPECT_EQ(run.written(), all) << "finished in the order " << path;
    EXPECT_EQ(run.settled(), all) << "finished in the order " << path;
    return;
  }
  for (std::size_t i = 0; i < run.compressing().size(); ++i) {
    ScriptedRun next = run;
    const std::uint64_t finished = next.compressing()[i];
    next.finish(i);
    const std::string step = path + std::to_string(finished) + ' ';
    EXPECT_EQ(next.settled(), next.written()) << "finished in the order " << step;
    for (std::size_t k = 0; k < next.written().size(); ++k) {
      ASSERT_EQ(next.written()[k], k) << "finished in the order " << step;
    }
    finishInEveryOrder(std::move(next), jobs, step, runs);
  }
}

TEST(TurnOrderTest, JobsFinishingInEveryOrderAreWrittenAndSettledInTheirOwn) {
  struct Case {
    std::size_t jobs;
    std::size_t workers;
    std::size_t orders;  // in which the jobs can finish
  };
  const Case cases[] = {
      {1, 1, 1}, {4, 1, 1}, {4, 4, 24}, {5, 2, 16}, {6, 3, 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.jobs) + " jobs on " + std::to_string(c.workers) + " workers");
    std::size_t runs = 0;
    finishInEveryOrder(ScriptedRun(c.jobs, c.workers), c.jobs, "", runs);
    EXPECT_EQ(runs, c.orders);
  }
}

TEST(TurnOrderTest, TheTurnPassedOnSaysWhoWritesTheNextJob) {
  Turns turns;
  turns.handOver();
  turns.handOver();
  turns.handOver();
  turns.handOver();
  turns.take();
  turns.take();
  turns.take();
  turns.park(2);
  EXPECT_TRUE(turns.isTurnOf(0));
  turns.done(0);
  Turns::Next next = turns.passTurn();
  EXPECT_EQ(next.state, State::Compressing) << "its worker is told";
  EXPECT_EQ(next.job->number, 1u);
  turns.done(1);
  next = turns.passTurn();
  EXPECT_EQ(next.state, State::Parked) << "the one who passed the turn writes it";
  EXPECT_EQ(next.job->number, 2u);
  turns.done(2);
  next = turns.passTurn();
  EXPECT_EQ(next.state, State::Queued) << "its worker finds the turn when it takes it";
  EXPECT_EQ(next.job->number, 3u);
  EXPECT_TRUE(turns.isTurnOf(turns.take().number));
  turns.done(3);
  next = turns.passTurn();
  EXPECT_EQ(next.job, nullptr) << "not handed over yet";
  EXPECT_TRUE(turns.isTurnOf(4));
  EXPECT_TRUE(turns.isTurnOf(turns.handOver().number)) << "the turn waits for the walk";
}

TEST(TurnOrderTest, SettlingStopsAtTheFirstJobNotDone) {
  Turns turns;
  for (int i = 0; i < 4; ++i) turns.handOver();
  while (turns.hasQueued()) turns.take();
  std::vector<std::uint64_t> settled;
  const auto settle = [&] {
    turns.settleDone([&](TestJob& job) { settled.push_back(job.number); });
  };
  turns.park(1);
  turns.park(3);
  settle();
  EXPECT_TRUE(settled.empty());
  EXPECT_FALSE(turns.frontDone());
  turns.done(0);
  EXPECT_TRUE(turns.frontDone());
  EXPECT_TRUE(turns.isFirst(0));
  settle();
  EXPECT_EQ(named(settled), "0 ");
  EXPECT_TRUE(turns.isFirst(1));
  EXPECT_EQ(turns.unsettled(), 3u);
  EXPECT_EQ(turns.stateOf(3), State::Parked);
  EXPECT_EQ(turns.handedOver(), 4u) << "settled jobs still count as handed over";
}

// Where the archive cannot be written, the job that failed is done but keeps
// the turn: what follows it is never written, and settling ends with it.
TEST(TurnOrderTest, AnErrorInTheMiddleKeepsTheTurnFromTheJobsAfter) {
  Turns turns;
  for (int i = 0; i < 4; ++i) turns.handOver();
  while (turns.hasQueued()) turns.take();
  turns.park(2);
  turns.done(0);
  turns.passTurn();
  turns.done(1);  // its write failed: the turn is not passed on
  std::vector<std::uint64_t> settled;
  turns.settleDone([&](TestJob& job) { settled.push_back(job.number); });
  EXPECT_EQ(named(settled), "0 1 ");
  EXPECT_TRUE(turns.isTurnOf(1));
  EXPECT_FALSE(turns.frontDone());
  EXPECT_EQ(turns.stateOf(2), State::Parked);
}

TEST(TurnOrderTest, JobsAreTakenInTheOrderTheyWereHandedOver) {
  Turns turns;
  EXPECT_FALSE(turns.hasQueued());
  turns.handOver();
  turns.handOver();
  EXPECT_EQ(turns.take().number, 0u);
  turns.handOver();
  EXPECT_EQ(turns.take().number, 1u);
  EXPECT_EQ(turns.stateOf(1), State::Compressing);
  EXPECT_EQ(turns.stateOf(2), State::Queued);
  EXPECT_TRUE(turns.hasQueued());
  EXPECT_EQ(turns.take().number, 2u);
  EXPECT_FALSE(turns.hasQueued());
}

// Workers may take a later job before earlier ones: it still waits for its turn, and the
// first one queued is still found past the ones taken and the ones settled.
TEST(TurnOrderTest, AJobTakenAheadOfEarlierOnesWaitsForItsTurn) {
  Turns turns;
  for (int i = 0; i < 4; ++i) turns.handOver();
  EXPECT_EQ(turns.take(2).number, 2u);
  turns.park(2);
  EXPECT_EQ(turns.take().number, 0u);
  turns.done(0);
  Turns::Next next = turns.passTurn();
  EXPECT_EQ(next.job->number, 1u);
  EXPECT_EQ(next.state, State::Queued) << "found when a worker takes it";
  turns.settleDone([](TestJob&) {});
  EXPECT_EQ(turns.take().number, 1u);
  turns.done(1);
  next = turns.passTurn();
  EXPECT_EQ(next.job->number, 2u);
  EXPECT_EQ(next.state, State::Parked) << "written by whoever passed the turn";
  EXPECT_EQ(turns.take().number, 3u);
  EXPECT_FALSE(turns.hasQueued());
}

}  // namespace
}  // namespace vadero
