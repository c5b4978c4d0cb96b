// A file that changes hands between the listing and the open: a FIFO, a device or a link to
// either swapped in for it is never opened, and a directory swapped in is an error. The swap
// is made by swap_before_open.c, preloaded into vadero, at the moment vadero opens the name,
// so no timing is involved; inotify tells whether anything opened the special file.

#include "tests/support/e2e.hpp"
#include "tests/support/unique_fd.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace vadero::test::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* swappedName = "swapped.txt";

// Counts the opens of one file from the moment it is made.
class OpenWatch {
 public:
  testing::AssertionResult watch(const fs::path& path) {
    fd_ = detail::UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    return systemCall(fd_.valid() && inotify_add_watch(fd_.get(), path.c_str(), IN_OPEN) >= 0,
                      "cannot watch " + path.native());
  }

  // Opens seen since watch(); -1 when the events cannot be read.
  int opens() const {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = read(fd_.get(), buffer, sizeof buffer);
      if (got < 0) {
        return errno == EAGAIN ? count : -1;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        count += (event->mask & IN_OPEN) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  detail::UniqueFd fd_;
};

enum class Outcome {
  skipped,      // "Warning: ... not a regular file.", status 0
  isDirectory,  // "F name", "Error: ... Is a directory.", status 1
  packed,       // packed with the contents of what was swapped in
};

struct SwapCase : NamedCase {
  // Makes what is to be swapped in at `swapIn`, and says which file must never be opened
  // (empty: none), given the scratch directory to put other things in.
  std::function<testing::AssertionResult(const fs::path& scratch, const fs::path& swapIn,
                                         fs::path& neverOpened)>
      make;
  Outcome outcome;
};

constexpr std::string_view otherContents = "what the link leads to";

class ArchiveSwappedFileTest : public testing::TestWithParam<SwapCase> {};

TEST_P(ArchiveSwappedFileTest, WhatTookTheFilesPlaceIsNeverOpenedUnlessRegular) {
  VADERO_NOT_UNDER_LAUNCHER("preloading a library, FIFOs and devices");
  const SwapCase& param = GetParam();
  const ScratchTree tree;
  const fs::path target = tree.target();
  ASSERT_TRUE(plant(target, {{"a.txt", "a"},
                             {swappedName, "listed contents"},
                             {"sub/", ""},
                             {"sub/inner.txt", "inner"},
                             {"z.txt", "z"}}));
  const DiskTree disk = readDiskTree(target);
  ASSERT_TRUE(disk.ok()) << disk.error;
  const fs::path swapIn = tree.root() / "swap-in";
  fs::path neverOpened;
  ASSERT_TRUE(param.make(tree.root(), swapIn, neverOpened));
  OpenWatch watch;
  if (!neverOpened.empty()) {
    ASSERT_TRUE(watch.watch(neverOpened));
  }

  std::vector<TreeEntry> expected = without(disk.entries, swappedName);
  LinesByPath lines = linesByPath(disk.entries, Verbosity::normal);
  int expectedStatus = 0;
  switch (param.outcome) {
    case Outcome::skipped:
      lines[swappedName] =
          std::string("Warning: Skipped ") + swappedName + ": not a regular file.\n";
      break;
    case Outcome::isDirectory:
      lines[swappedName] = std::string("F ") + swappedName + "\nError: Cannot read file " +
                           swappedName + ": Is a directory.\n";
      expectedStatus = 1;
      break;
    case Outcome::packed: expected.push_back(fileEntry(swappedName, otherContents)); break;
  }
  std::string expectedOutput;
  ASSERT_TRUE(outputInPackingOrder(target, lines, expectedOutput));

  std::vector<std::string> command{
      "env", "LD_PRELOAD=" SWAP_BEFORE_OPEN, std::string("VADERO_SWAP_NAME=") + swappedName,
      "VADERO_SWAP_WITH=" + swapIn.native(),
      // The sanitizers' runtime, when vadero is built with them, would insist on coming first.
      "ASAN_OPTIONS=verify_asan_link_order=0"};
  for (const std::string& word : vaderoCommand()) {
    command.push_back(word);
  }
  for (const std::string& word : {std::string("-cr"), tree.archive().native(), target.native()}) {
    command.push_back(word);
  }
  const ProcessResult run = runProcess(command, {.timeout = runGuard});

  ASSERT_FALSE(run.timedOut) << "the run hung, as if it had opened a FIFO for reading";
  EXPECT_TRUE(packedAsExpected(run, {.status = expectedStatus,
                                     .out = expectedOutput,
                                     .archive = tree.archive(),
                                     .entries = expected}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(swapIn))) << "the swap did not happen";
  if (!neverOpened.empty()) {
    EXPECT_EQ(watch.opens(), 0) << neverOpened << " was opened";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, ArchiveSwappedFileTest,
    testing::Values(
        SwapCase{"Fifo",
                 [](const fs::path&, const fs::path& swapIn, fs::path& neverOpened) {
                   neverOpened = swapIn;
                   return makeFifo(swapIn);
                 },
                 Outcome::skipped},
        SwapCase{"LinkToAFifo",
                 [](const fs::path& scratch, const fs::path& swapIn, fs::path& neverOpened) {
                   neverOpened = scratch / "fifo";
                   auto made = makeFifo(neverOpened);
                   return made ? makeSymlink(neverOpened, swapIn) : made;
                 },
                 Outcome::skipped},
        SwapCase{"Device",
                 [](const fs::path&, const fs::path& swapIn, fs::path& neverOpened) {
                   neverOpened = swapIn;
                   return makeNullDevice(swapIn);
                 },
                 Outcome::skipped},
        SwapCase{"LinkToADevice",
                 [](const fs::path& scratch, const fs::path& swapIn, fs::path& neverOpened) {
                   neverOpened = scratch / "device";
                   auto made = makeNullDevice(neverOpened);
                   return made ? makeSymlink(neverOpened, swapIn) : made;
                 },
                 Outcome::skipped},
        SwapCase{"Directory",
                 [](const fs::path&, const fs::path& swapIn, fs::path&) {
                   auto made = makeDirectory(swapIn);
                   return made ? writeFile(swapIn / "in-the-directory.txt", "never packed") : made;
                 },
                 Outcome::isDirectory},
        // A link to a regular file is followed as ever: the swap is real, and what it leads to
        // is packed.
        SwapCase{"LinkToAFile",
                 [](const fs::path& scratch, const fs::path& swapIn, fs::path&) {
                   auto written = writeFile(scratch / "other.txt", otherContents);
                   return written ? makeSymlink(scratch / "other.txt", swapIn) : written;
                 },
                 Outcome::packed}),
    caseName);

}  // namespace
}  // namespace vadero::test::e2e
