// The library's test of a whole archive, of one open and of one at a path:
// its outcome, its problems and its progress.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/library/library_support.hpp"
#include "tests/support/archive_bytes.hpp"
#include "vadero/vadero.h"

namespace vadero::test {
namespace {

// What a test told, and whether its events came in order: the totals first,
// then in each slot a block started, read in steps, finished, one at a time.
struct Tested {
  std::vector<std::string> problems;
  unsigned slots = 1;
  std::vector<std::uint64_t> open;  // of each slot, the block under way's bytes not yet read
  std::vector<bool> busy;
  std::vector<std::uint64_t> totals;  // the files, then the bytes
  std::uint64_t started = 0;
  std::uint64_t read = 0;
  bool disordered = false;

  // More than one thread gives a slot for each and one extra, so 4 threads make 5 slots, while 0
  // or 1 makes a single slot. The member slots must stay declared before open and busy, whose
  // sizes are taken from it.
  explicit Tested(unsigned threads)
      : slots(threads > 1 ? threads + 1 : 1), open(slots), busy(slots) {}
  // Records a breach in disordered and carries on, leaving the verdict to the test. Nothing here
  // takes a lock, so events must not arrive at the same time.
  void event(unsigned slot, vadero_progress_event kind, std::uint64_t count) {
    const bool blocksBegun = started > 0;
    if (slot >= slots) {
      disordered = true;
      // Leaving here keeps a slot out of range from indexing past the end of busy and open.
      return;
    }
    switch (kind) {
      case VADERO_TOTAL_FILES:
      case VADERO_TOTAL_BYTES:
        // The comparison with kind gives 0 or 1: the file total must come while no total is
        // stored, and the byte total when exactly one is. Both belong to slot 0 and must come
        // before a block starts.
        disordered |= slot != 0 || blocksBegun || totals.size() != (kind == VADERO_TOTAL_BYTES);
        totals.push_back(count);
        break;
      case VADERO_BLOCK_STARTED:
        disordered |= busy[slot] || totals.size() != 2;
        busy[slot] = true;
        open[slot] = count;
        ++started;
        break;
      case VADERO_BLOCK_READ:
        disordered |= !busy[slot] || count > open[slot];
        // Subtracting at most what is left keeps the unsigned count from wrapping round to a huge
        // number, which would hide later overruns in the same block.
        open[slot] -= std::min(count, open[slot]);
        read += count;
        break;
      case VADERO_BLOCK_FINISHED:
        // Bytes still unread are not checked here. They show when the test compares the sum in
        // read with the stored total.
        disordered |= !busy[slot] || count != 0;
        busy[slot] = false;
        break;
    }
  }
  bool finished() const { return std::find(busy.begin(), busy.end(), true) == busy.end(); }
};

// The test of an archive, through an open one or its path.
enum class TestedBy { Archive, Path };

std::string testBy(TestedBy by, const std::string& bytes, unsigned threads, Tested& tested) {
  // The lambdas capture nothing, so they convert to the plain function pointers a C interface
  // takes. The Tested object reaches them through the context pointer.
  const auto progress = [](void* context, unsigned slot, vadero_progress_event event,
                           uint64_t count) {
    static_cast<Tested*>(context)->event(slot, event, count);
  };
  const auto problem = [](void* context, const vadero_status* found) {
    static_cast<Tested*>(context)->problems.push_back(vadero_status_message(found));
  };
  if (by == TestedBy::Archive) {
    const InMemory archive(bytes);
    return said(vadero_test(archive.get(), threads, progress, problem, &tested));
  }
  // Tests run in processes of their own at once: each writes its own file.
  const std::string path =
      testing::TempDir() + "/library_tested_" + std::to_string(::getpid()) + ".pak";
  std::ofstream(path, std::ios::binary) << bytes;
  // The outcome is kept as a string so that the file can be removed before returning, whatever the
  // test said.
  const std::string outcome =
      said(vadero_test_path(path.c_str(), threads, progress, problem, &tested));
  std::remove(path.c_str());
  return outcome;
}

class LibraryTestTest : public testing::TestWithParam<TestedBy> {};

TEST_P(LibraryTestTest, ASoundArchiveIsSoundWithItsTotalsAndEachBlockInItsSlot) {
  const std::string bytes = nestedArchive();
  const InMemory archive(bytes);
  std::uint64_t stored = 0;
  std::uint64_t files = 0;
  // The expected totals are added up from the entries of a separately opened archive, so they do
  // not rest on the progress events being checked.
  for (vadero_entry entry = 0; entry < vadero_entry_count(archive.get()); ++entry) {
    if (vadero_entry_kind(archive.get(), entry) != VADERO_KIND_FILE) continue;
    stored += vadero_entry_stored_size(archive.get(), entry);
    ++files;
  }
  // No threads, one and four: the first two share a single slot, the last spreads blocks over up
  // to five.
  for (const unsigned threads : {0u, 1u, 4u}) {
    Tested tested(threads);
    EXPECT_EQ(testBy(GetParam(), bytes, threads, tested), "ok");
    EXPECT_EQ(tested.problems, std::vector<std::string>{});
    EXPECT_FALSE(tested.disordered) << threads;
    EXPECT_TRUE(tested.finished()) << threads;
    EXPECT_EQ(tested.totals, (std::vector<std::uint64_t>{files, stored})) << threads;
    EXPECT_EQ(tested.started, files) << threads;
    // A step may not exceed what its block has left, so a sum equal to the stored size means that
    // the blocks were read to their ends.
    EXPECT_EQ(tested.read, stored) << threads;
  }
}

TEST_P(LibraryTestTest, EveryProblemIsToldInTableOrder) {
  HandMadeArchive made;
  // Entry b has a block of 2 bytes, less than its size prefix, and ".." is a refused name. With
  // the header byte set below, that makes three problems, and a and c are sound.
  made.file("a", "one").fileOfBlock("b", "xy").file("..", "up").file("c", "three");
  std::string bytes = made.bytes(4);
  bytes[19] = 1;
  for (const unsigned threads : {1u, 4u}) {
    Tested tested(threads);
    EXPECT_EQ(testBy(GetParam(), bytes, threads, tested), "40 not sound: 3 problems found");
    // The header comes first, then entries 1 and 2. The same list is expected with 4 threads,
    // where blocks may finish in another order.
    EXPECT_EQ(tested.problems,
              (std::vector<std::string>{"bytes 16 to 19 of the header are not zero",
                                        "b: the block is shorter than its size prefix",
                                        "..: refused: the name is \"..\""}));
  }
}

INSTANTIATE_TEST_SUITE_P(By, LibraryTestTest, testing::Values(TestedBy::Archive, TestedBy::Path),
                         [](const auto& info) {
                           return info.param == TestedBy::Archive ? "OpenArchive" : "Path";
                         });

TEST(LibraryTestPathTest, AHeaderThatLeadsToNoTableIsTheOneProblemAndNoFileIsNone) {
  Tested tested(1);
  EXPECT_EQ(testBy(TestedBy::Path, "not an archive at all", 1, tested),
            "40 not sound: 1 problem found");
  EXPECT_EQ(tested.problems.size(), 1u);
  // The test gives up before it knows what there is to read, so not even the totals are announced.
  EXPECT_EQ(tested.totals, std::vector<std::uint64_t>{});
  for (const char* path : {"/nonexistent/archive.pak", "/", "/dev/null"}) {
    // A path that cannot be opened gives the open's own code 5, not the code 40 of an archive that
    // was examined and found unsound.
    EXPECT_TRUE(said(vadero_test_path(path, 1, nullptr, nullptr, nullptr)).starts_with("5 "))
        << path;
  }
  EXPECT_EQ(said(vadero_test_path(nullptr, 1, nullptr, nullptr, nullptr)), "2 a null pointer");
}

}  // namespace
}  // namespace vadero::test
