// Jobs run on workers in any order and are settled in the order they were handed over, with
// the steps between them; a job that stops the run drops what came after it, one that met a
// full disk beside others runs again alone, what waits stays within its bounds, and each job
// is told the observer of the thread that runs it.

#include "archive/block_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vadero {
namespace {

using Settled = BlockJob::Settled;

// Where a job ran, and the observer it was told of.
struct Ran {
  std::thread::id thread;
  FileProgress* progress = nullptr;
  bool slight = false;  // handed over as slight
};

// What the jobs of one test did, in the order they did it on the calling thread.
struct Log {
  std::vector<std::string> settled;
  std::vector<std::string> undone;
  std::vector<Ran> ran;  // as they were settled
  std::atomic<int> alive{0};
  int mostAlive = 0;
};

class FakeJob final : public BlockJob {
 public:
  struct Behaviour {
    std::chrono::microseconds runFor{0};
    Settled beside = Settled::Done;  // when settled while others ran
    bool throwsOnRun = false;
    bool slight = false;
  };

  FakeJob(Log& log, std::string name, Behaviour behaviour)
      : log_(log), name_(std::move(name)), behaviour_(behaviour) {
    log_.mostAlive = std::max(log_.mostAlive, ++log_.alive);
  }
  ~FakeJob() override { --log_.alive; }

  void run(FileProgress* progress) override {
    std::this_thread::sleep_for(behaviour_.runFor);
    if (behaviour_.throwsOnRun) throw std::bad_alloc();
    ++runs_;
    ran_ = {std::this_thread::get_id(), progress, behaviour_.slight};
  }
  Settled settle(bool alone) override {
    log_.ran.push_back(ran_);
    log_.settled.push_back(name_ + (alone ? " alone" : "") + " after " + std::to_string(runs_) +
                           " runs");
    return alone && behaviour_.beside == Settled::Again ? Settled::Done : behaviour_.beside;
  }
  void undo() override {
    log_.undone.push_back(name_);
    runs_ = 0;
  }

 private:
  Log& log_;
  std::string name_;
  Behaviour behaviour_;
  int runs_ = 0;
  Ran ran_;  // by run(), read by settle() once it is done
};

// An observer told nothing that matters here.
class Silent final : public FileProgress {
 public:
  void fileStarted(std::uint64_t) override {}
  void bytesRead(std::uint64_t) override {}
  void fileFinished() override {}
};

class BlockJobsTest : public testing::Test {
 protected:
  Log log_;

  void add(BlockJobs& jobs, const std::string& name, FakeJob::Behaviour behaviour = {},
           BlockJobs::Cost cost = {}) {
    cost.slight = behaviour.slight;
    jobs.add(std::make_unique<FakeJob>(log_, name, behaviour), cost);
  }
};

TEST_F(BlockJobsTest, SettlesInTheOrderHandedOverWhateverOrderTheyFinishIn) {
  for (unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    log_.settled.clear();
    BlockJobs jobs(threads);
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) {
      // The earlier jobs take longest, so the later ones finish first.
      add(jobs, "job" + std::to_string(i), {.runFor = std::chrono::milliseconds(12 - i)},
          {.size = static_cast<std::uint64_t>(i) << 16, .group = static_cast<std::uint64_t>(i)});
      expected.push_back("job" + std::to_string(i) + (threads == 1 ? " alone" : "") +
                         " after 1 runs");
      if (i % 4 == 0) {
        const std::string step = "step" + std::to_string(i);
        jobs.then([this, step] { log_.settled.push_back(step); }, 0);
        expected.push_back(step);
      }
    }
    EXPECT_TRUE(jobs.finish());
    EXPECT_EQ(log_.settled, expected);
  }
}

TEST_F(BlockJobsTest, AJobThatStopsTheRunDropsWhatCameAfterIt) {
  BlockJobs jobs(4);
  add(jobs, "first");
  add(jobs, "stops", {.runFor = std::chrono::milliseconds(100), .beside = Settled::Stop});
  for (int i = 0; i < 6; ++i) add(jobs, "later" + std::to_string(i));
  jobs.then([this] { log_.settled.push_back("a step after"); }, 0);
  EXPECT_FALSE(jobs.finish());
  EXPECT_TRUE(jobs.stopped());
  EXPECT_EQ(log_.settled, (std::vector<std::string>{"first after 1 runs", "stops after 1 runs"}));
  // The later jobs all ran while the long one did: each was taken back.
  EXPECT_EQ(log_.undone.size(), 6u);
  add(jobs, "handed over once stopped");
  EXPECT_EQ(log_.settled.size(), 2u);
}

TEST_F(BlockJobsTest, AFullDiskBesideOthersIsMetAgainAloneAndTheRestGoesOnAlone) {
  BlockJobs jobs(4);
  add(jobs, "first");
  add(jobs, "full", {.runFor = std::chrono::milliseconds(100), .beside = Settled::Again});
  for (int i = 0; i < 3; ++i) add(jobs, "later" + std::to_string(i));
  EXPECT_TRUE(jobs.finish());
  EXPECT_EQ(log_.settled,
            (std::vector<std::string>{"first after 1 runs", "full after 1 runs",
                                      "full alone after 1 runs", "later0 alone after 1 runs",
                                      "later1 alone after 1 runs", "later2 alone after 1 runs"}));
  EXPECT_EQ(log_.undone, (std::vector<std::string>{"later0", "later1", "later2", "full"}));
  EXPECT_FALSE(jobs.threaded());
}

// A job that stops the run or meets a full disk is settled while the other workers are still
// in their batches of small jobs: when they finish, none may take another from the lanes the
// hand-back let go of. Many rounds, so that a worker ending its batch meets the hand-back.
TEST_F(BlockJobsTest, NoWorkerTakesAJobOnceTheRestIsTakenBack) {
  for (const Settled settled : {Settled::Again, Settled::Stop}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE((settled == Settled::Stop ? "a stop, round " : "a full disk, round ") +
                   std::to_string(round));
      log_.settled.clear();
      log_.undone.clear();
      BlockJobs jobs(4);
      add(jobs, "taken back", {.runFor = std::chrono::milliseconds(2), .beside = settled},
          {.size = 1 << 20});
      constexpr int kSmall = 300;
      for (int i = 0; i < kSmall; ++i) {
        add(jobs, "small" + std::to_string(i), {.runFor = std::chrono::microseconds(50)},
            {.group = static_cast<std::uint64_t>(i / 8)});
      }
      EXPECT_EQ(jobs.finish(), settled == Settled::Again);
      EXPECT_FALSE(jobs.threaded());
      // Alone, after a full disk, every small job runs again in turn; after a stop, none is
      // settled.
      const std::size_t expected = settled == Settled::Again ? 2 + kSmall : 1;
      ASSERT_EQ(log_.settled.size(), expected);
      if (settled == Settled::Again) {
        EXPECT_EQ(log_.settled.back(), "small299 alone after 1 runs");
      }
    }
  }
}

TEST_F(BlockJobsTest, WhatWaitsStaysWithinTheBytesItMayHold) {
  // Two workers may hold 1 MiB waiting: ten jobs of 100 KiB, and the one being handed over.
  BlockJobs jobs(2);
  for (int i = 0; i < 100; ++i) {
    add(jobs, "job" + std::to_string(i), {.runFor = std::chrono::milliseconds(1)},
        {.held = 100 << 10});
  }
  EXPECT_TRUE(jobs.finish());
  EXPECT_EQ(log_.settled.size(), 100u);
  EXPECT_LE(log_.mostAlive, 11);
}

TEST_F(BlockJobsTest, WhatWaitsStaysWithinTheDescriptorsItMayKeep) {
  BlockJobs jobs(2);  // 32 descriptors
  for (int i = 0; i < 100; ++i) {
    add(jobs, "job" + std::to_string(i), {.runFor = std::chrono::milliseconds(1)},
        {.descriptors = 4});
  }
  EXPECT_TRUE(jobs.finish());
  EXPECT_LE(log_.mostAlive, 9);
}

TEST_F(BlockJobsTest, RunningOutOfMemoryOnAWorkerIsThrownWhereItIsSettled) {
  BlockJobs jobs(3);
  add(jobs, "first", {.runFor = std::chrono::milliseconds(10)});
  add(jobs, "throws", {.throwsOnRun = true});
  add(jobs, "later");
  EXPECT_THROW(jobs.finish(), std::bad_alloc);
  EXPECT_EQ(log_.settled, (std::vector<std::string>{"first after 1 runs"}));
}

TEST_F(BlockJobsTest, EachJobIsToldTheObserverOfTheThreadThatRunsIt) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    log_.ran.clear();
    std::vector<Silent> observers(observersFor(threads));
    std::vector<FileProgress*> progress;
    for (Silent& observer : observers) progress.push_back(&observer);
    BlockJobs jobs(threads, progress);
    EXPECT_EQ(jobs.ownProgress(), progress.back());
    const bool threaded = jobs.threaded();  // where the system starts workers
    for (int i = 0; i < 40; ++i) {
      add(jobs, "job" + std::to_string(i),
          {.runFor = std::chrono::microseconds(500), .slight = i % 5 == 0},
          {.size = std::uint64_t{1} << 16, .group = static_cast<std::uint64_t>(i)});
    }
    EXPECT_TRUE(jobs.finish());
    ASSERT_EQ(log_.ran.size(), 40u);
    // Each observer is one thread's, and each thread has one observer.
    std::map<FileProgress*, std::set<std::thread::id>> threadsOf;
    std::map<std::thread::id, std::set<FileProgress*>> observersOf;
    for (const Ran& ran : log_.ran) {
      threadsOf[ran.progress].insert(ran.thread);
      observersOf[ran.thread].insert(ran.progress);
      if (!threaded || ran.slight) {
        EXPECT_EQ(ran.thread, std::this_thread::get_id());
        EXPECT_EQ(ran.progress, progress.back()) << "the calling thread's";
      } else {
        EXPECT_NE(ran.thread, std::this_thread::get_id());
        EXPECT_NE(ran.progress, progress.back()) << "a worker's";
      }
    }
    EXPECT_FALSE(threadsOf.contains(nullptr));
    for (const auto& [observer, seenOn] : threadsOf) EXPECT_EQ(seenOn.size(), 1u);
    for (const auto& [thread, told] : observersOf) EXPECT_EQ(told.size(), 1u);
  }
}

TEST_F(BlockJobsTest, WithoutObserversEachJobIsToldNone) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    log_.ran.clear();
    BlockJobs jobs(threads);
    for (int i = 0; i < 8; ++i) add(jobs, "job" + std::to_string(i), {.slight = i == 0});
    EXPECT_TRUE(jobs.finish());
    ASSERT_EQ(log_.ran.size(), 8u);
    for (const Ran& ran : log_.ran) EXPECT_EQ(ran.progress, nullptr);
  }
}

TEST(InflatingThreadsTest, AsManyAsTheDescriptorsAndTheAddressSpaceServe) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    unsigned asked;
    std::size_t descriptors;
    std::optional<std::uint64_t> addressSpace;
    unsigned threads;
  };
  const Case cases[] = {
      {"no limit that binds", 8, 1 << 15, std::nullopt, 8},
      {"one asked", 1, 1 << 15, std::nullopt, 1},
      {"17 descriptors a thread", 64, 17 * 10, std::nullopt, 10},
      {"too few descriptors for two", 8, 33, std::nullopt, 1},
      {"none at all", 8, 0, std::nullopt, 1},
      {"about 2.8 MiB a thread in half the space left", 64, 1 << 15, 20 * kMiB, 3},
      {"too little space for two", 8, 1 << 15, 4 * kMiB, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inflatingThreads(c.asked, c.descriptors, c.addressSpace), c.threads) << c.what;
  }
}

}  // namespace
}  // namespace vadero
