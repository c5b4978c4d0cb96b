// An archive's whole table, read once and kept: every record in table order,
// each addressed by its index, and the usable ones found by path.
//
// An entry costs 28 bytes, its name's bytes and one more, and 4 to 8 bytes
// of hash slots: about 51 bytes with names of 14 bytes. Nothing grows with
// the files' sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/block_claims.hpp"
#include "archive/block_inflater.hpp"
#include "archive/byte_source.hpp"
#include "archive/directory_names.hpp"
#include "archive/format.hpp"
#include "archive/table_reader.hpp"

namespace vadero::library {

// Whether an entry's name may be used, as the table reader judged it.
enum class NameState : std::uint8_t { Sound, Refused, Duplicate, InsideRefused };

// What is wrong with a file's block, seen from the table alone.
enum BlockFlag : std::uint8_t {
  kBlockOutside = 1,   // not inside the data region
  kBlockShort = 2,     // shorter than its size prefix
  kBlockOverlaps = 4,  // overlaps a block an earlier record claimed
};

class ArchiveIndex {
 public:
  static constexpr std::uint32_t kRoot = 0xFFFF'FFFF;
  static constexpr std::uint32_t kNone = 0xFFFF'FFFE;
  // The most records an index addresses.
  static constexpr std::uint32_t kMaxEntries = kNone;

  // Reads the table `header` leads to, as far as it can be read.
  ArchiveIndex(ByteSource& source, const Header& header);

  std::uint32_t size() const { return static_cast<std::uint32_t>(records_.size()); }
  bool contains(std::uint32_t entry) const { return entry < size(); }

  bool isDirectory(std::uint32_t entry) const { return records_[entry].flags & kDirectoryFlag; }
  std::string_view name(std::uint32_t entry) const;
  // Null-terminated.
  const char* nameData(std::uint32_t entry) const;
  std::uint32_t parent(std::uint32_t entry) const { return records_[entry].parent; }
  std::uint32_t depth(std::uint32_t entry) const;
  // Of a directory or the root; kNone when it has none.
  std::uint32_t firstChild(std::uint32_t directory) const;
  std::uint32_t nextSibling(std::uint32_t entry) const;
  // The names from the root down, joined by '/'.
  std::size_t pathLength(std::uint32_t entry) const;
  // Writes the path into `out`, which has room for pathLength(entry) bytes.
  void writePath(std::uint32_t entry, char* out) const;
  std::string path(std::uint32_t entry) const;

  NameState nameState(std::uint32_t entry) const {
    return static_cast<NameState>(records_[entry].flags >> kNameStateShift & 3);
  }
  std::uint8_t blockFlags(std::uint32_t entry) const { return records_[entry].flags & 7; }
  // A file's block as its record gives it.
  std::uint64_t blockOffset(std::uint32_t entry) const { return records_[entry].first; }
  std::uint64_t blockLength(std::uint32_t entry) const { return records_[entry].second; }

  // The entry with a sound name at this path, below entries with sound names.
  std::optional<std::uint32_t> find(std::string_view path) const;

  // Why the table ended early, what follows it, and each directory left
  // open at its end (from the innermost out): made when asked for, from the
  // few numbers kept of each, as a table cut inside a deep directory has one
  // for every directory it is in.
  std::size_t problemCount() const { return problems_.size() + missing_.size(); }
  ArchiveProblem problem(std::size_t index) const;

 private:
  // 28 bytes, not 32: aligned as its 32-bit fields are, its 64-bit ones
  // read unaligned.
  struct [[gnu::packed, gnu::aligned(4)]] Record {
    std::uint64_t first = 0;   // a file's block offset; a directory's end, past its last descendant
    std::uint64_t second = 0;  // a file's block length
    std::uint32_t parent = kRoot;
    std::uint32_t nameLow = 0;  // where the name lies in the store, 48 bits in two parts
    std::uint16_t nameHigh = 0;
    std::uint8_t nameLength = 0;
    std::uint8_t flags = 0;  // the block flags, the name state, the kind
  };
  static_assert(sizeof(Record) == 28);
  // The records in chunks of one size: reaching one is a shift and two loads,
  // the chunks' table staying in the cache, and growing moves nothing.
  class Records {
   public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Record& operator[](std::size_t i) { return chunks_[i / kChunk][i % kChunk]; }
    const Record& operator[](std::size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
    Record& back() { return (*this)[size_ - 1]; }
    void push_back(const Record& record) {
      if (size_ % kChunk == 0) chunks_.emplace_back(new Record[kChunk]);
      (*this)[size_++] = record;
    }

   private:
    static constexpr std::size_t kChunk = 4096;
    std::vector<std::unique_ptr<Record[]>> chunks_;
    std::size_t size_ = 0;
  };
  static constexpr std::uint8_t kNameStateShift = 3;
  static constexpr std::uint8_t kDirectoryFlag = 0x20;

  // Gives each byte of the data region to one block, the first record to
  // claim it: blocks that follow one another, as vadero writes them, cost
  // nothing beyond their records; only the others go in a map.
  class Claims {
   public:
    explicit Claims(std::uint64_t tableOffset) : others_(tableOffset), tableOffset_(tableOffset) {}
    // kBlockOutside, kBlockOverlaps, or 0 when the file's block is granted.
    std::uint8_t claim(const Records& records, std::uint32_t file);

   private:
    bool overlapsInOrder(const Records& records, std::uint64_t offset, std::uint64_t end) const;
    std::vector<std::uint32_t> inOrder_;  // granted files, their blocks ascending and apart
    std::uint64_t inOrderEnd_ = 0;        // where the last of them ends
    BlockClaims others_;
    std::uint64_t tableOffset_;
  };

  void add(TableReader& table, Claims& claims, std::vector<std::uint32_t>& open);
  std::uint64_t keepName(std::string_view name);
  std::size_t slotOf(std::uint32_t parent, std::string_view name) const;
  // Puts the entry just added, of a sound name, in the slots; false, and it
  // is a Duplicate, when its directory already holds that name.
  bool findsItsName(std::uint32_t entry);
  // Makes room in the slots for the children a directory (or the root)
  // announces, as far as the table's bytes could hold them: the slots grow
  // once rather than step by step, each step hashing every name again.
  void announce(std::uint32_t count);
  // `size` slots (a power of two, more than the names), every name placed again.
  void resizeSlots(std::size_t size);

  Records records_;
  // The names, each followed by a NUL, in blocks far larger than a name.
  std::vector<std::unique_ptr<char[]>> nameBlocks_;
  std::size_t nameBlockUsed_ = 0;
  NameKey key_;
  // Every entry with a sound name (kNone marks an empty slot), open addressing.
  std::vector<std::uint32_t> slots_;
  std::size_t sound_ = 0;        // entries in the slots
  std::uint64_t announced_ = 0;  // children the directories read so far announce
  std::uint64_t mostEntries_;    // the records the table's bytes could hold
  // A directory the table ended in before all its children came.
  struct Missing {
    std::size_t pathLength;  // of its path, the first bytes of missingPath_; kNoPath: the root
    std::uint32_t missing;
    std::uint32_t declared;
  };
  static constexpr std::size_t kNoPath = static_cast<std::size_t>(-1);

  std::vector<ArchiveProblem> problems_;
  std::vector<Missing> missing_;
  // The innermost open directory's path as the table reader shows it: an
  // empty name by its place, "(entry N)".
  std::string missingPath_;
};

}  // namespace vadero::library
