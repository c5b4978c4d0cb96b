// Symbolic links and special files: links are followed, links that lead back onto the walk's
// own path and special files are skipped with a warning, and a walk that went through a link
// comes back to the very directory it left. The Windows build under wine meets the links a
// case plants as Windows' own symbolic links to directories, and follows them alike.

#include "tests/support/e2e.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <tuple>

namespace vadero::test::e2e {
namespace {

using namespace std::chrono_literals;

// ---- links that are followed -------------------------------------------------------------------

class ArchiveFollowedLinkTest : public testing::TestWithParam<bool> {};

TEST_P(ArchiveFollowedLinkTest, PacksWhatTheLinkLeadsToUnderTheLinksName) {
  const bool recurse = GetParam();
  const ScratchTree tree;
  const fs::path target = tree.target();
  ASSERT_TRUE(plant(tree.root(), {{"outside/", ""}, {"outside/o.txt", "outside the tree"}}));
  ASSERT_TRUE(plant(
      target,
      {{"real.txt", "real contents"}, {"dir1/", ""}, {"dir1/one.txt", "one"}, {"dir2/", ""}}));
  ASSERT_TRUE(makeSymlink("real.txt", target / "file-link"));
  ASSERT_TRUE(makeSymlink(tree.root() / "outside" / "o.txt", target / "outside-file-link"));
  ASSERT_TRUE(makeSymlink("dir1", target / "dir-link"));
  // Two links to one directory that is not on the walk's path: no cycle. The first link the
  // walk meets packs it once more under its own name; the other is skipped.
  ASSERT_TRUE(makeSymlink("../dir1", target / "dir2" / "peer"));
  std::vector<TreeEntry> expected{fileEntry("real.txt", "real contents"),
                                  fileEntry("file-link", "real contents"),
                                  fileEntry("outside-file-link", "outside the tree")};
  LinesByPath lines = linesByPath(expected, Verbosity::normal);
  if (recurse) {
    const auto names = namesInPackingOrder(target);
    ASSERT_TRUE(names);
    const bool linkFirst = std::find(names->begin(), names->end(), "dir-link") <
                           std::find(names->begin(), names->end(), "dir2");
    const std::string packedLink = linkFirst ? "dir-link" : "dir2/peer";
    const std::string skippedLink = linkFirst ? "dir2/peer" : "dir-link";
    for (const std::string& directory : {std::string("dir1"), packedLink}) {
      expected.push_back(directoryEntry(directory));
      expected.push_back(fileEntry(directory + "/one.txt", "one"));
    }
    expected.push_back(directoryEntry("dir2"));
    lines = linesByPath(expected, Verbosity::normal);
    lines[skippedLink] =
        "Warning: Skipped " + baseName(skippedLink) + ": directory already packed.\n";
  } else {
    for (const char* directory : {"dir1", "dir-link", "dir2"}) {
      lines[directory] = "";
    }
  }
  std::string expectedOutput;
  ASSERT_TRUE(outputInPackingOrder(target, lines, expectedOutput));

  const ProcessResult run = pack({recurse ? "-cr" : "-c", tree.archive(), target});

  EXPECT_TRUE(packedAsExpected(
      run, {.out = expectedOutput, .archive = tree.archive(), .entries = expected}));
}

INSTANTIATE_TEST_SUITE_P(Recursion, ArchiveFollowedLinkTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Recursive" : "TopOnly");
                         });

// ---- links that lead onto the walk's own path -------------------------------------------------

struct CycleCase : NamedCase {
  const char* link;     // below the target
  // A relative value counts from the directory that holds the link: "." in sub/here is sub, and
  // "../.." in sub/deeper/loop is the target.
  const char* leadsTo;  // "" for the target's absolute path
};

using CycleParam = std::tuple<CycleCase, Verbosity>;

class ArchiveLinkCycleTest : public testing::TestWithParam<CycleParam> {};

TEST_P(ArchiveLinkCycleTest, IsSkippedWithAWarning) {
  const auto& [cycle, verbosity] = GetParam();
  const ScratchTree tree;
  const fs::path target = tree.target();
  ASSERT_TRUE(plant(target, {{"a.txt", "a"},
                             {"sub/", ""},
                             {"sub/b.txt", "b"},
                             {"sub/deeper/", ""},
                             {"sub/deeper/c.txt", "c"}}));
  const DiskTree disk = readDiskTree(target);
  ASSERT_TRUE(disk.ok()) << disk.error;
  const std::string leadsTo = cycle.leadsTo;
  ASSERT_TRUE(makeSymlink(leadsTo.empty() ? target : fs::path(leadsTo), target / cycle.link));
  LinesByPath lines = linesByPath(disk.entries, verbosity);
  lines[cycle.link] =
      messageLine("Warning: Skipped " + baseName(cycle.link) + ": link cycle.", verbosity);
  std::string expectedOutput;
  ASSERT_TRUE(outputInPackingOrder(target, lines, expectedOutput));

  const ProcessResult run = pack({"-cr" + verbosityLetter(verbosity), tree.archive(), target});

  EXPECT_TRUE(packedAsExpected(
      run, {.out = expectedOutput, .archive = tree.archive(), .entries = disk.entries}))
      << "a warning is not an error";
}

// Five links times three verbosities make fifteen runs. All but sub/here lead to the target
// itself, from different depths and by relative or absolute paths; sub/here leads to a directory
// further down the path.
INSTANTIATE_TEST_SUITE_P(
    Cycles, ArchiveLinkCycleTest,
    testing::Combine(testing::Values(CycleCase{"TheTargetFromTheTop", "self", "."},
                                     CycleCase{"ItsOwnDirectory", "sub/here", "."},
                                     CycleCase{"TheParent", "sub/up", ".."},
                                     CycleCase{"TwoLevelsUp", "sub/deeper/loop", "../.."},
                                     CycleCase{"TheTargetByAbsolutePath", "sub/deeper/top", ""}),
                     testing::Values(Verbosity::normal, Verbosity::verbose, Verbosity::silent)),
    caseName);

// ---- links that multiply the tree -----------------------------------------------------------

// store/n1 ... store/n20 outside the target, each holding a file and two links "a" and "b" to
// the next; the target holds two links to n1. Followed blindly, that is 2^21 directories; the
// last one also links back to n1, which is then on the walk's path.
constexpr int exponentialLevels = 20;

// Filled by expectChain through one reference handed down all levels, so entries and output grow
// together in the order of the walk. The caller adds the entry and line of the topmost link first,
// since expectChain adds only what is below it.
struct LinkedChain {
  std::vector<TreeEntry> entries;
  std::string output;
};

// What the walk makes of the chain, in listing order: in each directory the first of its two
// links enters the next one, met there for the first time; the other finds it already packed.
testing::AssertionResult expectChain(const fs::path& store, int level, const std::string& path,
                                     Verbosity verbosity, LinkedChain& chain) {
  // `directory` is where the level lies on disk, `path` the name it has in the archive. They drift
  // apart: if "a" is listed first everywhere, store/n3 is packed as a/a/a.
  const fs::path directory = store / ("n" + std::to_string(level));
  const auto names = namesInPackingOrder(directory);
  if (!names) {
    return testing::AssertionFailure() << "cannot list " << directory;
  }
  bool nextEntered = false;
  for (const std::string& name : *names) {
    const std::string entryPath = path + "/" + name;
    if (name == "f.txt") {
      // The file's contents are its level, so the size in a verbose line changes along the chain:
      // 1 byte up to level 9, 2 bytes from level 10.
      const std::string contents = std::to_string(level);
      chain.entries.push_back(fileEntry(entryPath, contents));
      chain.output += fileLine(name, contents.size(), verbosity);
    } else if (name == "back") {
      // Only the last directory has this link. It leads to n1, which is still being walked at that
      // point, so the cycle warning is expected and not the one for a packed directory.
      chain.output += messageLine("Warning: Skipped back: link cycle.", verbosity);
    } else if (nextEntered) {
      // By now the walk has been through the first link and everything below it, so the next
      // directory is already in the archive.
      chain.output +=
          messageLine("Warning: Skipped " + name + ": directory already packed.", verbosity);
    } else {
      nextEntered = true;
      // The entry and its line go in before the recursion, because a directory comes before its
      // contents.
      chain.entries.push_back(directoryEntry(entryPath));
      chain.output += directoryLine(name, verbosity);
      // The recursion ends at the last level, whose directory holds only f.txt and "back" and so
      // has no link to go down.
      auto inner = expectChain(store, level + 1, entryPath, verbosity, chain);
      if (!inner) {
        return inner;
      }
    }
  }
  return testing::AssertionSuccess();
}

class ArchiveLinkedTwiceTest : public testing::TestWithParam<Verbosity> {};

TEST_P(ArchiveLinkedTwiceTest, ExponentialLinkTreePacksEachDirectoryOnce) {
  const Verbosity verbosity = GetParam();
  const ScratchTree tree;
  const fs::path target = tree.target();
  const fs::path store = tree.root() / "store";
  ASSERT_TRUE(makeDirectory(store));
  for (int level = 1; level <= exponentialLevels; ++level) {
    const fs::path directory = store / ("n" + std::to_string(level));
    ASSERT_TRUE(makeDirectory(directory));
    ASSERT_TRUE(writeFile(directory / "f.txt", std::to_string(level)));
    if (level < exponentialLevels) {
      const std::string next = "../n" + std::to_string(level + 1);
      ASSERT_TRUE(makeSymlink(next, directory / "a"));
      ASSERT_TRUE(makeSymlink(next, directory / "b"));
    } else {
      ASSERT_TRUE(makeSymlink("../n1", directory / "back"));
    }
  }
  ASSERT_TRUE(makeSymlink(store / "n1", target / "a"));
  ASSERT_TRUE(makeSymlink(store / "n1", target / "b"));
  const auto topNames = namesInPackingOrder(target);
  ASSERT_TRUE(topNames && topNames->size() == 2);
  const std::string first = topNames->front();
  const std::string second = topNames->back();
  LinkedChain chain;
  chain.entries.push_back(directoryEntry(first));
  chain.output = directoryLine(first, verbosity);
  ASSERT_TRUE(expectChain(store, 1, first, verbosity, chain));
  chain.output +=
      messageLine("Warning: Skipped " + second + ": directory already packed.", verbosity);

  const ProcessResult run = pack({"-cr" + verbosityLetter(verbosity), tree.archive(), target});

  EXPECT_TRUE(packedAsExpected(
      run, {.out = chain.output, .archive = tree.archive(), .entries = chain.entries}))
      << "warnings are not errors";
}

INSTANTIATE_TEST_SUITE_P(Verbosities, ArchiveLinkedTwiceTest,
                         testing::Values(Verbosity::normal, Verbosity::verbose, Verbosity::silent),
                         caseName);

// ---- FIFOs, sockets and devices -------------------------------------------------------------

struct SpecialCase : NamedCase {
  const char* entry;
  std::function<testing::AssertionResult(const ScratchTree& tree, const fs::path& entry)> make;
  bool device = false;  // only root may make one
};

class ArchiveSpecialFileTest : public testing::TestWithParam<SpecialCase> {};

TEST_P(ArchiveSpecialFileTest, IsSkippedUnopenedWithAWarning) {
  VADERO_NOT_UNDER_LAUNCHER("FIFOs, sockets and devices");
  if (GetParam().device) VADERO_NEEDS_ROOT("to make a device");
  const ScratchTree tree;
  const fs::path target = tree.target();
  ASSERT_TRUE(
      plant(target, {{"a.txt", "a"}, {"z.txt", "z"}, {"sub/", ""}, {"sub/inner.txt", "inner"}}));
  const DiskTree disk = readDiskTree(target);
  ASSERT_TRUE(disk.ok()) << disk.error;
  const std::string name = GetParam().entry;
  ASSERT_TRUE(GetParam().make(tree, target / name));
  LinesByPath lines = linesByPath(disk.entries, Verbosity::normal);
  lines[name] = "Warning: Skipped " + name + ": not a regular file.\n";
  std::string expectedOutput;
  ASSERT_TRUE(outputInPackingOrder(target, lines, expectedOutput));

  // Opening a FIFO that has no writer would wait for ever; the guard ends such a run.
  const ProcessResult run = pack({"-cr", tree.archive(), target}, {.timeout = 60s});

  ASSERT_FALSE(run.timedOut) << "the run hung, as if it had opened the FIFO";
  EXPECT_TRUE(packedAsExpected(
      run, {.out = expectedOutput, .archive = tree.archive(), .entries = disk.entries}))
      << "a warning is not an error";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ArchiveSpecialFileTest,
    testing::Values(
        SpecialCase{"Fifo", "fifo",
                    [](const ScratchTree&, const fs::path& entry) { return makeFifo(entry); }},
        SpecialCase{"LinkToAFifo", "fifo-link",
                    [](const ScratchTree& tree, const fs::path& entry) {
                      const fs::path fifo = tree.root() / "fifo-outside";
                      auto made = makeFifo(fifo);
                      return made ? makeSymlink(fifo, entry) : made;
                    }},
        SpecialCase{"Socket", "socket",
                    [](const ScratchTree&, const fs::path& entry) { return makeSocket(entry); }},
        SpecialCase{"CharacterDevice", "null-device",
                    [](const ScratchTree&, const fs::path& entry) { return makeNullDevice(entry); },
                    true}),
    caseName);

// ---- going back up from a directory entered through a link ----------------------------------

TEST(ArchiveLinkReturnTest, WalkGoesBackToTheDirectoryItLeft) {
  const ScratchTree tree;
  const fs::path target = tree.target();
  // ".." from inside `outside` leads to the scratch directory, not back into the tree.
  ASSERT_TRUE(plant(tree.root(), {{"outside/", ""},
                                  {"outside/o1.txt", "o1"},
                                  {"outside/o-sub/", ""},
                                  {"outside/o-sub/o2.txt", "o2"}}));
  ASSERT_TRUE(plant(target, {{"t1.txt", "t1"},
                             {"sub/", ""},
                             {"sub/s1.txt", "s1"},
                             {"sub/s2/", ""},
                             {"sub/s2/s2.txt", "s2"},
                             {"sub/s3.txt", "s3"},
                             {"sub/s4.txt", "s4"},
                             {"sub/s5/", ""},
                             {"sub/s5/s5.txt", "s5"},
                             {"t2.txt", "t2"},
                             {"t3/", ""},
                             {"t3/t3.txt", "t3"}}));
  const DiskTree inside = readDiskTree(target);
  const DiskTree outside = readDiskTree(tree.root() / "outside");
  ASSERT_TRUE(inside.ok() && outside.ok()) << inside.error << outside.error;
  ASSERT_TRUE(makeSymlink(tree.root() / "outside", target / "sub" / "away"));
  const auto link =
      renameUntilListed(target / "sub", "away", [](const auto& names, const std::string& name) {
        return !names.empty() && names.back() != name;
      });
  ASSERT_TRUE(link) << "the link is listed last in every name tried, with nothing after it";
  std::vector<TreeEntry> expected = inside.entries;
  expected.push_back(directoryEntry("sub/" + *link));
  for (TreeEntry& entry : placedUnder("sub/" + *link, outside.entries)) {
    expected.push_back(std::move(entry));
  }
  std::string expectedOutput;
  ASSERT_TRUE(
      outputInPackingOrder(target, linesByPath(expected, Verbosity::normal), expectedOutput));

  const ProcessResult run = pack({"-cr", tree.archive(), target});

  EXPECT_TRUE(packedAsExpected(
      run, {.out = expectedOutput, .archive = tree.archive(), .entries = expected}));
}

}  // namespace
}  // namespace vadero::test::e2e
