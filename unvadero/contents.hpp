// -p: the contents of the archive's sound files, or of those the PATHs
// bring, written to standard output one after another in table order, with
// nothing made on disk.
#pragma once

#include <string>
#include <vector>

#include "platform/console.hpp"
#include "unvadero/library_archive.hpp"
#include "unvadero/report.hpp"

namespace vadero::unvadero {

// Entries are checked as extraction checks them and refused with the same
// messages. The first file whose block is not sound stops the run, said so,
// as does standard output that cannot be written (not said here: the
// console keeps why); what was written before stays written.
void printContents(const LibraryArchive& archive, const std::vector<std::string>& paths,
                   Report& report, platform::Console& console);

}  // namespace vadero::unvadero
