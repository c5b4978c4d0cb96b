#include "unvadero/listing.hpp"

#include <optional>

#include "archive/block_claims.hpp"
#include "archive/block_inflater.hpp"
#include "archive/table_reader.hpp"
#include "terminal/shown_name.hpp"
#include "text/counted.hpp"
#include "unvadero/selection.hpp"

namespace vadero::unvadero {
namespace {

std::string column(std::string value) {
  if (value.size() < 10) value.insert(0, 10 - value.size(), ' ');
  return value;
}

}  // namespace

std::string fileLine(std::uint32_t size, std::uint64_t storedSize, std::string_view path) {
  return column(std::to_string(size)) + " " + column(std::to_string(storedSize)) + "  " +
         terminal::escapedName(path);
}

std::string directoryLine(std::string_view path) {
  return column("-") + " " + column("-") + "  " + terminal::escapedName(path) + "/";
}

std::string totalsLine(std::uint64_t size, std::uint64_t storedSize, std::uint64_t files,
                       std::uint64_t directories) {
  return column(std::to_string(size)) + " " + column(std::to_string(storedSize)) + "  " +
         counted(files, "file", "files") + ", " + counted(directories, "directory", "directories");
}

namespace {

class Lister {
 public:
  Lister(ByteSource& archive, const Header& header, const Command& command, Report& report)
      : archive_(archive),
        table_(archive, header),
        selection_(command.paths, command.oneLevel ? Scope::Children : Scope::Subtrees),
        command_(command),
        report_(report) {}

  void run() {
    while (table_.next()) visit();
    table_.forEachProblem([&](const ArchiveProblem& problem) { report_.problem(problem); });
    for (const std::string& path : selection_.unmatched()) {
      report_.error(path, "not in the archive");
    }
    if (command_.mode == Mode::List) {
      report_.line(totalsLine(size_, storedSize_, files_, directories_));
    }
  }

 private:
  void visit() {
    const ArchiveEntry& entry = table_.entry();
    if (table_.verdict() == Verdict::InsideRefused) return;
    const Reach reach = selection_.enter(table_.depth(), entry.name, entry.isDirectory);
    if (table_.verdict() == Verdict::Refused) {
      report_.error(std::string(table_.path()) + (entry.isDirectory ? "/" : ""),
                    "refused: " + table_.refusal());
      return;
    }
    if (!reach.entered) table_.skipChildren();
    if (!reach.brought) return;
    const std::string path(table_.path());
    if (entry.isDirectory) {
      listed(path + "/", directoryLine(path));
      ++directories_;
      return;
    }
    if (const std::optional<std::uint32_t> size = blockSize(path)) {
      listed(path, fileLine(*size, entry.blockLength, path));
      size_ += *size;
      storedSize_ += entry.blockLength;
      ++files_;
    }
  }

  // The size prefix of the entry's block, a file's; nothing, said why, where -l shows none.
  std::optional<std::uint32_t> blockSize(const std::string& path) {
    const ArchiveEntry& entry = table_.entry();
    if (!insideDataRegion(entry.dataOffset, entry.blockLength, table_.tableOffset())) {
      report_.error(path, describeBlock(BlockStatus::OutsideRegion));
      return std::nullopt;
    }
    if (entry.blockLength < kBlockPrefixSize) {
      report_.error(path, describeBlock(BlockStatus::ShorterThanPrefix));
      return std::nullopt;
    }
    auto prefix = readSizePrefix(archive_, entry.dataOffset);
    if (!prefix) {
      report_.archiveError("cannot be read: " + prefix.error().text());
      return std::nullopt;
    }
    if (!prefix.value()) report_.error(path, describeBlock(BlockStatus::PastEndOfFile));
    return prefix.value();
  }

  // `path` (a directory's ending in "/") for -1 and -0, `line` for -l.
  void listed(const std::string& path, const std::string& line) {
    if (command_.mode == Mode::List) {
      report_.line(line);
    } else if (command_.rawNames) {
      report_.line(path, '\0');
    } else {
      report_.line(terminal::escapedName(path));
    }
  }

  ByteSource& archive_;
  TableReader table_;
  Selection selection_;
  const Command& command_;
  Report& report_;
  std::uint64_t size_ = 0, storedSize_ = 0, files_ = 0, directories_ = 0;
};

}  // namespace

void listArchive(ByteSource& archive, const Header& header, const Command& command,
                 Report& report) {
  Lister(archive, header, command, report).run();
}

}  // namespace vadero::unvadero
