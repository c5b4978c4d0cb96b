#include "tests/support/archive_bytes.hpp"

namespace vadero::test {

std::string bigEndian32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string bigEndian64(std::uint64_t value) {
  return bigEndian32(static_cast<std::uint32_t>(value >> 32)) +
         bigEndian32(static_cast<std::uint32_t>(value));
}

std::string littleEndian32(std::uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

std::string header(std::uint64_t directoryOffset) {
  return "RAZOZOZU" + bigEndian64(directoryOffset) + bigEndian32(0);
}

std::string fileRecord(std::string_view name, std::uint64_t dataOffset, std::uint64_t storedSize) {
  return static_cast<char>(name.size()) + std::string(name) + '\0' + bigEndian64(dataOffset) +
         bigEndian64(storedSize) + bigEndian32(1);
}

std::string directoryRecord(std::string_view name, std::uint32_t childCount) {
  return static_cast<char>(name.size()) + std::string(name) + '\1' + bigEndian32(childCount);
}

}  // namespace vadero::test
