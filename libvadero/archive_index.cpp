/*
 * Reads a table once into records in table order and answers questions about names, paths and the
 * tree from them. The constructor passes each record to add, which ends the directories it has
 * left, stores its name, enters a sound name in the hash slots and has Claims test a file's block.
 * The tree needs no child lists: a directory's children follow it directly, and its `first` holds
 * the index just past its last descendant. Slots hold only indexes, so a record and its name must
 * be stored before the entry is hashed.
 */
#include "libvadero/archive_index.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/block_claims.hpp"
#include "archive/block_inflater.hpp"

namespace vadero::library {
namespace {

// Far more than the longest name and its NUL, so that little of a block is lost.
constexpr std::size_t kNameBlock = 64 * 1024;

}  // namespace

std::uint8_t ArchiveIndex::Claims::claim(const Records& records, std::uint32_t file) {
  const std::uint64_t offset = records[file].first;
  const std::uint64_t length = records[file].second;
  if (!insideDataRegion(offset, length, tableOffset_)) return kBlockOutside;
  if (length == 0) return 0;
  if (offset >= inOrderEnd_) {
    // After every block granted so far: nothing it could overlap.
    inOrder_.push_back(file);
    inOrderEnd_ = offset + length;
    return 0;
  }
  if (overlapsInOrder(records, offset, offset + length)) return kBlockOverlaps;
  // A block that comes this far begins before inOrderEnd_ and overlaps no in-order block, so it
  // lies in a gap before the last of them. No block in the map can then reach past inOrderEnd_,
  // which is why the quick case above need not look there.
  return others_.claim(offset, length) == BlockClaims::Claim::Granted ? 0 : kBlockOverlaps;
}

// The in-order blocks are apart, so their ends ascend and can be searched by halves. With 100 to
// 110 and 120 to 130 granted, a block at 112 to 125 finds the second, which begins before 125, and
// overlaps; one at 112 to 118 does not.
bool ArchiveIndex::Claims::overlapsInOrder(const Records& records, std::uint64_t offset,
                                           std::uint64_t end) const {
  // The first block that ends after `offset`: it overlaps when it begins before `end`.
  const auto after = std::partition_point(inOrder_.begin(), inOrder_.end(), [&](std::uint32_t i) {
    return records[i].first + records[i].second <= offset;
  });
  return after != inOrder_.end() && records[*after].first < end;
}

ArchiveIndex::ArchiveIndex(ByteSource& source, const Header& header)
    : key_(randomNameKey()),
      slots_(8, kNone),
      mostEntries_((source.size() - header.directoryOffset) / kDirectoryRecordOverhead) {
  // The slots that find an entry by its path tell a name that comes twice as well.
  TableReader table(source, header, TableReader::RepeatedNames::LeftToCaller);
  Claims claims(header.directoryOffset);
  std::vector<std::uint32_t> open;  // the directories the next record may be in
  while (table.next()) {
    // Indexes stop below kNone, so neither it nor kRoot can be mistaken for an entry.
    if (records_.size() == kMaxEntries) {
      problems_.push_back(wholeArchiveProblem(
          ProblemKind::BadTable,
          "the table holds more than " + std::to_string(kMaxEntries) + " entries"));
      break;
    }
    if (records_.empty()) announce(table.rootCount());
    add(table, claims, open);
  }
  // Directories still open end where the records do, so nextSibling finds nothing after them.
  for (const std::uint32_t directory : open) records_[directory].first = records_.size();
  problems_.insert(problems_.end(), table.archiveProblems().begin(), table.archiveProblems().end());
  table.forEachMissing([&](std::size_t depth, std::size_t pathLength, std::uint32_t missing,
                           std::uint32_t declared) {
    missing_.push_back({depth == 0 ? kNoPath : pathLength, missing, declared});
  });
  if (!missing_.empty()) missingPath_ = table.path();
}

void ArchiveIndex::add(TableReader& table, Claims& claims, std::vector<std::uint32_t>& open) {
  const ArchiveEntry& entry = table.entry();
  const auto index = static_cast<std::uint32_t>(records_.size());
  // Whatever is open beyond the new record's depth is complete and ends at its index: after a/,
  // a/b/ and a/b/c as records 0 to 2, a record at depth 0 gives both directories the end 3.
  while (open.size() > table.depth()) {
    records_[open.back()].first = index;
    open.pop_back();
  }
  Record record;
  record.parent = open.empty() ? kRoot : open.back();
  const std::uint64_t name = keepName(entry.name);
  record.nameLow = static_cast<std::uint32_t>(name);
  record.nameHigh = static_cast<std::uint16_t>(name >> 32);
  record.nameLength = static_cast<std::uint8_t>(entry.name.size());
  NameState state = NameState::Sound;
  if (table.verdict() == Verdict::InsideRefused) {
    state = NameState::InsideRefused;
  } else if (table.verdict() == Verdict::Refused) {
    state = NameState::Refused;
  }
  // The state takes bits 3 and 4, between the three block flags and the directory bit: Duplicate,
  // 2, becomes 0x10.
  record.flags = static_cast<std::uint8_t>(static_cast<unsigned>(state) << kNameStateShift);
  if (entry.isDirectory) {
    record.flags |= kDirectoryFlag;
    records_.push_back(record);
    open.push_back(index);
    // Repeated names were left to this class, so the reader has to be told of a repeated directory
    // here, before the next record is read.
    if (state == NameState::Sound && !findsItsName(index)) table.skipChildren();
    announce(entry.childCount);
    return;
  }
  record.first = entry.dataOffset;
  record.second = entry.blockLength;
  if (entry.blockLength < kBlockPrefixSize) record.flags |= kBlockShort;
  records_.push_back(record);
  if (state == NameState::Sound) findsItsName(index);
  // Every file record claims its block, whatever its name.
  records_.back().flags |= claims.claim(records_, index);
}

ArchiveProblem ArchiveIndex::problem(std::size_t index) const {
  if (index < problems_.size()) return problems_[index];
  // The paths share one string, each a prefix of the innermost: with `a/b/c` kept, lengths 5, 3
  // and 1 give `a/b/c/`, `a/b/` and `a/`.
  const Missing& at = missing_[index - problems_.size()];
  return TableReader::missingEntriesProblem(
      at.pathLength == kNoPath ? "" : missingPath_.substr(0, at.pathLength) + "/", at.missing,
      at.declared);
}

std::uint64_t ArchiveIndex::keepName(std::string_view name) {
  // A name and its NUL are never split over two blocks, so nameData can point straight at them,
  // and filled blocks stay where they are when more are added.
  if (nameBlocks_.empty() || kNameBlock - nameBlockUsed_ < name.size() + 1) {
    nameBlocks_.emplace_back(new char[kNameBlock]);
    nameBlockUsed_ = 0;
  }
  char* copy = nameBlocks_.back().get() + nameBlockUsed_;
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = '\0';
  const std::uint64_t at = (nameBlocks_.size() - 1) * kNameBlock + nameBlockUsed_;
  nameBlockUsed_ += name.size() + 1;
  return at;
}

const char* ArchiveIndex::nameData(std::uint32_t entry) const {
  const Record& record = records_[entry];
  const std::uint64_t at = std::uint64_t{record.nameHigh} << 32 | record.nameLow;
  return nameBlocks_[at / kNameBlock].get() + at % kNameBlock;
}

std::string_view ArchiveIndex::name(std::uint32_t entry) const {
  return std::string_view(nameData(entry), records_[entry].nameLength);
}

std::uint32_t ArchiveIndex::depth(std::uint32_t entry) const {
  std::uint32_t depth = 0;
  for (std::uint32_t up = parent(entry); up != kRoot; up = parent(up)) ++depth;
  return depth;
}

std::uint32_t ArchiveIndex::firstChild(std::uint32_t directory) const {
  if (directory == kRoot) return records_.empty() ? kNone : 0;
  const std::uint32_t next = directory + 1;
  return next < size() && parent(next) == directory ? next : kNone;
}

// A file's sibling would be the next record, a directory's the one past its descendants. A record
// there with another parent means that the entry was the last in its directory.
std::uint32_t ArchiveIndex::nextSibling(std::uint32_t entry) const {
  const std::uint64_t next = isDirectory(entry) ? records_[entry].first : entry + std::uint64_t{1};
  if (next >= size()) return kNone;
  const auto sibling = static_cast<std::uint32_t>(next);
  return parent(sibling) == parent(entry) ? sibling : kNone;
}

std::size_t ArchiveIndex::pathLength(std::uint32_t entry) const {
  std::size_t length = records_[entry].nameLength;
  for (std::uint32_t up = parent(entry); up != kRoot; up = parent(up))
    length += records_[up].nameLength + 1;
  return length;
}

void ArchiveIndex::writePath(std::uint32_t entry, char* out) const {
  // Names are reached from the entry upward, so the path is filled from its end: `a/bc` gets `bc`
  // at 2, the slash at 1 and `a` at 0. No NUL is added.
  char* end = out + pathLength(entry);
  for (std::uint32_t at = entry;; at = parent(at)) {
    const std::string_view part = name(at);
    end -= part.size();
    std::memcpy(end, part.data(), part.size());
    if (parent(at) == kRoot) return;
    *--end = '/';
  }
}

std::string ArchiveIndex::path(std::uint32_t entry) const {
  std::string path(pathLength(entry), '\0');
  writePath(entry, path.data());
  return path;
}

std::size_t ArchiveIndex::slotOf(std::uint32_t parent, std::string_view name) const {
  // The parent is part of the key: the same names in many directories hash
  // apart as unrelated names do.
  const NameKey key{key_[0] ^ parent, key_[1]};
  return static_cast<std::size_t>(sipHash24(key, name)) & (slots_.size() - 1);
}

void ArchiveIndex::announce(std::uint32_t count) {
  announced_ += count;
  // Declared counts are capped by what the table's bytes could hold, so a huge count alone cannot
  // make the slots huge. With 100 announced and room for 60, 8 slots double to 128, the first size
  // that reaches 120.
  const std::uint64_t names = std::min(announced_, mostEntries_);
  if (2 * names <= slots_.size()) return;
  std::size_t size = slots_.size();
  while (size < 2 * names) size *= 2;
  resizeSlots(size);
}

bool ArchiveIndex::findsItsName(std::uint32_t entry) {
  // At most half the slots are filled, so each probe ends at an empty one. Growing comes before
  // slotOf, whose result depends on the slot count.
  if (2 * (sound_ + 1) > slots_.size()) resizeSlots(2 * slots_.size());
  std::size_t slot = slotOf(parent(entry), name(entry));
  for (; slots_[slot] != kNone; slot = (slot + 1) & (slots_.size() - 1)) {
    const std::uint32_t other = slots_[slot];
    if (parent(other) == parent(entry) && name(other) == name(entry)) {
      // The first holder of the name keeps its slot, so find gives that one; only the two state
      // bits change here.
      records_[entry].flags =
          static_cast<std::uint8_t>((records_[entry].flags & ~(3u << kNameStateShift)) |
                                    static_cast<unsigned>(NameState::Duplicate) << kNameStateShift);
      return false;
    }
  }
  slots_[slot] = entry;
  ++sound_;
  return true;
}

void ArchiveIndex::resizeSlots(std::size_t size) {
  // The new slots must be in place first, as slotOf masks with their count. The old entries' names
  // are known to differ, so the first empty slot will do.
  const std::vector<std::uint32_t> old =
      std::exchange(slots_, std::vector<std::uint32_t>(size, kNone));
  for (const std::uint32_t entry : old) {
    if (entry == kNone) continue;
    std::size_t slot = slotOf(parent(entry), name(entry));
    while (slots_[slot] != kNone) slot = (slot + 1) & (slots_.size() - 1);
    slots_[slot] = entry;
  }
}

std::optional<std::uint32_t> ArchiveIndex::find(std::string_view path) const {
  std::uint32_t at = kRoot;
  for (;;) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // An empty part matches nothing, so `/a`, `a//b` and `a/` are not found, nor is anything below
    // a file.
    if (part.empty() || (at != kRoot && !isDirectory(at))) return std::nullopt;
    std::size_t slot = slotOf(at, part);
    for (;; slot = (slot + 1) & (slots_.size() - 1)) {
      const std::uint32_t candidate = slots_[slot];
      if (candidate == kNone) return std::nullopt;
      if (parent(candidate) == at && name(candidate) == part) break;
    }
    at = slots_[slot];
    if (slash == std::string_view::npos) return at;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace vadero::library
