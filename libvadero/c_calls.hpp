// What the C calls share: the guard that keeps anything thrown inside the
// library from getting past a call, the checks of their arguments, and the
// statuses for what the table says against reading an entry.
#pragma once

#include <cstdint>
#include <new>
#include <optional>

#include "archive/block_inflater.hpp"
#include "archive/file_source.hpp"
#include "libvadero/opened_archive.hpp"
#include "libvadero/status.hpp"
#include "vadero/vadero.h"

namespace vadero::library {

// Runs the call, turning what it throws into a status.
template <class Call>
vadero_status* guarded(Call call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  } catch (...) {
    try {
      return makeStatus(VADERO_INTERNAL, "", "an unexpected failure inside the library");
    } catch (...) {
      return outOfMemory();
    }
  }
}

inline vadero_status* invalid(const char* what) {
  return makeStatus(VADERO_INVALID_ARGUMENT, "", what);
}

inline const ArchiveIndex* indexOf(const vadero_archive* archive) {
  return archive != nullptr ? &*archive->index : nullptr;
}

inline bool isEntry(const vadero_archive* archive, vadero_entry entry) {
  return archive != nullptr && archive->index->contains(entry);
}

inline bool isFile(const vadero_archive* archive, vadero_entry entry) {
  return isEntry(archive, entry) && !archive->index->isDirectory(entry);
}

// The file opened to read as an archive, into `source`; why it cannot be
// (VADERO_CANNOT_OPEN) otherwise.
vadero_status* readableFile(platform::Result<std::optional<platform::ReadOnlyFile>> file,
                            std::optional<FileSource>& source);

vadero_status* nameProblem(const ArchiveIndex& index, vadero_entry entry);
vadero_status* blockProblem(const ArchiveIndex& index, vadero_entry entry,
                            const BlockOutcome& outcome);
vadero_status* blockProblem(const ArchiveIndex& index, vadero_entry entry, BlockStatus status);
// What the table alone says against reading the entry: its name, then what
// its block shows of the problems in `checked`, in this order.
vadero_status* tableProblem(const ArchiveIndex& index, vadero_entry entry, std::uint8_t checked);

// What listing an entry checks, and what reading it does.
constexpr std::uint8_t kListedChecks = kBlockOutside | kBlockShort;
constexpr std::uint8_t kReadChecks = kListedChecks | kBlockOverlaps;

}  // namespace vadero::library
