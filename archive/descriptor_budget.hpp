// How the descriptors the process may open are shared out: one rule for
// the walk, the packer's workers, the extractor and the inflating workers,
// so that every share follows from the same limit. Half goes to the
// directories held on the path being walked or made, the rest to the files
// being read or written, the archive and the workers.
#pragma once

#include <algorithm>
#include <cstddef>

namespace vadero {

class DescriptorBudget {
 public:
  // For a process that may hold `openFiles` open (platform::openFilesLimit).
  explicit DescriptorBudget(std::size_t openFiles) : openFiles_(openFiles) {}

  // The directories the walk may hold open, its top's handle included.
  std::size_t walkAnchors() const { return openFiles_ / 2; }
  // Of them, those held below the top: at least two.
  std::size_t heldBelowTheTop() const { return std::max<std::size_t>(walkAnchors(), 3) - 1; }
  // What the walk leaves the packer: as many as it keeps for its way back.
  std::size_t besideTheWalk() const { return openFiles_ / 2; }
  // The directories the extractor holds below its root: as many as the walk
  // holds, so that whatever was packed under a limit extracts under it, and
  // no more than kMostHeldToExtract, as a deeper path is rare and reopened.
  static constexpr std::size_t kMostHeldToExtract = 200;
  std::size_t heldToExtract() const { return std::min(kMostHeldToExtract, heldBelowTheTop()); }
  // What the inflating workers may open beyond what a run on one thread
  // needs: the directories it holds and a few besides (the archive, the
  // standard streams, the file being made).
  std::size_t besideOneInflatingThread() const {
    const std::size_t all = 2 * walkAnchors();
    const std::size_t oneThread = heldToExtract() + kBesideHeldToExtract;
    return all - std::min(all, oneThread);
  }

 private:
  static constexpr std::size_t kBesideHeldToExtract = 56;
  std::size_t openFiles_;
};

}  // namespace vadero
