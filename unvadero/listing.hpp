// The lines of -l.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vadero::unvadero {

// "   SIZE     STORED  PATH": sizes right-aligned in ten columns or more.
std::string fileLine(std::uint32_t size, std::uint64_t storedSize, std::string_view path);
// "         -          -  PATH/"
std::string directoryLine(std::string_view path);
// The totals of the files' sizes and stored sizes, and the count of each kind.
std::string totalsLine(std::uint64_t size, std::uint64_t storedSize, std::uint64_t files,
                       std::uint64_t directories);

}  // namespace vadero::unvadero
