// Which queued job a free worker takes: the heaviest, so that the few big
// files a run's time hangs on start as soon as they are known rather than
// when table order reaches them, and the small ones fill in around them.
// Jobs of the same weight go in table order. The class itself is plain: the
// threads around it hold it under their lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace vadero {

class JobChoice {
 public:
  void add(std::uint64_t number, std::uint64_t weight) {
    byNumber_.emplace(number, weight);
    byWeight_.emplace(weight, number);
  }
  bool empty() const { return byNumber_.empty(); }
  // The first in table order, and the heaviest; only while !empty().
  std::uint64_t first() const { return byNumber_.begin()->first; }
  std::uint64_t heaviest() const { return byWeight_.begin()->second; }
  // The job is taken.
  void remove(std::uint64_t number) {
    const auto found = byNumber_.find(number);
    byWeight_.erase({found->second, number});
    byNumber_.erase(found);
  }

 private:
  // The heaviest first, and of those the first in table order.
  struct HeavierFirst {
    bool operator()(const std::pair<std::uint64_t, std::uint64_t>& a,
                    const std::pair<std::uint64_t, std::uint64_t>& b) const {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    }
  };

  std::map<std::uint64_t, std::uint64_t> byNumber_;                           // number: weight
  std::set<std::pair<std::uint64_t, std::uint64_t>, HeavierFirst> byWeight_;  // weight, number
};

}  // namespace vadero
