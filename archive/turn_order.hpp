// The order in which the jobs of a run write to the archive: one at a time,
// in the order they were handed over, whichever finishes compressing first.
//
// Jobs are numbered as they are handed over. Each is queued until a worker
// takes it, in whatever order the workers choose, then compressed; one complete before its turn is
// parked, and whoever passes the turn on to it writes it. The job whose turn it is writes and
// passes the turn on; once written, a job is done, and the done jobs at the front are settled
// (reported, their table entries filled) in their order. The class itself is plain: the threads
// around it hold it under their lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace vadero {

template <class Job>
class TurnOrder {
 public:
  enum class State {
    Queued,       // waits for a worker
    Compressing,  // a worker has it
    Parked,       // complete before its turn: whoever has the turn writes it
    Done,         // written, or left out; ready to be settled
  };

  // A new job, numbered after the last: Job is made of its number and `args`.
  template <class... Args>
  Job& handOver(Args&&... args) {
    const std::uint64_t number = handedOver();
    ++queued_;
    return jobs_.emplace_back(number, std::forward<Args>(args)...).job;
  }
  std::uint64_t handedOver() const { return first_ + jobs_.size(); }
  // Handed over and not yet settled.
  std::size_t unsettled() const { return jobs_.size(); }
  bool hasQueued() const { return queued_ > 0; }

  // The first job queued, now being compressed; only while hasQueued().
  Job& take() {
    nextToTake_ = std::max(nextToTake_, first_);
    while (entryOf(nextToTake_).state != State::Queued) ++nextToTake_;
    return take(nextToTake_);
  }
  // The queued job `number`, now being compressed.
  Job& take(std::uint64_t number) {
    Entry& entry = entryOf(number);
    entry.state = State::Compressing;
    --queued_;
    return entry.job;
  }

  std::uint64_t turn() const { return turn_; }
  bool isTurnOf(std::uint64_t number) const { return turn_ == number; }
  State stateOf(std::uint64_t number) const { return entryOf(number).state; }
  Job& at(std::uint64_t number) { return entryOf(number).job; }

  // A job complete before its turn, or given back to wait for it.
  void park(std::uint64_t number) { entryOf(number).state = State::Parked; }

  // What follows a job written: the next job, null when the walk has not
  // handed it over yet, and its state. A compressing one is to be told the
  // turn has come, a parked one to be written by whoever passed the turn,
  // and a queued one finds the turn when a worker takes it.
  struct Next {
    Job* job;
    State state;
  };
  // A job written, or left out.
  void done(std::uint64_t number) { entryOf(number).state = State::Done; }
  // The job whose turn it is is done: the turn moves on to the next.
  Next passTurn() {
    ++turn_;
    if (turn_ == handedOver()) return Next{nullptr, State::Queued};
    Entry& next = entryOf(turn_);
    return Next{&next.job, next.state};
  }

  bool isFirst(std::uint64_t number) const { return number == first_; }
  bool frontDone() const { return !jobs_.empty() && jobs_.front().state == State::Done; }
  // Hands each job done at the front, in order, to `settle`, and forgets it.
  template <class Settle>
  void settleDone(Settle settle) {
    while (frontDone()) {
      settle(jobs_.front().job);
      jobs_.pop_front();
      ++first_;
    }
  }

 private:
  struct Entry {
    template <class... Args>
    explicit Entry(std::uint64_t number, Args&&... args)
        : job(number, std::forward<Args>(args)...) {}
    State state = State::Queued;
    Job job;
  };

  Entry& entryOf(std::uint64_t number) { return jobs_[static_cast<std::size_t>(number - first_)]; }
  const Entry& entryOf(std::uint64_t number) const {
    return jobs_[static_cast<std::size_t>(number - first_)];
  }

  std::deque<Entry> jobs_;        // handed over and not yet settled
  std::uint64_t first_ = 0;       // the number of jobs_.front()
  std::uint64_t nextToTake_ = 0;  // no job before it is queued
  std::size_t queued_ = 0;
  std::uint64_t turn_ = 0;
};

}  // namespace vadero
