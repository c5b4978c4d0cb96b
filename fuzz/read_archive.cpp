#include "fuzz/read_archive.hpp"

#include "archive/archive_checker.hpp"
#include "archive/entry_names.hpp"
#include "archive/table_reader.hpp"
#include "platform/console.hpp"
#include "tests/support/memory_file_system.hpp"
#include "unvadero/extractor.hpp"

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
void extract(ByteSource& source, const Header& header) {
  test::MemoryFileSystem fs;
  fs.discardWrites();
  unvadero::Command command;
  command.existing = unvadero::Existing::Replace;
  // One for the whole run: it is never written to, and making one clears a large buffer.
  static platform::Console console;
  Silent report(console);
  unvadero::extractArchive(source, header, command, fs.root(), report);
}

// The extractor holds names to this platform's rules; Windows's are judged here as well, on
// every name the table gives, so that they are fuzzed wherever the fuzzer runs.
void judgeWindowsNames(ByteSource& source, const Header& header) {
  TableReader table(source, header);
  while (table.next()) (void)nameRefusal(table.entry().name, NameRules::Windows);
}

}  // namespace

void readArchive(std::string_view bytes) {
  MemorySource source(bytes);
  Ignored ignored;
  checkArchive(source, ignored);
  const OpenedArchive opened = openArchive(source);
  if (opened.fatal) return;
  extract(source, opened.header);
  judgeWindowsNames(source, opened.header);
}

}  // namespace vadero::fuzz
