// A file that changes hands between the listing and the open: a FIFO, a device or a link to
// either swapped in for it is never opened, and a directory swapped in is an error. The swap
// is made by preloaded_seams.c, loaded into vadero, at the moment vadero opens the name,
// so no timing is involved; inotify tells whether anything opened the special file.

#include "tests/e2e/archive/preloaded_vadero.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/unique_fd.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace vadero::test::e2e {
namespace {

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

// What is put in the listed file's place: a link to it when `throughLink`.
enum class SwapIn { fifo, device, directory, file };

struct SwapCase : NamedCase {
  SwapIn what;
  bool throughLink;
};

constexpr std::string_view otherContents = "what took the listed file's place";

// Makes what the case swaps in at `swapIn`, and gives the special file that must never be
// opened (empty when there is none).
testing::AssertionResult makeSwapIn(const SwapCase& swap, const fs::path& scratch,
                                    const fs::path& swapIn, fs::path& neverOpened) {
  const fs::path made = swap.throughLink ? scratch / "link-target" : swapIn;
  testing::AssertionResult result = testing::AssertionSuccess();
  switch (swap.what) {
    case SwapIn::fifo:
      neverOpened = made;
      result = makeFifo(made);
      break;
    case SwapIn::device:
      neverOpened = made;
      result = makeNullDevice(made);
      break;
    case SwapIn::directory:
      result = makeDirectory(made);
      if (result) {
        result = writeFile(made / "in-the-directory.txt", "never packed");
      }
      break;
    case SwapIn::file: result = writeFile(made, otherContents); break;
  }
  return result && swap.throughLink ? makeSymlink(made, swapIn) : result;
}

class ArchiveSwappedFileTest : public testing::TestWithParam<SwapCase> {};

TEST_P(ArchiveSwappedFileTest, WhatTookTheFilesPlaceIsNeverOpenedUnlessRegular) {
  VADERO_NOT_UNDER_LAUNCHER("preloading a library, FIFOs and devices");
  const SwapCase& param = GetParam();
  if (param.what == SwapIn::device) VADERO_NEEDS_ROOT("to make a device");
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
  ASSERT_TRUE(makeSwapIn(param, tree.root(), swapIn, neverOpened));
  OpenWatch watch;
  if (!neverOpened.empty()) {
    ASSERT_TRUE(watch.watch(neverOpened));
  }

  std::vector<TreeEntry> expected = without(disk.entries, swappedName);
  LinesByPath lines = linesByPath(disk.entries, Verbosity::normal);
  int expectedStatus = 0;
  switch (param.what) {
    case SwapIn::fifo:
    case SwapIn::device:
      lines[swappedName] =
          std::string("Warning: Skipped ") + swappedName + ": not a regular file.\n";
      break;
    case SwapIn::directory:
      lines[swappedName] = std::string("F ") + swappedName + "\nError: Cannot read file " +
                           swappedName + ": Is a directory.\n";
      expectedStatus = 1;
      break;
    case SwapIn::file: expected.push_back(fileEntry(swappedName, otherContents)); break;
  }
  std::string expectedOutput;
  ASSERT_TRUE(outputInPackingOrder(target, lines, expectedOutput));

  const ProcessResult run = runProcess(
      preloadedVadero(
          {std::string("VADERO_SWAP_NAME=") + swappedName, "VADERO_SWAP_WITH=" + swapIn.native()},
          {"-cr", tree.archive(), target}),
      {.timeout = runGuard});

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

INSTANTIATE_TEST_SUITE_P(Swaps, ArchiveSwappedFileTest,
                         testing::Values(SwapCase{"Fifo", SwapIn::fifo, false},
                                         SwapCase{"LinkToAFifo", SwapIn::fifo, true},
                                         SwapCase{"Device", SwapIn::device, false},
                                         SwapCase{"LinkToADevice", SwapIn::device, true},
                                         SwapCase{"Directory", SwapIn::directory, false},
                                         SwapCase{"LinkToADirectory", SwapIn::directory, true},
                                         // A link to a regular file is followed as ever: the swap
                                         // is real, and what it leads to is packed.
                                         SwapCase{"LinkToAFile", SwapIn::file, true}),
                         caseName);

}  // namespace
}  // namespace vadero::test::e2e
