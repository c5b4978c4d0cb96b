/*
 * Plays the parts of the table's reader and the workers on one thread, so that each answer of the
 * plan can be checked at a chosen moment. Groups of files are handed over, examined and so turned
 * into numbered jobs, which are then taken and reported finished. The order matters: a group has
 * to be started before it can be reported examined, and its jobs exist only after that. The
 * helpers at the top build groups from sizes alone and read the jobs back as sizes, so a case is
 * just lists of numbers.
 */
#include "archive/job_plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vadero {
namespace {

// Files examined at the sizes listed; a file left out is listed at 0.
std::vector<PackMember> filesOf(const std::vector<std::uint32_t>& sizes) {
  std::vector<PackMember> files;
  for (const std::uint32_t size : sizes) {
    PackMember& member = files.emplace_back();
    member.listedSize = size;
  }
  return files;
}

// The sizes of the jobs' files, in the order the jobs were made.
std::vector<std::vector<std::uint32_t>> jobsOf(JobPlan& plan) {
  std::vector<std::vector<std::uint32_t>> jobs;
  JobPlan::Turns& turns = plan.turns();
  // Reads the jobs in place without taking them, from the one whose turn it is; called before any
  // job is taken, this lists them all.
  for (std::uint64_t n = turns.turn(); n < turns.handedOver(); ++n) {
    std::vector<std::uint32_t>& sizes = jobs.emplace_back();
    for (const PackMember& member : turns.at(n).members) sizes.push_back(member.listedSize);
  }
  return jobs;
}

// Hands the group over and examines it at once, as one worker would.
void handOverExamined(JobPlan& plan, const std::vector<std::uint32_t>& sizes) {
  plan.handOver(filesOf(sizes));
  // A failed assertion here leaves only this helper, not the test that called it.
  ASSERT_EQ(plan.findWork(), JobPlan::Work::Examine);
  plan.examined(plan.startExamining());
}

TEST(JobPlanTest, BigFilesGoAloneAndSmallOnesTogetherUpToAJobsWorth) {
  // One byte over what may share a job; the last case has a file of exactly 64 KiB sharing one.
  constexpr std::uint32_t kBig = 64 * 1024 + 1;
  // Four of these come to 245760 bytes and share a job; a fifth would make 307200, so it starts
  // another.
  constexpr std::uint32_t kSmall = 60 * 1024;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> sizes;
    std::vector<std::vector<std::uint32_t>> jobs;
  };
  const Case cases[] = {
      {"small files together", {10, 20, 30}, {{10, 20, 30}}},
      {"a big file between small ones", {10, kBig, 20}, {{10}, {kBig}, {20}}},
      {"two big files", {kBig, kBig}, {{kBig}, {kBig}}},
      {"small files up to a job's bytes",
       {kSmall, kSmall, kSmall, kSmall, kSmall},
       {{kSmall, kSmall, kSmall, kSmall}, {kSmall}}},
      {"files left out take no room", {0, 0, kBig, 0}, {{0, 0}, {kBig}, {0}}},
      {"a small file exactly at the limit", {64 * 1024, 10}, {{64 * 1024, 10}}},
  };
  for (const Case& c : cases) {
    JobPlan plan(2);
    handOverExamined(plan, c.sizes);
    EXPECT_EQ(jobsOf(plan), c.jobs) << c.name;
    // Counted in jobs, not files: three small files together count as one.
    EXPECT_EQ(plan.unsettled(), c.jobs.size()) << c.name;
  }
}

TEST(JobPlanTest, AGroupBecomesJobsOnlyOnceTheGroupsBeforeItAreExamined) {
  JobPlan plan(4);
  plan.handOver(filesOf({1}));
  plan.handOver(filesOf({2}));
  PackGroup& first = plan.startExamining();
  PackGroup& second = plan.startExamining();
  EXPECT_EQ(first.members.front().listedSize, 1u) << "examined in table order";
  // The result is the number of jobs this call made, which may include those of groups examined
  // earlier.
  EXPECT_EQ(plan.examined(second), 0u) << "waits for the first";
  EXPECT_EQ(plan.turns().handedOver(), 0u);
  EXPECT_EQ(plan.examined(first), 2u) << "both made, in table order";
  EXPECT_EQ(jobsOf(plan), (std::vector<std::vector<std::uint32_t>>{{1}, {2}}));
}

TEST(JobPlanTest, HalfOfTheWorkersExamineAtOnceAndTheRestCompress) {
  JobPlan plan(4);
  // Leaves a job ready, so that examining is chosen over compressing below rather than for want of
  // a job.
  handOverExamined(plan, {1});
  for (int i = 0; i < 3; ++i) plan.handOver(filesOf({1}));
  EXPECT_EQ(plan.findWork(), JobPlan::Work::Examine) << "groups first";
  plan.startExamining();
  EXPECT_EQ(plan.findWork(), JobPlan::Work::Examine);
  plan.startExamining();
  EXPECT_EQ(plan.findWork(), JobPlan::Work::Compress) << "two of four examine already";
  plan.takeJob();
  EXPECT_EQ(plan.findWork(), JobPlan::Work::None) << "a group waits, but no examiner is free";

  JobPlan alone(1);
  alone.handOver(filesOf({1}));
  EXPECT_EQ(alone.findWork(), JobPlan::Work::Examine) << "one worker examines too";
}

// A file bigger than a piece is a job for each piece, in order, between the
// jobs of the files around it: the first piece carries the file, and all of
// them share its one opening; each counts as a file queued.
TEST(JobPlanTest, AFileBiggerThanAPieceIsAJobForEachPiece) {
  constexpr auto kPiece = static_cast<std::uint32_t>(kPieceSize);
  // These make 2, 2 and 4 pieces: a single byte over needs another piece, an exact multiple does
  // not.
  for (const std::uint32_t size : {kPiece + 1, 2 * kPiece, 3 * kPiece + 5}) {
    SCOPED_TRACE(size);
    const std::uint32_t count = (size + kPiece - 1) / kPiece;
    JobPlan plan(2);
    handOverExamined(plan, {10, kPiece, size, 20});
    JobPlan::Turns& turns = plan.turns();
    // The three besides the pieces are the files of 10, kPiece and 20 bytes, so the pieces start
    // at job 2 and the last file is job count + 2.
    ASSERT_EQ(turns.handedOver(), count + 3);
    EXPECT_EQ(turns.at(0).members.size(), 1u);
    EXPECT_FALSE(turns.at(1).members.front().pieces) << "a file of one piece is deflated whole";
    const PackMember& first = turns.at(2).members.front();
    for (std::uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(turns.at(2 + i).members.size(), 1u);
      const PackMember& piece = turns.at(2 + i).members.front();
      EXPECT_EQ(piece.piece.index, i);
      EXPECT_EQ(piece.piece.count, count);
      // Each piece keeps the size of the whole file, not its own.
      EXPECT_EQ(piece.listedSize, size);
      EXPECT_EQ(piece.verdict.kind, first.verdict.kind);
      EXPECT_EQ(piece.pieces, first.pieces);
    }
    EXPECT_FALSE(turns.at(count + 2).members.front().pieces);
    // None is reported finished: taking a job is enough to free its room in the queue.
    for (std::uint32_t i = 0; i < count + 3; ++i) plan.takeJob();
    EXPECT_TRUE(plan.halfEmpty());
    EXPECT_TRUE(plan.hasRoom()) << "every piece taken leaves the queue empty";
  }
}

TEST(JobPlanTest, TheHeaviestJobGoesFirstWhileAWorkerIsLeftForTheTurn) {
  constexpr std::uint32_t kMiB = 1 << 20;
  JobPlan plan(2);
  handOverExamined(plan, {10, kMiB / 2, kMiB, 20});  // jobs 0 to 3
  const JobPlan::Taken heaviest = plan.takeJob();
  EXPECT_EQ(heaviest.job.number, 2u);
  EXPECT_TRUE(heaviest.outOfOrder);
  const JobPlan::Taken next = plan.takeJob();
  EXPECT_EQ(next.job.number, 0u) << "the other worker is left for the first in table order";
  EXPECT_FALSE(next.outOfOrder);
  // Each call hands back the outOfOrder its job was taken with: true for job 2, false for job 0.
  plan.jobFinished(true);
  plan.jobFinished(false);
  EXPECT_EQ(plan.takeJob().job.number, 1u) << "out of order again once the first is finished";
  EXPECT_EQ(plan.turns().stateOf(1), JobPlan::Turns::State::Compressing);

  JobPlan alone(1);
  handOverExamined(alone, {10, kMiB});
  // Job 1 is far heavier, but taking it would leave no worker for job 0.
  EXPECT_EQ(alone.takeJob().job.number, 0u) << "one worker goes in table order";
}

TEST(JobPlanTest, TheQueueTakesGroupsUntilFullAndMoreOnceHalfEmpty) {
  JobPlan plan(1);  // 512 files may wait
  for (int i = 0; i < 15; ++i) plan.handOver(filesOf(std::vector<std::uint32_t>(32, 1)));
  EXPECT_TRUE(plan.hasRoom());
  plan.handOver(filesOf(std::vector<std::uint32_t>(32, 1)));
  EXPECT_FALSE(plan.hasRoom()) << "512 files queued";
  EXPECT_TRUE(plan.crowded());
  // Examining frees no room, as the files still wait, now as jobs.
  for (int i = 0; i < 16; ++i) plan.examined(plan.startExamining());
  for (int i = 0; i < 8; ++i) {
    // At 32 files a job, seven taken leave 288 files, still over half of 512; the eighth leaves
    // 256.
    EXPECT_TRUE(plan.crowded()) << "jobs taken: " << i;
    plan.jobFinished(plan.takeJob().outOfOrder);
  }
  EXPECT_FALSE(plan.crowded()) << "half empty";
  EXPECT_TRUE(plan.halfEmpty());
  EXPECT_TRUE(plan.hasRoom());
}

}  // namespace
}  // namespace vadero
