/*
 * Builds archives byte by byte and checks what a run left on disk. Blocks and records gather in
 * two separate strings, and bytes() joins them behind a header only when asked, so block offsets
 * are already final when records are written. The scratch part plants a neighbour directory up
 * front, and later compares it through treeAt() with what was planted.
 */
#include "tests/e2e/unvadero/unvadero_test_support.hpp"

#include <system_error>

namespace vadero::test::unvadero_e2e {

// The offset is read before appending because nextOffset() grows with blocks_: a first block of 10
// bytes gets 20, the next one 30.
std::uint64_t HandMadeArchive::addBlock(std::string_view bytes) {
  const std::uint64_t offset = nextOffset();
  blocks_ += bytes;
  return offset;
}

std::string blockOf(std::string_view contents) {
  // The size prefix is little-endian, unlike the big-endian root count in bytes().
  return littleEndian32(static_cast<std::uint32_t>(contents.size())) + compressed(contents, -1);
}

void HandMadeArchive::file(std::string_view name, std::string_view contents) {
  const std::string block = blockOf(contents);
  const std::uint64_t offset = addBlock(block);
  // The stored size given to the record covers the size prefix as well as the zlib stream.
  records_ += fileRecord(name, offset, block.size());
}

// childCount is written as given and not checked against the records that follow, so a test can
// make the two disagree.
void HandMadeArchive::directory(std::string_view name, std::uint32_t childCount) {
  records_ += directoryRecord(name, childCount);
}

std::string HandMadeArchive::bytes(std::uint32_t rootCount) const {
  // The header receives the offset just past the last block, where the root count stands. With one
  // block of 10 bytes that is 30, and the records start at 34, as nextRecordOffset() says.
  return header(nextOffset()) + blocks_ + bigEndian32(rootCount) + records_;
}

Scratch::Scratch() {
  // EXPECT rather than ASSERT, since a constructor cannot hold gtest's fatal assertions. The name
  // and contents planted here must match those in outsideUntouched().
  EXPECT_TRUE(makeDirectory(outside()));
  EXPECT_TRUE(writeFile(outside() / "keep.txt", "outside the directory"));
}

testing::AssertionResult Scratch::write(std::string_view archive) const {
  return writeFile(this->archive(), archive);
}

testing::AssertionResult Scratch::plantOut(const std::vector<Planted>& entries) const {
  if (auto made = makeDirectory(out()); !made) return made;
  return plant(out(), entries);
}

testing::AssertionResult Scratch::outsideUntouched() const {
  // Looks at top-level names only: what is inside "out" is not examined, and a missing archive.pak
  // is not reported.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "archive.pak" && name != "out" && name != "outside") {
      return testing::AssertionFailure() << "left outside the directory: " << name;
    }
  }
  const DiskMap outsideTree = treeAt(outside());
  if (outsideTree != DiskMap{{"keep.txt", "outside the directory"}}) {
    return testing::AssertionFailure()
           << "the neighbour changed: " << testing::PrintToString(outsideTree);
  }
  return testing::AssertionSuccess();
}

DiskMap treeAt(const fs::path& root) {
  DiskMap tree;
  std::error_code error;
  // symlink_status does not follow a link, so a root that is a dangling link is not taken for a
  // missing one.
  if (!fs::exists(fs::symlink_status(root, error))) return tree;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().lexically_relative(root).generic_string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[path] = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      tree[path + "/"] = "";
    } else if (fs::is_regular_file(status)) {
      tree[path] = readFile(it->path()).value_or("(unreadable)");
    } else {
      tree[path] = "?";
    }
  }
  // An iteration error ends the loop early; this extra key keeps a partial tree from passing for a
  // complete one.
  if (error) tree["(error)"] = error.message();
  return tree;
}

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to this source.
const std::string unvaderoUsageText =
    "Usage: unvadero [-o | -n] [-v] [-d DIR] ARCHIVE [PATH...]   extract\n"
    "       unvadero -l ARCHIVE                                  list\n"
    "       unvadero -t ARCHIVE                                  test\n"
    "       unvadero -h | --help\n"
    "       unvadero --version\n"
    "\n"
    "Extracts, lists or tests a RAZOZOZU archive made by vadero.\n"
    "\n"
    "  -d DIR     extract into DIR, made with its parents if missing (default: .)\n"
    "  -o         replace existing files without asking\n"
    "  -n         keep existing files without asking\n"
    "  -v         print each path as it is extracted\n"
    "  -l         list the entries: size, stored size, path\n"
    "  -t         test the archive strictly\n"
    "  -h, --help show this text\n"
    "  --version  show the version\n"
    "\n"
    "A PATH such as \"a/b\" extracts that entry, everything under it and the\n"
    "directories leading to it.\n";

}  // namespace vadero::test::unvadero_e2e
