#include "fuzz/read_archive.hpp"

#include "archive/archive_checker.hpp"
#include "archive/block_reader.hpp"
#include "archive/entry_names.hpp"
#include "archive/table_reader.hpp"

namespace vadero::fuzz {
namespace {

class Ignored final : public CheckReport {
 public:
  void problem(const ArchiveProblem&) override {}
};

// Keeps nothing: inflated bytes are only counted, as extraction would write them.
class Discarded final : public BlockSink {
 public:
  platform::Result<void> accept(std::span<const unsigned char>) override { return {}; }
};

// The table walked as extraction walks it: blocks claimed, names judged by both rules,
// refused directories skipped, and every granted block inflated.
void walkAsExtraction(ByteSource& source, const Header& header) {
  TableReader table(source, header);
  BlockClaims claims(header.directoryOffset);
  BlockInflater inflater(source);
  Discarded sink;
  while (table.next()) {
    const ArchiveEntry& entry = table.entry();
    const bool granted = entry.isDirectory || claims.claim(entry.dataOffset, entry.blockLength) ==
                                                  BlockClaims::Claim::Granted;
    if (table.verdict() != Verdict::Sound) continue;
    if (nameRefusal(entry.name, NameRules::Windows)) {
      table.skipChildren();
      continue;
    }
    if (!entry.isDirectory && granted) {
      inflater.inflate(entry.dataOffset, entry.blockLength, &sink);
      (void)readSizePrefix(source, entry.dataOffset);
    }
  }
}

}  // namespace

void readArchive(std::string_view bytes) {
  MemorySource source(bytes);
  Ignored ignored;
  checkArchive(source, ignored);
  const OpenedArchive opened = openArchive(source);
  if (!opened.fatal) walkAsExtraction(source, opened.header);
}

}  // namespace vadero::fuzz
