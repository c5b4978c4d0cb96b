/*
 * Keeps the names of all open directories in one string and tells, at each insert, whether the
 * innermost directory holds the name already. Up to seven names are searched one by one; from the
 * eighth on, an open-addressed hash table stores their positions in that string, not copies. Every
 * insert needs an open directory, and each close ends the latest one still open. A table's size is
 * not stored but worked out again from the name count, so count and slots must change together.
 */
#include "archive/directory_names.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

#include "platform/random.hpp"

namespace vadero {
namespace {

// Up to this many names, a directory's names are compared one by one.
constexpr std::uint32_t kScanned = 8;
// The slots a directory gets with its kScanned-th name; doubled whenever
// more than three in four are taken.
constexpr std::size_t kFirstSlotCount = 16;

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  }
  // Two rounds for each word here, and four at the end of sipHash24, are the 2 and the 4 of
  // SipHash-2-4.
  void absorb(std::uint64_t word) {
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  }
};

std::uint64_t littleEndian64(const unsigned char* bytes) {
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = word << 8 | bytes[i];
  return word;
}

// How many slots a directory of `count` names has: none, or the fewest of which at most
// three in four are taken.
std::size_t slotCountFor(std::uint32_t count) {
  if (count < kScanned) return 0;
  // Twelve names give (48 + 2) / 3 = 16 slots, just three quarters taken; a thirteenth gives 18,
  // rounded up to 32. A power of two lets the probes wrap with a mask.
  return std::max(kFirstSlotCount, std::bit_ceil((std::size_t{count} * 4 + 2) / 3));
}

}  // namespace

std::uint64_t sipHash24(const NameKey& key, std::string_view bytes) {
  SipState state{key[0] ^ 0x736f6d6570736575ull, key[1] ^ 0x646f72616e646f6dull,
                 key[0] ^ 0x6c7967656e657261ull, key[1] ^ 0x7465646279746573ull};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) state.absorb(littleEndian64(data + i));
  // The last word holds the 0 to 7 bytes left over at its low end and the length's low byte at the
  // top: for 11 bytes, three in bits 0 to 23 and the 11 from bit 56 on.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i) {
    last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
  }
  state.absorb(last);
  state.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

NameKey randomNameKey() {
  unsigned char bytes[16];
  NameKey key{};
  if (platform::fillRandom(bytes)) {
    std::memcpy(key.data(), bytes, sizeof bytes);
    return key;
  }
  // Weaker, yet not known before the run: where the stack lies, and when.
  key[0] = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  key[1] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&key));
  return key;
}

void DirectoryNames::open() { directories_.push_back({names_.size(), 0}); }

void DirectoryNames::close() {
  const Directory& directory = directories_.back();
  names_.resize(directory.namesBegin);
  // The count gives the number of slots to drop, so the directory is popped only after this.
  slots_.resize(slots_.size() - slotCountFor(directory.count));
  directories_.pop_back();
}

bool DirectoryNames::insert(std::string_view name) {
  Directory& directory = directories_.back();
  const bool held = directory.count < kScanned ? holdsByScan(name) : holdsByHash(name);
  if (held) return false;
  // Where the name's length byte will lie, so it must be taken before the append.
  const std::size_t position = names_.size() - directory.namesBegin;
  names_ += static_cast<char>(name.size());
  names_ += name;
  const std::size_t oldSlotCount = slotCountFor(directory.count);
  const std::size_t slotCount = slotCountFor(++directory.count);
  if (slotCount != oldSlotCount) {
    // The new name is in names_ by now, so this places it along with the older ones: the eighth
    // name takes the table from 0 to 16 slots and all eight are placed.
    makeSlots(oldSlotCount, slotCount);
  } else if (slotCount != 0) {
    place(position, slotCount);
  }
  return true;
}

std::string_view DirectoryNames::nameAt(std::size_t position) const {
  const std::size_t at = directories_.back().namesBegin + position;
  // Without the cast, a length above 127 would turn negative where char is signed. The view points
  // into names_, so it holds only until names_ changes.
  return std::string_view(names_).substr(at + 1, static_cast<unsigned char>(names_[at]));
}

bool DirectoryNames::holdsByScan(std::string_view name) const {
  const std::size_t length = names_.size() - directories_.back().namesBegin;
  for (std::size_t position = 0; position < length;) {
    const std::string_view held = nameAt(position);
    if (held == name) return true;
    position += 1 + held.size();
  }
  return false;
}

bool DirectoryNames::holdsByHash(std::string_view name) const {
  const std::size_t slotCount = slotCountFor(directories_.back().count);
  const Slot* slots = slots_.data() + slots_.size() - slotCount;
  // Linear probing with no bound of its own: it ends because at least a quarter of the slots are
  // empty. It needs a count of kScanned or more, as there are no slots below that.
  for (std::size_t i = sipHash24(key_, name) & (slotCount - 1);; i = (i + 1) & (slotCount - 1)) {
    const std::size_t taken = slots[i].position();
    if (taken == 0) return false;
    if (nameAt(taken - 1) == name) return true;
  }
}

void DirectoryNames::place(std::size_t position, std::size_t slotCount) {
  Slot* slots = slots_.data() + slots_.size() - slotCount;
  std::size_t i = sipHash24(key_, nameAt(position)) & (slotCount - 1);
  while (slots[i].position() != 0) i = (i + 1) & (slotCount - 1);
  slots[i].setPosition(position + 1);
}

void DirectoryNames::makeSlots(std::size_t oldCount, std::size_t newCount) {
  // The old slots go first: they are made again from the names.
  slots_.resize(slots_.size() - oldCount);
  // The slots added are value-initialised, hence empty. They lie at the top of the stack, so the
  // tables of the outer directories stay as they are.
  slots_.resize(slots_.size() + newCount);
  const std::size_t length = names_.size() - directories_.back().namesBegin;
  for (std::size_t position = 0; position < length;) {
    place(position, newCount);
    position += 1 + nameAt(position).size();
  }
}

}  // namespace vadero
