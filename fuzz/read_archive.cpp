#include "fuzz/read_archive.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_checker.hpp"
#include "archive/entry_names.hpp"
#include "archive/table_reader.hpp"
#include "platform/console.hpp"
#include "tests/support/memory_file_system.hpp"
#include "unvadero/extractor.hpp"
#include "vadero/vadero.h"

namespace vadero::fuzz {
namespace {

class Ignored final : public CheckReport {
 public:
  void problem(const ArchiveProblem&) override {}
};

// Says nothing: a message per entry on standard error would slow the fuzzer to a crawl.
class Silent final : public unvadero::Report {
 public:
  explicit Silent(platform::Console& console) : Report(console, "fuzz.pak") {}

 private:
  void message(std::string_view) override {}
};

// The real extractor over a file system in memory whose files keep none of their bytes, so
// that a small input inflating to many megabytes holds little.
void extract(std::string_view bytes) {
  vadero_archive* opened = nullptr;
  if (vadero_status* failed = vadero_open_memory(bytes.data(), bytes.size(), 0, &opened)) {
    return vadero_status_free(failed);
  }
  const unvadero::LibraryArchive archive(opened);
  test::MemoryFileSystem fs;
  fs.discardWrites();
  unvadero::Command command;
  command.existing = unvadero::Existing::Replace;
  // One for the whole run: it is never written to, and making one clears a large buffer.
  static platform::Console console;
  Silent report(console);
  unvadero::extractArchive(archive, command, fs.root(), report);
}

// The extractor holds names to this platform's rules; Windows's are judged here as well, on
// every name the table gives, so that they are fuzzed wherever the fuzzer runs.
void judgeWindowsNames(ByteSource& source, const Header& header) {
  TableReader table(source, header);
  while (table.next()) (void)nameRefusal(table.entry().name, NameRules::Windows);
}

// What the library says must hold together; a fault is a crash for the fuzzer to find.
void require(bool holds) {
  if (!holds) __builtin_trap();
}

// A status the library gave: any is allowed, but never a code outside the list.
void drop(vadero_status* status) {
  require(vadero_status_code(status) <= VADERO_PROBLEM);
  vadero_status_free(status);
}

// The largest buffer a whole-file read is given: a small input may announce gigabytes.
constexpr std::size_t kMostRead = 1 << 20;

// How many bytes a whole-file read handed over, which are never more than its size prefix.
int countHandedOver(void* context, const void*, size_t length) {
  *static_cast<std::uint64_t*>(context) += length;
  return 0;
}

// One file read whole, into at most kMostRead bytes and handed over in pieces, and
// streamed in odd pieces.
void readFile(vadero_archive* archive, vadero_entry file) {
  // Made once: clearing a megabyte for each file would slow the fuzzer down.
  static const std::unique_ptr<char[]> buffer(new char[kMostRead]);
  std::uint64_t size = 0;
  vadero_status* sized = vadero_file_size(archive, file, &size);
  const bool sizeKnown = sized == nullptr;
  drop(sized);
  std::uint64_t handedOver = 0;
  drop(vadero_read_file_to(archive, file, &countHandedOver, &handedOver));
  require(!sizeKnown || handedOver <= size);
  std::size_t length = 0;
  drop(vadero_read_file(archive, file, buffer.get(),
                        static_cast<std::size_t>(std::min<std::uint64_t>(size, kMostRead)),
                        &length));
  vadero_stream* stream = nullptr;
  vadero_status* opened = vadero_stream_open(archive, file, &stream);
  if (opened != nullptr) return drop(opened);
  char piece[4099];
  for (;;) {
    vadero_status* status = vadero_stream_read(stream, piece, sizeof piece, &length);
    if (status != nullptr || length == 0) {
      drop(status);
      break;
    }
  }
  vadero_stream_close(stream);
}

// What the test tells of its progress on one thread, which must hold together: the
// totals first, then each block started, read no further than its length, and finished.
struct TestTold {
  int totals = 0;
  bool begun = false;  // a block was started
  bool inBlock = false;
  std::uint64_t left = 0;  // of the block under way, not yet read

  static void progress(void* context, unsigned slot, vadero_progress_event event,
                       std::uint64_t count) {
    auto& told = *static_cast<TestTold*>(context);
    require(slot == 0);
    switch (event) {
      case VADERO_TOTAL_FILES:
      case VADERO_TOTAL_BYTES:
        require(told.totals++ == (event == VADERO_TOTAL_BYTES) && !told.begun);
        break;
      case VADERO_BLOCK_STARTED:
        require(!told.inBlock);
        told.begun = told.inBlock = true;
        told.left = count;
        break;
      case VADERO_BLOCK_READ:
        require(told.inBlock && count <= told.left);
        told.left -= count;
        break;
      case VADERO_BLOCK_FINISHED:
        require(told.inBlock && count == 0);
        told.inBlock = false;
        break;
    }
  }
};

// The longest path looked up: each call takes time with its length, and a deep table
// has as many long paths as records.
constexpr std::size_t kLongestLookedUp = 4096;

// An entry's path, from the library and looked up there, against the one the walk makes.
void checkPath(vadero_archive* archive, vadero_entry entry, const std::string& walked) {
  std::string path(walked.size() + 1, '\0');
  std::size_t length = 0;
  require(vadero_entry_path(archive, entry, path.data(), path.size(), &length) == nullptr);
  require(length == walked.size() && path.compare(0, length, walked) == 0);
  vadero_entry found = VADERO_NO_ENTRY;
  vadero_status* problem = vadero_entry_problem(archive, entry);
  vadero_status* looked = vadero_lookup(archive, walked.data(), walked.size(), &found);
  // An entry whose name is sound, below sound ones, is found by its path, and only it; the
  // path of one refused may find another (the first of two that share a name).
  const vadero_code code = vadero_status_code(problem);
  const bool usable = code == VADERO_OK || code >= VADERO_BLOCK_OUTSIDE;
  if (usable) require(looked == nullptr && found == entry);
  drop(problem);
  drop(looked);
}

// The library's interface over the same bytes: every entry walked in table order, its path
// made as the walk goes and looked up, every file read, the whole archive tested.
void readThroughLibrary(std::string_view bytes) {
  vadero_archive* archive = nullptr;
  vadero_status* opened = vadero_open_memory(bytes.data(), bytes.size(), 0, &archive);
  if (opened != nullptr) return drop(opened);
  for (std::size_t i = 0; i < vadero_table_problem_count(archive); ++i)
    drop(vadero_table_problem(archive, i));
  std::string path;
  std::vector<std::pair<vadero_entry, std::size_t>> open;  // directories, their paths' lengths
  const vadero_entry count = vadero_entry_count(archive);
  for (vadero_entry entry = 0; entry < count; ++entry) {
    const vadero_entry parent = vadero_parent(archive, entry);
    while (!open.empty() && open.back().first != parent) open.pop_back();
    require(parent == (open.empty() ? VADERO_ROOT : open.back().first));
    path.resize(open.empty() ? 0 : open.back().second);
    if (!open.empty()) path += '/';
    std::size_t nameLength = 0;
    const char* name = vadero_entry_name(archive, entry, &nameLength);
    path.append(name, nameLength);
    if (path.size() <= kLongestLookedUp) checkPath(archive, entry, path);
    if (vadero_entry_kind(archive, entry) == VADERO_KIND_FILE) {
      readFile(archive, entry);
    } else {
      open.emplace_back(entry, path.size());
    }
  }
  TestTold told;
  drop(vadero_test(archive, 1, TestTold::progress, nullptr, &told));
  require(!told.inBlock);
  vadero_close(archive);
}

}  // namespace

void readArchive(std::string_view bytes) {
  readThroughLibrary(bytes);
  MemorySource source(bytes);
  Ignored ignored;
  checkArchive(source, ignored);
  const OpenedArchive opened = openArchive(source);
  if (opened.fatal) return;
  extract(bytes);
  judgeWindowsNames(source, opened.header);
}

}  // namespace vadero::fuzz
