// Another build of vadero, the Windows one under wine as .ci/run runs these tests, packs the
// same blocks as this build: each file's block, byte for byte, found by its path (each system
// lists a directory in its own order, so the table may differ), at the levels that deflate
// differently, for files below, at and above the size deflated whole.

#include "tests/support/e2e.hpp"

#include <map>

namespace vadero::test::e2e {
namespace {

// The size up to which vadero deflates a file whole.
constexpr std::size_t kWholeFileSize = 1 << 20;

// Each file's block by its path, as the strict reader finds it.
testing::AssertionResult blocksByPath(const fs::path& archive,
                                      std::map<std::string, std::string>& blocks) {
  const ArchiveListing listing = readArchive(archive);
  const auto bytes = readFile(archive);
  if (!listing.ok() || !bytes) {
    return testing::AssertionFailure() << "the archive cannot be read: " << listing.error;
  }
  for (const ArchiveEntry& entry : listing.entries) {
    if (!entry.isDirectory) blocks[entry.path] = bytes->substr(entry.dataOffset, entry.storedSize);
  }
  return testing::AssertionSuccess();
}

TEST(ArchivePlatformsTest, TheBuildUnderTheLauncherPacksThisBuildsBlocks) {
  if (!launcherInUse()) {
    GTEST_SKIP() << "compares another build, run under VADERO_LAUNCHER, with this one";
  }
  const std::vector<std::string> built = builtVaderoCommand();
  ASSERT_FALSE(built.empty()) << "this build's vadero is unknown";
  const ScratchTree tree;
  PseudoRandomBytes random(41);
  std::string text;
  for (int line = 0; text.size() < (20 << 20); ++line) {
    text += "line " + std::to_string(line % 4099) + " of a text that compresses\n";
    if (line % 50 == 0) text += random.next(100);
  }
  const std::map<std::string, std::size_t> sizes = {{"empty", 0},
                                                    {"one", 1},
                                                    {"below", kWholeFileSize - 1},
                                                    {"at", kWholeFileSize},
                                                    {"above", kWholeFileSize + 1},
                                                    {"d/pieces", 3 * kWholeFileSize + 5},
                                                    {"d/big", 20 << 20}};
  ASSERT_TRUE(makeDirectory(tree.target() / "d"));
  for (const auto& [name, size] : sizes) {
    ASSERT_TRUE(writeFile(tree.target() / name, text.substr(text.size() - size)));
  }
  const fs::path other = tree.scratch().path() / "built.pak";
  for (const char* word : {"-cr0", "-cr1", "-cr6", "-cr9"}) {
    SCOPED_TRACE(word);
    std::error_code ignored;
    fs::remove(tree.archive(), ignored);
    fs::remove(other, ignored);
    ASSERT_TRUE(pack({word, tree.archive(), tree.target()}).exitedWith(0));
    std::vector<std::string> command = built;
    command.insert(command.end(), {word, other.string(), tree.target().string()});
    ASSERT_TRUE(runProcess(command, {.timeout = runGuard}).exitedWith(0));
    std::map<std::string, std::string> launched;
    std::map<std::string, std::string> here;
    ASSERT_TRUE(blocksByPath(tree.archive(), launched));
    ASSERT_TRUE(blocksByPath(other, here));
    ASSERT_EQ(launched.size(), sizes.size());
    for (const auto& [path, block] : here) {
      EXPECT_TRUE(sameBytes(launched[path], block)) << "the block of " << path;
    }
  }
}

}  // namespace
}  // namespace vadero::test::e2e
