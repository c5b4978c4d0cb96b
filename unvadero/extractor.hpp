// Extraction: the archive's sound entries made below the chosen directory,
// never outside it and never through a link.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "archive/descriptor_budget.hpp"
#include "archive/file_progress.hpp"
#include "platform/directory.hpp"
#include "unvadero/command_line.hpp"
#include "unvadero/library_archive.hpp"
#include "unvadero/report.hpp"

namespace vadero::unvadero {

// Blocks are read through the library on `threads` threads, and files made
// on them where they can be (BlockJobs); what is said, and what is left on disk, is what
// one thread makes. `progress` is empty or holds observersFor(threads)
// observers, each a thread's, told of every block and how far it is read. Up to
// `heldDirectories` directories below the root are held open; past that,
// some are opened again when they are needed (see HeldDirectories).
void extractArchive(const LibraryArchive& archive, const Command& command, Report& report,
                    unsigned threads = 1, std::span<FileProgress* const> progress = {},
                    std::size_t heldDirectories = DescriptorBudget::kMostHeldToExtract);
// The same below a directory already open in place of the chosen one.
void extractArchive(const LibraryArchive& archive, const Command& command,
                    std::unique_ptr<platform::Directory> root, Report& report, unsigned threads = 1,
                    std::span<FileProgress* const> progress = {},
                    std::size_t heldDirectories = DescriptorBudget::kMostHeldToExtract);

}  // namespace vadero::unvadero
