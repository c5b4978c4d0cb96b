#include "libvadero/opened_archive.hpp"

#include <algorithm>

namespace vadero::library {

platform::Result<std::size_t> BlockWindow::readAt(std::uint64_t offset,
                                                  std::span<unsigned char> buffer) {
  const std::uint64_t left = offset < end_ ? end_ - offset : 0;
  return archive_.readAt(
      offset, buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left))));
}

std::unique_ptr<WindowInflater> InflaterPool::take(std::uint64_t offset) {
  {
    platform::MutexLock lock(mutex_);
    if (!idle_.empty()) {
      auto chosen = std::find_if(idle_.begin(), idle_.end(),
                                 [&](const auto& idle) { return idle->lastEnd == offset; });
      if (chosen == idle_.end()) chosen = idle_.begin();
      std::unique_ptr<WindowInflater> inflater = std::move(*chosen);
      idle_.erase(chosen);
      return inflater;
    }
  }
  return std::make_unique<WindowInflater>(source_);
}

void InflaterPool::give(std::unique_ptr<WindowInflater> inflater) {
  platform::MutexLock lock(mutex_);
  try {
    idle_.push_back(std::move(inflater));
  } catch (const std::bad_alloc&) {
    // The inflater goes: the next read makes one of its own.
  }
}

}  // namespace vadero::library

vadero_archive::vadero_archive(Source bytes) : held_(std::move(bytes)), inflaters(source()) {
  const vadero::OpenedArchive opened = vadero::openArchive(source());
  if (opened.fatal) {
    fatal = opened.fatal;
    return;
  }
  zeroWord = opened.zeroWordProblem();
  index.emplace(source(), opened.header);
}
