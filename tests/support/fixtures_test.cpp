/*
 * Exercises the fixture helpers on the real file system and checks their results through
 * independent calls such as lstat, stat and zlib's compress2. Most cases build in a ScratchDir of
 * their own, so they share no files and can run in any order. Setup steps use ASSERT_TRUE because
 * later checks mean nothing once one has failed. The removal tests copy the directory's path out,
 * let the ScratchDir go at the end of an inner block, and only then look for the path.
 */
#include "tests/support/fixtures.hpp"
#include "tests/support/privileges.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>

namespace vadero::test {
namespace {

bool pathExists(const std::filesystem::path& path) {
  struct stat status {};
  // lstat does not follow links, so a dangling link still counts as existing. Any failure, not
  // just a missing name, gives false.
  return lstat(path.c_str(), &status) == 0;
}

TEST(FileHelpers, WriteAndReadBackExactBytes) {
  ScratchDir scratch;
  // The explicit length keeps the NUL: a, NUL, b, 0xff and newline make 5 bytes, where a plain
  // literal would stop after the a.
  const std::string bytes("a\0b\xff\n", 5);
  // Longer than the second write, so a file that was not truncated would keep a tail and fail the
  // comparison.
  ASSERT_TRUE(writeFile(scratch / "f", "something longer than the rest"));
  ASSERT_TRUE(writeFile(scratch / "f", bytes));
  EXPECT_EQ(readFile(scratch / "f"), bytes);
}

TEST(FileHelpers, ReportFailuresAsValues) {
  ScratchDir scratch;
  const auto missing = scratch / "missing";
  const testing::AssertionResult written = writeFile(missing / "f", "x");
  EXPECT_FALSE(written);
  EXPECT_NE(std::string(written.message()).find((missing / "f").native()), std::string::npos)
      << written.message();
  EXPECT_EQ(readFile(missing), std::nullopt);
  EXPECT_EQ(listNames(missing), std::nullopt);
  EXPECT_FALSE(makeSparseFile(missing / "f", 1));
  EXPECT_FALSE(makeNestedDirs(missing, 1));
  // A root that does not exist is a failure, not a tree already removed.
  EXPECT_FALSE(removeTree(missing));
}

TEST(FileHelpers, SparseFileHasItsSizeButNoData) {
  ScratchDir scratch;
  // 5 GiB does not fit in 32 bits: a size cut to 32 bits would come back as 1 GiB.
  constexpr std::uint64_t size = std::uint64_t{5} << 30;
  ASSERT_TRUE(makeSparseFile(scratch / "sparse", size));
  struct stat status {};
  ASSERT_EQ(stat((scratch / "sparse").c_str(), &status), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), size);
  // st_blocks counts units of 512 bytes. The 1 MiB allowance leaves room for what the file system
  // itself allocates.
  EXPECT_LT(status.st_blocks * 512, 1 << 20);
}

TEST(FileHelpers, NestedDirsMakeOneChain) {
  ScratchDir scratch;
  ASSERT_TRUE(writeFile(scratch / "z", ""));
  ASSERT_TRUE(makeNestedDirs(scratch.path(), 3, "x"));
  EXPECT_EQ(listNames(scratch.path()), (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(listNames(scratch / "x"), std::vector<std::string>{"x"});
  EXPECT_EQ(listNames(scratch / "x/x"), std::vector<std::string>{"x"});
  EXPECT_EQ(listNames(scratch / "x/x/x"), std::vector<std::string>{});
}

TEST(ScratchDir, RemovesADeepTreeWithUnreadableParts) {
  std::filesystem::path kept;
  {
    ScratchDir scratch;
    kept = scratch.path();
    // 5000 levels of "/d" make a path of 10,000 bytes, beyond Linux's PATH_MAX of 4096, so removal
    // cannot name the deepest directory by its full path.
    ASSERT_TRUE(makeNestedDirs(scratch.path(), 5000));
    ASSERT_TRUE(writeFile(scratch / "d/f", "x"));
    // Modes are cleared from the inside out: an ordinary user could not reach d/f once a directory
    // above it had lost its search permission.
    ASSERT_EQ(chmod((scratch / "d/f").c_str(), 0), 0);
    ASSERT_EQ(chmod((scratch / "d").c_str(), 0), 0);
    ASSERT_EQ(chmod(scratch.path().c_str(), 0), 0);
  }
  EXPECT_FALSE(pathExists(kept));
}

// Root reads and removes anything, so the permission restoring only shows for an ordinary
// user: the child becomes nobody when it is root, and reports by its exit code.
[[noreturn]] void removeAnUnreadableTreeAsItsOwner() {
  // Groups and gid go before the uid, since giving up root's uid also gives up the right to change
  // them.
  if (geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setresgid(nobodyId, nobodyId, nobodyId) != 0 ||
       setresuid(nobodyId, nobodyId, nobodyId) != 0)) {
    std::_Exit(2);
  }
  std::filesystem::path kept;
  {
    ScratchDir scratch;
    kept = scratch.path();
    if (!makeNestedDirs(scratch.path(), 2) || !writeFile(scratch / "d/d/f", "x") ||
        chmod((scratch / "d/d").c_str(), 0) != 0 || chmod((scratch / "d").c_str(), 0) != 0 ||
        chmod(scratch.path().c_str(), 0) != 0) {
      std::_Exit(3);
    }
  }
  // Exit codes tell the outcomes apart: 0 removed, 1 still there, 2 could not become nobody, 3
  // could not build the tree.
  std::_Exit(pathExists(kept) ? 1 : 0);
}

TEST(ScratchDirDeathTest, RemovesWhatItsOwnerMadeUnreadable) {
  // EXPECT_EXIT runs the call in a child process, so the change of user does not reach the other
  // tests.
  EXPECT_EXIT(removeAnUnreadableTreeAsItsOwner(), testing::ExitedWithCode(0), "");
}

TEST(ScratchDir, GivesTheWholeTreeToNobody) {
  VADERO_NEEDS_ROOT("to give files away");
  ScratchDir scratch;
  ASSERT_TRUE(makeNestedDirs(scratch.path(), 2));
  ASSERT_TRUE(writeFile(scratch / "d/d/f", "x"));
  ASSERT_TRUE(scratch.giveToNobody());
  for (const auto* relative : {"", "d", "d/d", "d/d/f"}) {
    struct stat status {};
    ASSERT_EQ(lstat((scratch / relative).c_str(), &status), 0) << relative;
    EXPECT_EQ(status.st_uid, nobodyId) << relative;
    EXPECT_EQ(status.st_gid, nobodyId) << relative;
  }
}

// What compress2 at level 9 makes of the bytes; 0 when it fails.
std::size_t compressedSize(const std::string& bytes) {
  // compress2 reads size as the buffer's capacity and overwrites it with the length used;
  // compressBound covers the worst case.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string compressed(size, '\0');
  const int status =
      compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 9);
  return status == Z_OK ? size : 0;
}

TEST(PseudoRandomBytes, AreRepeatableAndIncompressible) {
  const std::string bytes = PseudoRandomBytes(42).next(1 << 16);
  EXPECT_EQ(PseudoRandomBytes(42).next(1 << 16), bytes);
  EXPECT_NE(PseudoRandomBytes(43).next(1 << 16), bytes);

  PseudoRandomBytes inPieces(42);
  // The second call must carry on where the first stopped: 8 + 65,528 bytes equal one call for
  // 65,536.
  const std::string first = inPieces.next(8);
  EXPECT_EQ(first + inPieces.next((1 << 16) - 8), bytes);

  EXPECT_GE(compressedSize(bytes), bytes.size());
}

TEST(CompressibleText, IsRepeatableOfTheSizeAskedAndCompresses) {
  ScratchDir scratch;
  constexpr std::size_t size = 100'000;  // not a whole number of the pieces it is made in
  ASSERT_TRUE(writeCompressibleText(scratch / "a", size));
  ASSERT_TRUE(writeCompressibleText(scratch / "b", size));
  const std::optional<std::string> text = readFile(scratch / "a");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), size);
  EXPECT_EQ(readFile(scratch / "b"), text);

  // For 100,000 bytes the result must lie between 10,000 and 75,000, both excluded. A failed
  // compression gives 0 and is caught by the lower bound.
  EXPECT_LT(compressedSize(*text), text->size() * 3 / 4);
  EXPECT_GT(compressedSize(*text), text->size() / 10) << "not so simple that it packs in no time";
}

}  // namespace
}  // namespace vadero::test
