// An open archive as the interface's calls share it: its bytes, its table,
// and the inflaters its readers take turns with.
#pragma once

#include <optional>
#include <variant>

#include "archive/block_claims.hpp"
#include "archive/byte_source.hpp"
#include "archive/file_source.hpp"
#include "archive/inflater_pool.hpp"
#include "libvadero/archive_index.hpp"
#include "vadero/vadero.h"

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
  vadero::InflaterPool inflaters;
  std::optional<vadero::ArchiveProblem> fatal;
  std::optional<vadero::ArchiveProblem> zeroWord;
  std::optional<vadero::library::ArchiveIndex> index;
};
