#include "unvadero/contents.hpp"

#include "archive/block_claims.hpp"
#include "archive/block_inflater.hpp"
#include "archive/entry_names.hpp"
#include "archive/table_reader.hpp"
#include "unvadero/selection.hpp"

namespace vadero::unvadero {
namespace {

// Inflated bytes on their way to standard output, in the console's large writes.
class StandardOutputSink final : public BlockSink {
 public:
  explicit StandardOutputSink(platform::Console& console) : console_(console) {}
  platform::Result<void> accept(std::span<const unsigned char> bytes) override {
    console_.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (auto failure = console_.failure()) return *failure;
    return {};
  }

 private:
  platform::Console& console_;
};

class ContentsPrinter {
 public:
  ContentsPrinter(ByteSource& archive, const Header& header, const std::vector<std::string>& paths,
                  Report& report, platform::Console& console)
      : table_(archive, header),
        claims_(header.directoryOffset),
        inflater_(archive),
        selection_(paths),
        sink_(console),
        report_(report) {}

  void run() {
    while (table_.next()) {
      if (!visit()) return;
    }
    table_.forEachProblem([&](const ArchiveProblem& problem) { report_.problem(problem); });
    for (const std::string& path : selection_.unmatched()) {
      report_.error(path, "not in the archive");
    }
  }

 private:
  // False when the run stops here.
  bool visit() {
    const ArchiveEntry& entry = table_.entry();
    // Every file record claims its block, wherever it stands, as on extraction.
    const BlockClaims::Claim claim = entry.isDirectory
                                         ? BlockClaims::Claim::Granted
                                         : claims_.claim(entry.dataOffset, entry.blockLength);
    if (table_.verdict() == Verdict::InsideRefused) return true;
    const Reach reach = selection_.enter(table_.depth(), entry.name, entry.isDirectory);
    if (table_.verdict() == Verdict::Refused) return refuse(table_.refusal());
    if (!reach.brought) {
      table_.skipChildren();
      return true;
    }
    if (auto refusal = localNameRefusal(entry.name)) return refuse(*refusal);
    if (entry.isDirectory) return true;
    return printFile(claim);
  }

  // Reports the entry as left out, a directory with its contents; the run goes on.
  bool refuse(std::string_view refusal) {
    const std::string path = std::string(table_.path()) + (table_.entry().isDirectory ? "/" : "");
    report_.error(path, "refused: " + std::string(refusal));
    table_.skipChildren();
    return true;
  }

  bool printFile(BlockClaims::Claim claim) {
    const ArchiveEntry& entry = table_.entry();
    if (const auto refusal = BlockClaims::refusal(claim)) {
      report_.error(table_.path(), describeBlock(*refusal));
      return false;
    }
    const BlockOutcome outcome = inflater_.inflate(entry.dataOffset, entry.blockLength, &sink_);
    if (outcome.status == BlockStatus::Sound) return true;
    // A standard output that failed is said once, last, for the whole run.
    if (outcome.status != BlockStatus::SinkFailed) {
      report_.error(table_.path(), describeBlock(outcome));
    }
    return false;
  }

  TableReader table_;
  BlockClaims claims_;
  BlockInflater inflater_;
  Selection selection_;
  StandardOutputSink sink_;
  Report& report_;
};

}  // namespace

void printContents(ByteSource& archive, const Header& header, const std::vector<std::string>& paths,
                   Report& report, platform::Console& console) {
  ContentsPrinter(archive, header, paths, report, console).run();
}

}  // namespace vadero::unvadero
