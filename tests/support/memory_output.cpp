#include "tests/support/memory_output.hpp"

#include <cstring>

namespace vadero::test {

void MemoryOutput::failChange(std::size_t k, unsigned long error, bool lasting) {
  failingChange_ = changes_ + k;
  error_ = error;
  lasting_ = lasting;
}

unsigned long MemoryOutput::change() {
  ++changes_;
  const bool fails = failingChange_ != 0 &&
                     (changes_ == failingChange_ || (lasting_ && changes_ > failingChange_));
  if (!fails) return 0;
  ++failed_;
  return error_;
}

void MemoryOutput::put(std::uint64_t offset, std::span<const std::byte> bytes) {
  const std::size_t at = static_cast<std::size_t>(offset);
  if (bytes_.size() < at + bytes.size()) bytes_.resize(at + bytes.size());
  std::memcpy(bytes_.data() + at, bytes.data(), bytes.size());
}

platform::Result<void> MemoryOutput::write(std::span<const std::byte> bytes) {
  if (const unsigned long error = change()) return platform::SysError{error};
  put(position_, bytes);
  position_ += bytes.size();
  return {};
}

platform::Result<void> MemoryOutput::writeAt(std::uint64_t offset,
                                             std::span<const std::byte> bytes) {
  if (const unsigned long error = change()) return platform::SysError{error};
  put(offset, bytes);
  return {};
}

platform::Result<void> MemoryOutput::seek(std::uint64_t offset) {
  position_ = offset;
  return {};
}

platform::Result<void> MemoryOutput::truncate(std::uint64_t length) {
  if (const unsigned long error = change()) return platform::SysError{error};
  bytes_.resize(static_cast<std::size_t>(length));
  return {};
}

platform::Result<platform::ScratchFile> MemoryOutput::openScratch() const {
  ++scratchOpened_;
  return scratch_.openScratch();
}

platform::Result<void> MemoryOutput::commit() {
  if (const unsigned long error = change()) return platform::SysError{error};
  committed_ = true;
  return {};
}

}  // namespace vadero::test
