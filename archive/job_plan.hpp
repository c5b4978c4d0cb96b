// The packer's words:
//   group     files the walk hands over together, examined by one worker;
//   job       consecutive files whose blocks are compressed by one worker
//             and written one after the other;
//   turn      the job whose blocks go to the archive next, in table order;
//             only the worker that has it writes the archive;
//   park      to leave a job complete before its turn for whoever has the
//             turn to write, and go on with another;
//   lot       the one scratch file that holds the parked blocks there is
//             no memory for;
//   give back to empty the lot, for the archive's sake, when its file
//             system is full: the jobs whose bytes were there are
//             compressed once more in their turn;
//   settle    to take a job's outcome over on the calling thread, in table
//             order: its lines reported, its table entries filled.
//
// The plan says what there is to do next: which group to examine, which job
// to take, and whose turn it is. It does no I/O and starts no threads; the
// workers hold it under their one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "archive/job_choice.hpp"
#include "archive/pack_job.hpp"
#include "archive/turn_order.hpp"

namespace vadero {

class JobPlan {
 public:
  using Turns = TurnOrder<PackJob>;
  // Files up to this size listed are gathered into jobs of several, up to
  // these limits, so that small files do not cost a hand-over each.
  static constexpr std::uint64_t kSmallFile = 64 * 1024;
  static constexpr std::size_t kFilesPerJob = 32;
  static constexpr std::uint64_t kBytesPerJob = 256 * 1024;

  // For `workers` workers; fewer may start.
  explicit JobPlan(std::size_t workers) : workers_(workers) {}
  void setWorkers(std::size_t workers) { workers_ = workers; }

  // The calling thread's side: whether a group may be handed over now, and
  // whether it waits until the queue is half empty again.
  bool hasRoom() const;
  bool crowded() const;
  void handOver(std::vector<PackMember> files);
  // Files the calling thread examined itself, made into jobs at once, when
  // it packs them alone.
  void handOverExamined(std::vector<PackMember> files);

  // What a free worker does next: examine a group first, as that is quick
  // and finds the big files early; else compress a job.
  enum class Work { None, Examine, Compress };
  Work findWork() const;
  // The group to examine, on Examine.
  PackGroup& startExamining();
  // The group is examined: the groups examined at the front are made into
  // jobs. The number of jobs made.
  std::uint64_t examined(PackGroup& group);
  // Whether a group waits to be examined.
  bool toExamine() const { return groupsToExamine_ > 0; }
  // The job to compress, on Compress: the heaviest, out of table order only
  // while another worker is left for the job whose turn it is, as the ones
  // out of order may have to wait for their turns.
  struct Taken {
    PackJob& job;
    bool outOfOrder;
  };
  Taken takeJob();
  // The worker is done with a job it took.
  void jobFinished(bool outOfOrder);
  // Whether the files queued are down to half of what may be.
  bool halfEmpty() const { return queuedFiles_ <= queuedFilesLimit() / 2; }

  // The jobs made and not yet settled, and whose turn it is.
  Turns& turns() { return turns_; }
  const Turns& turns() const { return turns_; }
  // Handed over and not yet settled, groups and jobs.
  std::size_t unsettled() const { return turns_.unsettled() + groups_.size(); }

 private:
  std::size_t queuedFilesLimit() const;
  std::size_t jobsLimit() const;
  void makeJobs(std::vector<PackMember> members);
  void queuePieces(PackMember member);
  void queueJob(std::vector<PackMember> members, std::uint64_t size);

  std::size_t workers_;
  // The groups handed over and not yet made into jobs, in table order: the
  // last groupsToExamine_ of them wait for a worker to examine them.
  std::deque<PackGroup> groups_;
  std::size_t groupsToExamine_ = 0;
  std::size_t examining_ = 0;  // workers examining a group
  Turns turns_;
  JobChoice choice_;  // the jobs queued
  // Workers compressing a job taken before an earlier one that was queued.
  std::size_t outOfOrder_ = 0;
  std::size_t queuedFiles_ = 0;  // in groups and jobs not yet taken
};

}  // namespace vadero
