// An open archive as the interface's calls share it: its bytes, its table,
// and the inflaters its readers take turns with.
#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "archive/block_reader.hpp"
#include "archive/byte_source.hpp"
#include "archive/file_source.hpp"
#include "libvadero/archive_index.hpp"
#include "platform/mutex.hpp"
#include "vadero/vadero.h"

namespace vadero::library {

// The inflaters of whole-file reads, kept between reads: there are never
// more than the reads that ran at once, each of BlockInflater::kMemory.
class InflaterPool {
 public:
  explicit InflaterPool(ByteSource& source) : source_(source) {}

  std::unique_ptr<BlockInflater> take() EXCLUDES(mutex_);
  // Kept for the next read, or let go when there is no memory to keep it.
  void give(std::unique_ptr<BlockInflater> inflater) EXCLUDES(mutex_);

 private:
  ByteSource& source_;
  platform::Mutex mutex_;
  std::vector<std::unique_ptr<BlockInflater>> idle_ GUARDED_BY(mutex_);
};

}  // namespace vadero::library

struct vadero_archive {
  using Source = std::variant<vadero::MemorySource, vadero::FileSource>;

  // Reads the header and the table; `fatal` is set when the header leaves no
  // table to read.
  explicit vadero_archive(Source bytes);
  vadero_archive(const vadero_archive&) = delete;
  vadero_archive& operator=(const vadero_archive&) = delete;

  vadero::ByteSource& source() {
    return std::visit([](auto& held) -> vadero::ByteSource& { return held; }, held_);
  }

  Source held_;
  vadero::library::InflaterPool inflaters;
  std::optional<vadero::ArchiveProblem> fatal;
  bool zeroWordSet = false;
  std::optional<vadero::library::ArchiveIndex> index;
};
