#include "libvadero/opened_archive.hpp"

namespace vadero::library {

std::unique_ptr<BlockInflater> InflaterPool::take() {
  {
    platform::MutexLock lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<BlockInflater> inflater = std::move(idle_.back());
      idle_.pop_back();
      return inflater;
    }
  }
  return std::make_unique<BlockInflater>(source_);
}

void InflaterPool::give(std::unique_ptr<BlockInflater> inflater) {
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
  zeroWordSet = opened.header.zeroWord != 0;
  index.emplace(source(), opened.header);
}
