// libFuzzer's entry: any bytes, read as an archive.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/read_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vadero::fuzz::readArchive(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
