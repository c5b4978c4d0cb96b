#include "archive/writer.hpp"

#include "archive/compressor.hpp"
#include "archive/format.hpp"

namespace vadero {
namespace {

// Table bytes are gathered up to this much before each write to the stream.
constexpr std::size_t kTableChunk = 64 * 1024;

std::string cannotWrite(const std::string& archiveName, platform::SysError error) {
  return "Error: Cannot write archive " + archiveName + ": " + error.text() + ".";
}

void writeTable(std::uint32_t rootCount, PendingEntries& entries, ArchiveStream& stream) {
  std::string bytes;
  writeBigEndian32(bytes, rootCount);
  // Each record is dropped as soon as it is serialised.
  while (!entries.empty() && !stream.failed()) {
    appendRecord(bytes, entries.front());
    entries.pop_front();
    if (bytes.size() >= kTableChunk) {
      stream.write(bytes);
      bytes.clear();
    }
  }
  stream.write(bytes);
}

}  // namespace

std::optional<std::string> describeStop(const ScanResult& result, const std::string& archiveName,
                                        platform::SysError streamError) {
  switch (result.stop) {
    case ScanResult::Completed: return std::nullopt;
    case ScanResult::ArchiveFailed: return cannotWrite(archiveName, streamError);
    case ScanResult::LostParent: return "Error: Cannot return to the parent directory.";
    // Nothing can be added: the report's own channel is what failed.
    case ScanResult::ReportLost: return std::string();
    case ScanResult::OutOfResources: return result.failure;
  }
  return std::nullopt;
}

std::optional<std::string> writeArchive(const ScanOptions& options, int compressionLevel,
                                        ArchiveStream& stream, ScanReport& report) {
  stream.write(serializeHeader(0));
  PendingEntries entries;
  FileCompressor compressor(compressionLevel);
  const Packing packing{compressor, stream};
  const ScanResult scan = scanDirectory(options, entries, report, &packing);
  if (auto stop = describeStop(scan, options.archiveName, stream.error())) return stop;

  const std::uint64_t directoryOffset = stream.position();
  writeTable(scan.rootCount, entries, stream);
  stream.patch(kDirectoryOffsetPosition, serializeDirectoryOffset(directoryOffset));
  report.deliver();
  if (report.lost()) return describeStop({ScanResult::ReportLost}, options.archiveName, {});
  stream.finish();
  if (stream.failed()) return cannotWrite(options.archiveName, stream.error());
  return std::nullopt;
}

}  // namespace vadero
