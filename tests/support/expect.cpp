/*
 * Turns what a finished run left behind into one gtest assertion whose message tells the
 * differences. The smaller checks compare exit status and output, or read an archive back and
 * compare its entries. The two larger ones, for packing and for extraction, carry out all their
 * checks first and only then decide, so that one difference does not hide another. They belong
 * after the run and before anything else changes the same files.
 */
#include "tests/support/expect.hpp"

#include "tests/support/archive_reader.hpp"

namespace vadero::test {

testing::AssertionResult endedWith(const ProcessResult& run, int status, std::string_view out) {
  return endedWith(run, status, out, "");
}

testing::AssertionResult endedWith(const ProcessResult& run, int status, std::string_view out,
                                   std::string_view err) {
  // An AssertionFailure is false from the start, even without text, so `failed` records whether a
  // difference was really found. There is no early return: a wrong status is reported together
  // with what the program printed.
  auto failure = testing::AssertionFailure();
  bool failed = false;
  if (!run.exitedWith(status)) {
    failure << run.exitedWith(status).message() << "\n";
    failed = true;
  }
  if (run.out != out) {
    failure << "standard output is\n  " << testing::PrintToString(run.out) << "\nbut should be\n  "
            << testing::PrintToString(std::string(out)) << "\n";
    failed = true;
  }
  // Where silence was expected, the message shows just the stray text instead of setting it
  // against an empty string.
  if (run.err != err && err.empty()) {
    failure << "standard error is not empty: " << testing::PrintToString(run.err) << "\n";
    failed = true;
  } else if (run.err != err) {
    failure << "standard error is\n  " << testing::PrintToString(run.err) << "\nbut should be\n  "
            << testing::PrintToString(std::string(err)) << "\n";
    failed = true;
  }
  return failed ? failure : testing::AssertionSuccess();
}

testing::AssertionResult wellFormed(const std::filesystem::path& archive) {
  const ArchiveListing listing = readArchive(archive, {.keepContents = false});
  if (!listing.ok()) {
    return testing::AssertionFailure()
           << archive << " is not a well-formed archive: " << listing.error;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult archiveHolds(const std::filesystem::path& archive,
                                      const std::vector<TreeEntry>& entries, bool compareContents) {
  const ArchiveListing listing = readArchive(archive, {.keepContents = compareContents});
  if (!listing.ok()) {
    return testing::AssertionFailure()
           << archive << " is not a well-formed archive: " << listing.error;
  }
  // The archive was read without keeping contents, so the expected side must drop them too. The
  // caller's entries are const, hence the copy.
  std::vector<TreeEntry> wanted = entries;
  if (!compareContents) {
    for (TreeEntry& entry : wanted) {
      entry.contents.reset();
    }
  }
  if (auto same = sameEntries(treeOf(listing), wanted); !same) {
    return testing::AssertionFailure() << archive << ": " << same.message();
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult packedAsExpected(const ProcessResult& run, const Packed& expected) {
  const auto ended = endedWith(run, expected.status, expected.out);
  const auto holds = archiveHolds(expected.archive, expected.entries, expected.compareContents);
  if (ended && holds) {
    return testing::AssertionSuccess();
  }
  auto failure = testing::AssertionFailure();
  if (!ended) {
    failure << ended.message();
  }
  if (!holds) {
    failure << holds.message();
  }
  return failure;
}

testing::AssertionResult extractedAsExpected(const ProcessResult& run,
                                             const ExtractionScratch& scratch,
                                             const Extracted& expected) {
  const auto ended = endedWith(run, expected.status, expected.out, expected.err);
  const DiskMap tree = treeAt(scratch.out());
  const auto untouched = scratch.outsideUntouched();
  // The maps are compared whole, so an entry too many in the directory fails just as a missing one
  // does.
  if (ended && tree == expected.tree && untouched) {
    return testing::AssertionSuccess();
  }
  auto failure = testing::AssertionFailure();
  if (!ended) {
    failure << ended.message();
  }
  if (tree != expected.tree) {
    failure << "out holds\n  " << testing::PrintToString(tree) << "\nbut should hold\n  "
            << testing::PrintToString(expected.tree) << "\n";
  }
  if (!untouched) {
    failure << untouched.message();
  }
  return failure;
}

}  // namespace vadero::test
