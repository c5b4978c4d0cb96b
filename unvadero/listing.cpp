/*
 * Lists an archive's entries in table order, as lines with sizes and totals or as bare paths. One
 * walk of the table drives it: an entry outside refused directories goes through the selection,
 * then is refused, passed over or written out and counted. Table problems, unmatched PATHs and
 * totals wait until the walk has ended, when they are complete.
 */
#include "unvadero/listing.hpp"

#include <optional>

#include "terminal/shown_name.hpp"
#include "text/counted.hpp"
#include "unvadero/selection.hpp"
#include "unvadero/table_walk.hpp"

namespace vadero::unvadero {
namespace {

// Pads on the left to ten characters: "1234" gets six spaces. A longer value is kept whole and
// pushes the rest of its line right; the test also keeps the unsigned subtraction from wrapping.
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
  Lister(const LibraryArchive& archive, const Command& command, Report& report)
      : archive_(archive),
        walk_(archive.get()),
        selection_(command.paths, command.oneLevel ? Scope::Children : Scope::Subtrees),
        command_(command),
        report_(report) {}

  void run() {
    while (walk_.next()) visit();
    archive_.reportTableProblems(report_);
    for (const std::string& path : selection_.unmatched()) {
      report_.error(path, "not in the archive");
    }
    if (command_.mode == Mode::List) {
      report_.line(totalsLine(size_, storedSize_, files_, directories_));
    }
  }

 private:
  void visit() {
    if (walk_.insideRefused()) return;
    const Reach reach = selection_.enter(walk_.depth(), walk_.name(), walk_.isDirectory());
    if (walk_.refusal()) {
      report_.error(walk_.shownPath(), *walk_.refusal());
      return;
    }
    // The two answers are taken apart: a directory may be walked into without being listed, or
    // listed without its contents.
    if (!reach.entered) walk_.skipChildren();
    if (!reach.brought) return;
    const std::string path(walk_.path());
    if (walk_.isDirectory()) {
      listed(path + "/", directoryLine(path));
      ++directories_;
      return;
    }
    // A file whose size cannot be had gets no line and is left out of the totals, but the walk
    // goes on.
    if (const std::optional<std::uint32_t> size = blockSize(path)) {
      const std::uint64_t storedSize = vadero_entry_stored_size(archive_.get(), walk_.entry());
      listed(path, fileLine(*size, storedSize, path));
      size_ += *size;
      storedSize_ += storedSize;
      ++files_;
    }
  }

  // The size prefix of the entry's block, a file's; nothing, said why, where -l shows none.
  std::optional<std::uint32_t> blockSize(const std::string& path) {
    std::uint64_t size = 0;
    const LibraryStatus status(vadero_file_size(archive_.get(), walk_.entry(), &size));
    if (!status) return static_cast<std::uint32_t>(size);
    // A status without a path names no entry, so the failure is said of the archive instead.
    if (*vadero_status_path(status.get()) == '\0') {
      report_.archiveError(vadero_status_reason(status.get()));
    } else {
      report_.error(path, vadero_status_reason(status.get()));
    }
    return std::nullopt;
  }

  // `path` (a directory's ending in "/") for -1 and -0, `line` for -l.
  void listed(const std::string& path, const std::string& line) {
    if (command_.mode == Mode::List) {
      report_.line(line);
    } else if (command_.rawNames) {
      // Written unescaped, since a NUL marks the end even of a path that holds a newline.
      report_.line(path, '\0');
    } else {
      report_.line(terminal::escapedName(path));
    }
  }

  const LibraryArchive& archive_;
  TableWalk walk_;
  Selection selection_;
  const Command& command_;
  Report& report_;
  // Sums need 64 bits: two files of 3000000000 bytes already pass what the 32-bit size of one can
  // hold.
  std::uint64_t size_ = 0, storedSize_ = 0, files_ = 0, directories_ = 0;
};

}  // namespace

void listArchive(const LibraryArchive& archive, const Command& command, Report& report) {
  Lister(archive, command, report).run();
}

}  // namespace vadero::unvadero
