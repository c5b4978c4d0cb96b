#include "archive/writer.hpp"

#include "archive/descriptor_budget.hpp"
#include "archive/format.hpp"
#include "archive/packer.hpp"

namespace vadero {
namespace {

// Table bytes are gathered up to this much before each write to the stream.
constexpr std::size_t kTableChunk = 64 * 1024;

void writeTable(PendingTable& table, ArchiveStream& stream) {
  std::string bytes;
  writeBigEndian32(bytes, table.rootCount);
  // Each record is dropped as soon as it is serialised.
  while (!table.records.empty() && !stream.failed()) {
    if (!table.records.front().leftOut) appendRecord(bytes, table.records.front());
    table.records.pop_front();
    if (bytes.size() >= kTableChunk) {
      stream.write(bytes);
      bytes.clear();
    }
  }
  stream.write(bytes);
}

}  // namespace

void writeArchive(const ScanOptions& options, int compressionLevel, unsigned threads,
                  const platform::ProcessLimits& limits, ArchiveStream& stream, ScanReport& report,
                  std::span<FileProgress* const> progress) {
  stream.write(serializeHeader(0));
  PendingTable table;
  ScanResult scan;
  bool blocksWritten = false;
  bool exhausted = false;
  {
    const PackBudget budget = packBudget(
        threads, DescriptorBudget(limits.openFiles).besideTheWalk(), limits.addressSpace);
    Packer packer(table, stream, report, compressionLevel, budget, progress);
    scan = scanDirectory(platform::openWorkingDirectory(), options, table, packer);
    blocksWritten = packer.finish();
    exhausted = packer.ranOutOfResources();
  }
  // A report that cannot reach anyone, and a shortage already reported, stop
  // the run without a word more.
  if (report.lost() || exhausted || scan.stop == ScanResult::OutOfResources) return;
  if (!blocksWritten || scan.stop == ScanResult::SinkStopped) {
    return report.report(ScanStop{ScanStop::ArchiveFailed, options.archiveName, stream.error()});
  }
  if (scan.stop == ScanResult::LostParent) {
    return report.report(ScanStop{ScanStop::LostParent, {}, {}});
  }

  const std::uint64_t directoryOffset = stream.position();
  writeTable(table, stream);
  stream.patch(kDirectoryOffsetPosition, serializeDirectoryOffset(directoryOffset));
  report.deliver();
  if (report.lost()) return;
  stream.finish();
  if (stream.failed()) {
    report.report(ScanStop{ScanStop::ArchiveFailed, options.archiveName, stream.error()});
  }
}

}  // namespace vadero
