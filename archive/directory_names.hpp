// The names already met in each open directory of a table, to tell a name
// that comes again in the same directory.
//
// An archive's names are outside input: with a hash anyone can compute, a
// table whose names all share one hash would make every look-up walk all
// the names met before. Names are therefore hashed with SipHash under a key
// drawn at random for each reader.
//
// The table lists a directory's children in pre-order, so only the innermost
// open directory ever gains names: the names and hash slots of all open
// directories live in two stacks, each directory's above its parent's, and
// go when it ends. A name costs its bytes and one byte more and, in a
// directory of more than a few names, 7 to 14 bytes of slots; an open
// directory 16 bytes. None of it is an allocation of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vadero {

using NameKey = std::array<std::uint64_t, 2>;

// SipHash-2-4 of the bytes under the key.
std::uint64_t sipHash24(const NameKey& key, std::string_view bytes);

// A key from the operating system's random source (failing that, from the
// clock and the process's addresses).
NameKey randomNameKey();

class DirectoryNames {
 public:
  explicit DirectoryNames(const NameKey& key) : key_(key) {}

  // A directory whose names are to be told apart begins, inside the one
  // open before (if any).
  void open();
  // The innermost open directory ends, and its names are forgotten.
  void close();
  // Adds the name to the innermost open directory: false when it holds it
  // already.
  bool insert(std::string_view name);

 private:
  // A position in names_ from the directory's first name on, plus one, in
  // 40 bits: 0 marks an empty slot. A directory holds fewer than 2^32 names
  // of at most 256 bytes each, so its names span less than 2^40 bytes.
  struct Slot {
    std::array<unsigned char, 5> bytes{};

    std::size_t position() const {
      std::size_t value = 0;
      for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
      return value;
    }
    void setPosition(std::size_t value) {
      for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
  };
  struct Directory {
    std::size_t namesBegin = 0;  // in names_
    std::uint32_t count = 0;     // its slots, the last in slots_, follow from it
  };

  bool holdsByScan(std::string_view name) const;
  bool holdsByHash(std::string_view name) const;
  void makeSlots(std::size_t oldCount, std::size_t newCount);
  void place(std::size_t position, std::size_t slotCount);
  std::string_view nameAt(std::size_t position) const;

  NameKey key_;
  std::string names_;  // each name as its length byte and its bytes
  std::vector<Slot> slots_;
  std::deque<Directory> directories_;  // the innermost last
};

}  // namespace vadero
