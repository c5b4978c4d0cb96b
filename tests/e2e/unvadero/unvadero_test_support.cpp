#include "tests/e2e/unvadero/unvadero_test_support.hpp"

#include <zlib.h>

#include <algorithm>
#include <system_error>

namespace vadero::test::unvadero_e2e {

ProcessResult unpack(const std::vector<std::string>& arguments, RunOptions options) {
  if (!options.timeout) options.timeout = runGuard;
  return runUnvadero(arguments, options);
}

ProcessResult pack(const std::vector<std::string>& arguments, RunOptions options) {
  if (!options.timeout) options.timeout = runGuard;
  return runVadero(arguments, options);
}

std::string zlibStream(std::string_view data, int level) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string stream(length, '\0');
  const int result = compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
                               reinterpret_cast<const Bytef*>(data.data()),
                               static_cast<uLong>(data.size()), level);
  EXPECT_EQ(result, Z_OK);
  stream.resize(length);
  return stream;
}

std::uint64_t HandMadeArchive::addBlock(std::string_view bytes) {
  const std::uint64_t offset = nextOffset();
  blocks_ += bytes;
  return offset;
}

void HandMadeArchive::file(std::string_view name, std::string_view contents) {
  const std::string block =
      littleEndian32(static_cast<std::uint32_t>(contents.size())) + zlibStream(contents);
  const std::uint64_t offset = addBlock(block);
  records_ += fileRecord(name, offset, block.size());
}

void HandMadeArchive::directory(std::string_view name, std::uint32_t childCount) {
  records_ += directoryRecord(name, childCount);
}

std::string HandMadeArchive::bytes(std::uint32_t rootCount) const {
  return header(nextOffset()) + blocks_ + bigEndian32(rootCount) + records_;
}

Scratch::Scratch() { EXPECT_TRUE(plantTree(outside(), {{"keep.txt", "outside the directory"}})); }

testing::AssertionResult Scratch::write(std::string_view archive) const {
  return writeFile(this->archive(), archive);
}

testing::AssertionResult Scratch::outsideUntouched() const {
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "archive.pak" && name != "out" && name != "outside") {
      return testing::AssertionFailure() << "left outside the directory: " << name;
    }
  }
  const auto outsideTree = treeAt(outside());
  const std::map<std::string, std::string> expected = {{"keep.txt", "outside the directory"}};
  if (outsideTree != expected) {
    return testing::AssertionFailure()
           << "the neighbour changed: " << testing::PrintToString(outsideTree);
  }
  return testing::AssertionSuccess();
}

std::map<std::string, std::string> treeAt(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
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
  if (error) tree["(error)"] = error.message();
  return tree;
}

testing::AssertionResult plantTree(const fs::path& root, const Nodes& nodes) {
  std::error_code error;
  fs::create_directories(root, error);
  if (error)
    return testing::AssertionFailure() << "cannot make " << root << ": " << error.message();
  for (const auto& [path, contents] : nodes) {
    if (path.ends_with('/')) {
      fs::create_directories(root / path, error);
      if (error) return testing::AssertionFailure() << "cannot make " << path;
    } else {
      fs::create_directories((root / path).parent_path(), error);
      if (auto written = writeFile(root / path, contents); !written) return written;
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult endedWith(const ProcessResult& result, int status, std::string_view out,
                                   std::string_view err) {
  if (auto exited = result.exitedWith(status); !exited) return exited;
  if (result.out != out) {
    return testing::AssertionFailure() << "standard output is\n"
                                       << result.out << "\ninstead of\n"
                                       << out;
  }
  if (result.err != err) {
    return testing::AssertionFailure() << "standard error is\n"
                                       << result.err << "\ninstead of\n"
                                       << err;
  }
  return testing::AssertionSuccess();
}

std::uintmax_t sizeBeingWritten(pid_t pid, const fs::path& directory) {
  std::error_code error;
  std::uintmax_t largest = 0;
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  for (const fs::directory_entry& fd : fs::directory_iterator(descriptors, error)) {
    // A file made without a name shows as "DIRECTORY/#INODE (deleted)".
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (error || target.parent_path() != directory) continue;
    const std::uintmax_t size = fs::file_size(fd.path(), error);  // follows to the file
    if (!error) largest = std::max(largest, size);
  }
  return largest;
}

const std::string usageText =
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
