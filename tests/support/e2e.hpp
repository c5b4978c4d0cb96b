#pragma once

// Everything an end-to-end test of vadero or unvadero uses, in one include:
//   process.hpp        running the programs (runVadero, pack, unpack, ...) and the launcher
//   fixtures.hpp       scratch directories and trees (ScratchDir, ScratchTree,
//                      ExtractionScratch, plant, plantSmallTree, plantVariedTree, ...)
//   tree.hpp           what a tree holds (TreeEntry, readDiskTree, sameEntries, treeAt, ...)
//   archive_reader.hpp the strict reader (readArchive, treeOf, findEntry)
//   archive_bytes.hpp  archive bytes built by hand (header, records, HandMadeArchive, ...)
//   output.hpp         what they print (Verbosity, entryLines, usageText, question, ...)
//   listing_order.hpp  the order vadero packs in (packableEntries, outputInPackingOrder, ...)
//   expect.hpp         judging a run (endedWith, packedAsExpected, extractedAsExpected, ...)
//   snapshot.hpp       showing that a run left the disk as it was (Snapshot, unchanged)
//   cases.hpp          tables of cases (NamedCase, caseName)
//   pseudo_terminal.hpp running a program at a terminal (runOnTerminal, screenAfter)
//   privileges.hpp     cases that need root or a mount namespace (VADERO_NEEDS_ROOT, ...)

#include "tests/support/archive_bytes.hpp"
#include "tests/support/archive_reader.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/listing_order.hpp"
#include "tests/support/output.hpp"
#include "tests/support/privileges.hpp"
#include "tests/support/process.hpp"
#include "tests/support/pseudo_terminal.hpp"
#include "tests/support/snapshot.hpp"
#include "tests/support/tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vadero::test {

namespace fs = std::filesystem;

}  // namespace vadero::test
