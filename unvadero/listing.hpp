// The listings: -l, and the paths alone of -1 and -0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "unvadero/command_line.hpp"
#include "unvadero/library_archive.hpp"
#include "unvadero/report.hpp"

namespace vadero::unvadero {

// "   SIZE     STORED  PATH": sizes right-aligned in ten columns or more.
std::string fileLine(std::uint32_t size, std::uint64_t storedSize, std::string_view path);
// "         -          -  PATH/"
std::string directoryLine(std::string_view path);
// The totals of the files' sizes and stored sizes, and the count of each kind.
std::string totalsLine(std::uint64_t size, std::uint64_t storedSize, std::uint64_t files,
                       std::uint64_t directories);

// Lists the entries -l lists, each one its file or directory line, and the totals; or with
// Mode::Names, of the entries the command's PATHs bring, each path alone (a directory's
// ending in "/"). What -l would not list is reported instead.
void listArchive(const LibraryArchive& archive, const Command& command, Report& report);

}  // namespace vadero::unvadero
