#pragma once

// How a run of vadero is judged: how it ended, exactly what it printed, and what the strict
// reader finds in the archive it left; and a run of unvadero: what it left on disk.

#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vadero::test {

// The run ended with this status, printed exactly `out`, and left standard error empty.
[[nodiscard]] testing::AssertionResult endedWith(const ProcessResult& run, int status,
                                                 std::string_view out);
// The same with exactly `err` on standard error, for the programs whose messages go there.
[[nodiscard]] testing::AssertionResult endedWith(const ProcessResult& run, int status,
                                                 std::string_view out, std::string_view err);

// The archive passes the strict reader.
[[nodiscard]] testing::AssertionResult wellFormed(const std::filesystem::path& archive);
// The archive passes the strict reader and holds exactly these entries, in any order. Without
// `compareContents` only sizes and checksums are compared, for archives too big to hold.
[[nodiscard]] testing::AssertionResult archiveHolds(const std::filesystem::path& archive,
                                                    const std::vector<TreeEntry>& entries,
                                                    bool compareContents = true);

// What a packing run should have done; every member but `entries` has a default.
struct Packed {
  int status = 0;
  std::string out{};  // exactly, e.g. entryLines or outputInPackingOrder
  std::filesystem::path archive{};
  std::vector<TreeEntry> entries{};
  bool compareContents = true;
};
// endedWith and archiveHolds at once, every difference said.
[[nodiscard]] testing::AssertionResult packedAsExpected(const ProcessResult& run,
                                                        const Packed& expected);

// What an extraction into an ExtractionScratch's "out" should have done.
struct Extracted {
  int status = 0;
  std::string out{};  // exactly
  std::string err{};  // exactly
  DiskMap tree{};     // what "out" holds afterwards, as treeAt gives it
};
// endedWith, what "out" holds, and outsideUntouched at once, every difference said.
[[nodiscard]] testing::AssertionResult extractedAsExpected(const ProcessResult& run,
                                                           const ExtractionScratch& scratch,
                                                           const Extracted& expected);

}  // namespace vadero::test
