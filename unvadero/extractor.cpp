#include "unvadero/extractor.hpp"

#include <optional>
#include <vector>

#include "archive/block_reader.hpp"
#include "archive/entry_names.hpp"
#include "archive/table_reader.hpp"
#include "platform/extract.hpp"
#include "platform/held_directories.hpp"
#include "terminal/shown_name.hpp"
#include "unvadero/selection.hpp"

namespace vadero::unvadero {
namespace {

// How many directories below the root are held open at most; past that,
// some are opened again when they are needed (see HeldDirectories).
constexpr std::size_t kMaxHeldDirectories = 200;

class FileSink final : public BlockSink {
 public:
  explicit FileSink(platform::NewFile& file) : file_(file) {}
  platform::Result<void> accept(std::span<const unsigned char> bytes) override {
    return file_.write(bytes);
  }

 private:
  platform::NewFile& file_;
};

class Extractor {
 public:
  Extractor(ByteSource& archive, const Header& header, const Command& command,
            std::unique_ptr<platform::Directory> root, Report& report, FileProgress* progress)
      : table_(archive, header),
        claims_(header.directoryOffset),
        inflater_(archive, progress),
        selection_(command.paths),
        existing_(command.existing),
        verbose_(command.verbose),
        held_(std::move(root), kMaxHeldDirectories),
        report_(report) {}

  void run() {
    while (!stopped_ && table_.next()) visit();
    if (stopped_) return;
    for (const ArchiveProblem& problem : table_.problems()) report_.problem(problem);
    for (const std::string& path : selection_.unmatched()) {
      report_.error(path, "not in the archive");
    }
  }

 private:
  // What is known of a directory on the current path, below the root.
  struct Level {
    std::size_t pathLength = 0;
    bool madeHere = false;  // by this run: it held nothing of anyone else's
  };

  void visit() {
    const ArchiveEntry& entry = table_.entry();
    // Every file record claims its block, wherever it stands, so that which
    // of two records sharing a block is refused depends on the archive alone.
    const BlockClaims::Claim claim = entry.isDirectory
                                         ? BlockClaims::Claim::Granted
                                         : claims_.claim(entry.dataOffset, entry.blockLength);
    if (table_.verdict() == Verdict::InsideRefused) return;
    const std::size_t depth = table_.depth();
    if (depth > held_.depth()) {  // its directory was lost, and said so
      table_.skipChildren();
      return;
    }
    closeLevelsFrom(depth);
    const Reach reach = selection_.enter(depth, entry.name, entry.isDirectory);
    if (table_.verdict() == Verdict::Refused) {
      refuse("refused: " + table_.refusal());
      return;
    }
    if (reach == Reach::Outside) {
      table_.skipChildren();
      return;
    }
    if (auto refusal = localNameRefusal(entry.name)) {
      refuse("refused: " + *refusal);
      return;
    }
    if (entry.isDirectory) {
      extractDirectory();
    } else {
      extractFile(claim);
    }
  }

  std::string shownPath() const {
    return std::string(table_.path()) + (table_.entry().isDirectory ? "/" : "");
  }

  // Reports the entry as not extracted; a directory's contents go with it.
  void refuse(std::string_view reason) {
    report_.error(shownPath(), reason);
    table_.skipChildren();
  }

  void extractDirectory() {
    const std::string& name = table_.entry().name;
    const platform::Directory* parent = parentDirectory();
    if (parent == nullptr) return;
    auto made = parent->makeDirectory(name);
    if (!made) {
      refuse("cannot create the directory: " + made.error().text());
      return;
    }
    auto opened = parent->openChild(name, false);
    if (!opened) {
      refuse(whyNotADirectory(*parent, name, opened.error()));
      return;
    }
    held_.enter(name, std::move(opened.value()));
    levels_.push_back(Level{table_.path().size(), made.value()});
    if (verbose_) report_.line(terminal::escapedName(shownPath()));
  }

  static std::string whyNotADirectory(const platform::Directory& parent, const std::string& name,
                                      platform::SysError error) {
    auto kind = parent.typeOf(name);
    if (kind && kind.value() == platform::EntryType::Link) {
      return "a symbolic link stands where the directory goes";
    }
    if (kind && kind.value() != platform::EntryType::Directory &&
        kind.value() != platform::EntryType::Missing) {
      return "a file stands where the directory goes";
    }
    return "cannot open the directory: " + error.text();
  }

  void extractFile(BlockClaims::Claim claim) {
    const ArchiveEntry& entry = table_.entry();
    // A view: in a deep tree the path is long, and it is needed only for a message.
    const std::string_view path = table_.path();
    if (const auto refusal = BlockClaims::refusal(claim)) {
      report_.error(path, *refusal);
      return;
    }
    const platform::Directory* parent = parentDirectory();
    if (parent == nullptr) return;
    // In a directory made by this run nothing is looked up first: only a
    // file planted meanwhile could be there, and the rename finds it.
    bool exists = false;
    if (!parentMadeHere()) {
      auto taken = nameTaken(*parent, path);
      if (!taken) return;
      exists = *taken;
      if (exists && !mayReplace(path)) return;
    }
    auto file = parent->createFileBeside(entry.name);
    if (!file) {
      report_.error(path, "cannot be written: " + file.error().text());
      return;
    }
    FileSink sink(*file.value());
    const BlockOutcome outcome = inflater_.inflate(entry.dataOffset, entry.blockLength, &sink);
    if (outcome.status != BlockStatus::Sound) {
      report_.error(path, describeBlock(outcome));
      return;  // the new file goes with `file`
    }
    auto committed = file.value()->commit(entry.name, exists);
    if (committed && !committed.value()) {  // something appeared under the name meanwhile
      auto taken = nameTaken(*parent, path);
      if (!taken || (*taken && !mayReplace(path))) return;
      committed = file.value()->commit(entry.name, true);
    }
    if (!committed) {
      report_.error(path, "cannot be written: " + committed.error().text());
      return;
    }
    if (verbose_) report_.line(terminal::escapedName(path));
  }

  // Whether something already bears the file's name; nothing, said so, when
  // it is a directory or cannot be looked at.
  std::optional<bool> nameTaken(const platform::Directory& parent, std::string_view path) {
    auto kind = parent.typeOf(table_.entry().name);
    if (!kind) {
      report_.error(path, "cannot be written: " + kind.error().text());
      return std::nullopt;
    }
    if (kind.value() == platform::EntryType::Directory) {
      report_.error(path, "a directory stands where the file goes");
      return std::nullopt;
    }
    return kind.value() != platform::EntryType::Missing;
  }

  bool parentMadeHere() const {
    const std::size_t depth = table_.depth();
    return depth > 0 && levels_[depth - 1].madeHere;
  }

  bool mayReplace(std::string_view path) {
    if (existing_ != Existing::Ask) return existing_ == Existing::Replace;
    switch (report_.askToOverwrite(path)) {
      case OverwriteAnswer::Yes: return true;
      case OverwriteAnswer::No: return false;
      case OverwriteAnswer::All: existing_ = Existing::Replace; return true;
      case OverwriteAnswer::Missing: break;
    }
    report_.plainError("No answer; extraction stopped.");
    stopped_ = true;
    return false;
  }

  void closeLevelsFrom(std::size_t depth) {
    held_.leaveTo(depth);
    levels_.resize(held_.depth());
  }

  // The directory that holds the current entry, open; nothing when it cannot
  // be had again (said so, and everything in it is passed over).
  const platform::Directory* parentDirectory() {
    if (const platform::Directory* parent = held_.deepest()) return parent;
    const std::size_t lost = held_.depth();
    const std::string path = std::string(table_.path().substr(0, levels_[lost].pathLength)) + "/";
    report_.error(path, "the directory was moved or replaced during the run");
    closeLevelsFrom(lost);
    table_.skipChildren();
    return nullptr;
  }

  TableReader table_;
  BlockClaims claims_;
  BlockInflater inflater_;
  Selection selection_;
  Existing existing_;
  bool verbose_;
  platform::HeldDirectories held_;
  Report& report_;
  std::vector<Level> levels_;  // one for each level of held_
  bool stopped_ = false;
};

}  // namespace

void extractArchive(ByteSource& archive, const Header& header, const Command& command,
                    Report& report, FileProgress* progress) {
  auto root = platform::openOrCreateDirectory(command.directory);
  if (!root) {
    report.error(command.directory, "cannot create or open the directory: " + root.error().text());
    return;
  }
  extractArchive(archive, header, command, std::move(root.value()), report, progress);
}

void extractArchive(ByteSource& archive, const Header& header, const Command& command,
                    std::unique_ptr<platform::Directory> root, Report& report,
                    FileProgress* progress) {
  Extractor(archive, header, command, std::move(root), report, progress).run();
}

}  // namespace vadero::unvadero
