/*
 * Turns what the index and the block checks found wrong into the statuses that C calls hand back,
 * a null pointer meaning that nothing was. tableProblem asks nameProblem first and looks at the
 * block's flags only when the name is sound; blockProblem then takes the code from codeOf and the
 * wording from describeBlock.
 */
#include "libvadero/c_calls.hpp"

#include <string>

#include "archive/block_claims.hpp"
#include "archive/entry_names.hpp"

namespace vadero::library {
namespace {

// The entry's path as problems give it, a directory's ending in '/'.
std::string shownPath(const ArchiveIndex& index, vadero_entry entry) {
  return index.path(entry) + (index.isDirectory(entry) ? "/" : "");
}

}  // namespace

// A failed open arrives as the Result's error, a file that is not a regular one as an empty
// optional. `source` is filled only when neither is the case.
vadero_status* readableFile(platform::Result<std::optional<platform::ReadOnlyFile>> file,
                            std::optional<FileSource>& source) {
  if (!file) return makeStatus(VADERO_CANNOT_OPEN, "", "cannot be opened: " + file.error().text());
  if (!file.value())
    return makeStatus(VADERO_CANNOT_OPEN, "", "cannot be opened: not a regular file");
  source.emplace(std::move(*file.value()));
  return nullptr;
}

vadero_status* nameProblem(const ArchiveIndex& index, vadero_entry entry) {
  switch (index.nameState(entry)) {
    case NameState::Sound: return nullptr;
    case NameState::Refused:
      // The index keeps only the fact of the refusal, so the reason is worked out again from the
      // name.
      return entryStatus(
          VADERO_REFUSED_NAME, shownPath(index, entry),
          "refused: " +
              vadero::nameRefusal(index.name(entry), vadero::NameRules::Everywhere).value_or(""));
    case NameState::Duplicate:
      return entryStatus(VADERO_DUPLICATE_NAME, shownPath(index, entry),
                         "refused: its directory already holds an entry of that name");
    case NameState::InsideRefused:
      return entryStatus(VADERO_INSIDE_REFUSED, shownPath(index, entry),
                         "it lies inside a refused directory");
  }
  return nullptr;
}

vadero_status* blockProblem(const ArchiveIndex& index, vadero_entry entry,
                            const vadero::BlockOutcome& outcome) {
  return entryStatus(codeOf(outcome.status), index.path(entry), vadero::describeBlock(outcome));
}

vadero_status* blockProblem(const ArchiveIndex& index, vadero_entry entry,
                            vadero::BlockStatus status) {
  vadero::BlockOutcome outcome;
  outcome.status = status;
  return blockProblem(index, entry, outcome);
}

vadero_status* tableProblem(const ArchiveIndex& index, vadero_entry entry, std::uint8_t checked) {
  if (vadero_status* name = nameProblem(index, entry)) return name;
  // `checked` picks the flags that count, and the order below decides between several: a block
  // both overlapping and short is reported as overlapping under kReadChecks but as short under
  // kListedChecks. Directories carry no block flags and pass.
  const std::uint8_t flags = index.blockFlags(entry) & checked;
  if (flags & kBlockOutside) {
    return blockProblem(index, entry, vadero::BlockStatus::OutsideRegion);
  }
  if (flags & kBlockOverlaps) {
    return blockProblem(index, entry, vadero::BlockStatus::Overlaps);
  }
  if (flags & kBlockShort) {
    return blockProblem(index, entry, vadero::BlockStatus::ShorterThanPrefix);
  }
  return nullptr;
}

}  // namespace vadero::library
