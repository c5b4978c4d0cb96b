// An archive past 4 GiB: the 64-bit offsets and sizes of the header and the table, read back
// where they exceed 32 bits. Made at level 0 from sparse files, so that its size comes from
// stored bytes and not from the time deflate would take.

#include "tests/support/e2e.hpp"

#include "tests/support/unique_fd.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace vadero::test::e2e {
namespace {

constexpr std::uint64_t largestFile = fourGiB - 1;  // the largest size a block's prefix holds
constexpr std::uint64_t neededSpace = std::uint64_t{12} << 30;

std::optional<std::uint64_t> freeSpace(const fs::path& directory) {
  struct statvfs status {};
  if (statvfs(directory.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

std::optional<std::string> readRange(const fs::path& file, std::uint64_t offset,
                                     std::uint64_t size) {
  const detail::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  std::string bytes(size, '\0');
  if (!fd.valid() || pread(fd.get(), bytes.data(), size, static_cast<off_t>(offset)) !=
                         static_cast<ssize_t>(size)) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> inflated(std::string_view stream, std::size_t size) {
  std::string out(size, '\0');
  uLongf outSize = size;
  const int status =
      uncompress(reinterpret_cast<Bytef*>(out.data()), &outSize,
                 reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()));
  if (status != Z_OK || outSize != size) {
    return std::nullopt;
  }
  return out;
}

TEST(BigArchiveTest, OffsetsAndSizesPastFourGiBReadBack) {
  const ScratchTree archiveSide;  // the archive goes to disk
  const auto available = freeSpace(archiveSide.root());
  ASSERT_TRUE(available) << "cannot tell the free space in " << archiveSide.root();
  if (*available < neededSpace) {
    std::printf("The big archive test needs 12 GiB free in %s; %.1f GiB are.\n",
                archiveSide.root().c_str(),
                static_cast<double>(*available) / static_cast<double>(std::uint64_t{1} << 30));
    GTEST_SKIP() << "needs 12 GiB of free disk space";
  }
  // The largest file a block holds, sparse so that it costs no space, listed first; then
  // two small files with real contents, whose blocks lie past 4 GiB.
  const ScratchTree tree(sparseFriendlyTempDir());
  const fs::path target = tree.target();
  ASSERT_TRUE(makeSparseFile(target / "big", largestFile));
  const std::map<std::string, std::string> smallFiles{
      {"small-a", "real contents past 4 GiB\n" + PseudoRandomBytes(23).next(50'000)},
      {"small-b", "and more after them\n"}};
  for (const auto& [name, contents] : smallFiles) {
    ASSERT_TRUE(writeFile(target / name, contents));
  }
  // Under a launcher, which lists by name, "big" and every name tried for it come before
  // "small-a" and "small-b".
  const auto bigName =
      renameUntilListed(target, "big", [](const auto& names, const std::string& name) {
        return !names.empty() && names.front() == name;
      });
  ASSERT_TRUE(bigName) << "no name tried puts the big file first in the listing";
  const fs::path archive = archiveSide.root() / "big.pak";

  // Gigabytes of disk traffic: a slow disk gets a longer guard than the usual one.
  const ProcessResult run = pack({"-c0", archive, target}, {.timeout = std::chrono::minutes(30)});

  const auto names = namesInPackingOrder(target);
  ASSERT_TRUE(names);
  std::string expectedOutput;
  for (const std::string& name : *names) {
    expectedOutput += "F " + name + "\n";
  }
  ASSERT_TRUE(endedWith(run, 0, expectedOutput)) << "a file of 4294967295 bytes is not too large";

  const ArchiveListing listing = readArchive(archive, {.keepContents = false});
  ASSERT_TRUE(listing.ok()) << listing.error;
  EXPECT_GT(listing.directoryOffset, fourGiB);
  ASSERT_EQ(listing.rootCount, 3U);
  ASSERT_EQ(listing.entries.size(), 3U);
  const ArchiveEntry& big = listing.entries[0];
  ASSERT_EQ(big.path, *bigName);
  EXPECT_EQ(big.uncompressedSize, largestFile);
  EXPECT_GT(big.storedSize, fourGiB) << "stored blocks add to the bytes";
  EXPECT_EQ(big.crc, crcOfZeros(largestFile));
  for (std::size_t i = 1; i < listing.entries.size(); ++i) {
    const ArchiveEntry& entry = listing.entries[i];
    const std::string& contents = smallFiles.at(entry.path);
    EXPECT_GT(entry.dataOffset, fourGiB) << entry.path;
    const auto block = readRange(archive, entry.dataOffset, entry.storedSize);
    ASSERT_TRUE(block) << "cannot read the block of " << entry.path << " at " << entry.dataOffset;
    EXPECT_EQ(block->substr(0, 4), littleEndian32(static_cast<std::uint32_t>(contents.size())));
    EXPECT_EQ(inflated(std::string_view(*block).substr(4), contents.size()), contents)
        << entry.path;
  }
}

}  // namespace
}  // namespace vadero::test::e2e
