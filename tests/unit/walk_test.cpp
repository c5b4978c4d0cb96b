// vadero's walk over a file system in memory: what it reports, what it hands over to be
// packed and where it stops, when opens fail, listings break off and names change hands
// between the listing and the open.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "archive/descriptor_budget.hpp"
#include "archive/walk.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/memory_file_system.hpp"
#include "tests/support/open_files_limit.hpp"

namespace vadero {
namespace {

using test::MemoryFileSystem;
using test::NamedCase;

std::string errorText(unsigned long code) { return platform::SysError{code}.text(); }

// Each event and each file handed over as a line: "D name", "F name size", "packed
// contents", or the warning or error. A file found is examined as the packer examines it,
// at once or, when `deferred`, only once the walk is over, as a worker may long after the
// walk listed it; either way its lines take its place among the others.
class RecordingSink final : public ScanSink, public ScanReport {
 public:
  explicit RecordingSink(bool deferred = false) : deferred_(deferred) {}

  std::vector<std::string> lines;

  void report(ScanEvent event) override { record(event); }
  void report(const ScanEvent& event) override { record(event); }
  void deliver() override {}
  bool lost() const override { return false; }

  void pack(FoundFile file) override {
    if (!deferred_) return settle(file);
    waiting_.emplace_back(lines.size(), std::move(file));
  }
  bool mustStop() const override { return short_; }

  // Examines the files held back, each in its place.
  void settleDeferred() {
    std::vector<std::string> walked = std::move(lines);
    lines.clear();
    std::size_t next = 0;
    for (auto& [place, file] : waiting_) {
      lines.insert(lines.end(), walked.begin() + static_cast<std::ptrdiff_t>(next),
                   walked.begin() + static_cast<std::ptrdiff_t>(place));
      next = place;
      settle(file);
    }
    lines.insert(lines.end(), walked.begin() + static_cast<std::ptrdiff_t>(next), walked.end());
  }

  std::string operator()(const EntryFound& found) const {
    // The name is the last component, "b.txt" and not "sub/b.txt"; the order of the lines shows
    // which directory an entry belongs to.
    return found.isDirectory ? "D " + found.name
                             : "F " + found.name + " " + std::to_string(found.size);
  }
  std::string operator()(const ScanWarning& warning) const {
    static const char* const kinds[] = {"link cycle", "already packed", "not a regular file"};
    return std::string(kinds[warning.kind]) + " " + warning.name;
  }
  std::string operator()(const ScanError& error) const {
    switch (error.kind) {
      case ScanError::CannotReadDirectory:
        return "cannot read directory " + error.name + ": " + error.reason.text();
      case ScanError::CannotReadFile:
        return "cannot read file " + error.name + ": " + error.reason.text();
      case ScanError::ListingBrokeOff: return "listing broke off: " + errorText(error.code);
      // Kinds not spelled out still leave a line, so an unexpected error fails the comparison and
      // does not vanish.
      default: return "error " + std::to_string(error.kind) + " " + error.name;
    }
  }
  std::string operator()(const ScanStop&) const { return "stop"; }

 private:
  void record(const ScanEvent& event) { lines.push_back(std::visit(*this, event)); }

  void settle(const FoundFile& file) {
    FileVerdict verdict = examineFile(file, true);
    reportVerdict(file.name, verdict, *this);
    if (isShortage(verdict)) short_ = true;
    if (verdict.kind == FileVerdict::Kept) lines.push_back(contentsOf(*verdict.input));
  }

  static std::string contentsOf(platform::FileReader& input) {
    std::string contents;
    std::byte buffer[64];
    if (auto opened = input.openForReading(); !opened)
      return "read failed: " + opened.error().text();
    for (;;) {
      auto n = input.readAt(contents.size(), buffer);
      if (!n) return "read failed: " + n.error().text();
      if (n.value() == 0) return "packed " + contents;
      contents.append(reinterpret_cast<const char*>(buffer), n.value());
    }
  }

  bool deferred_;
  bool short_ = false;
  std::vector<std::pair<std::size_t, FoundFile>> waiting_;  // each with its place in lines
};

// "a.txt", "sub/" holding "b.txt" and "deeper/c", then "z.txt".
void plantTree(MemoryFileSystem& fs) {
  // The walk meets entries in the order they are added, so reordering these calls changes the
  // expected lines and which open a numbered failOpen() hits.
  fs.addFile("a.txt", "alpha");
  fs.addDirectory("sub");
  fs.addFile("sub/b.txt", "bee");
  fs.addDirectory("sub/deeper");
  fs.addFile("sub/deeper/c", "c");
  fs.addFile("z.txt", "zed");
}

// The name sits in the base class, hence the inner braces around it in the cases below. stop comes
// last, so a case whose walk runs to the end can leave it out.
struct WalkCase : NamedCase {
  std::function<void(MemoryFileSystem&)> fault;  // on the planted tree
  std::vector<std::string> lines;
  ScanResult::Stop stop = ScanResult::Completed;
};

class WalkFaultTest : public testing::TestWithParam<WalkCase> {};

TEST_P(WalkFaultTest, ReportsPacksAndStopsAsTheFaultRequires) {
  MemoryFileSystem fs;
  plantTree(fs);
  GetParam().fault(fs);
  PendingTable table;
  RecordingSink sink;

  const ScanResult result =
      scanDirectory(fs.root(), ScanOptions{"x.pak", "target", true, {}}, table, sink);

  EXPECT_EQ(sink.lines, GetParam().lines);
  EXPECT_EQ(result.stop, GetParam().stop);
}

const std::vector<std::string> kWholeTree = {"F a.txt 5",  "packed alpha", "D sub", "F b.txt 3",
                                             "packed bee", "D deeper",     "F c 1", "packed c",
                                             "F z.txt 3",  "packed zed"};

// Just before "a.txt" is opened, makes "elsewhere/", which the walk never lists, and then
// `swap`, which puts something else in the file's place.
std::function<void(MemoryFileSystem&)> swapFor(std::function<void(MemoryFileSystem&)> swap) {
  // Both lambdas hold swap by value, since they run after swapFor() has returned. "elsewhere" is
  // made first so that a swap can put a link's target in it; the root has been listed by then,
  // which keeps it out of the lines.
  return [swap](MemoryFileSystem& fs) {
    fs.beforeOpening("a.txt", [swap](MemoryFileSystem& changed) {
      changed.addDirectory("elsewhere");
      swap(changed);
    });
  };
}

// The whole tree's lines, with these in place of those of "a.txt".
std::vector<std::string> withFirstFile(std::vector<std::string> lines) {
  // Drops the first two lines, "F a.txt 5" and "packed alpha", and keeps the rest: a fault on the
  // first file must leave the others as they were.
  lines.insert(lines.end(), kWholeTree.begin() + 2, kWholeTree.end());
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WalkFaultTest,
    testing::Values(
        WalkCase{{"None"}, [](MemoryFileSystem&) {}, kWholeTree},
        // The file "a.txt" is the first open, "sub" the second.
        WalkCase{{"OutOfDescriptorsOpeningADirectoryStopsTheWalk"},
                 [](MemoryFileSystem& fs) { fs.failOpen(2, EMFILE); },
                 {"F a.txt 5", "packed alpha", "D sub",
                  "cannot read directory sub: " + errorText(EMFILE)},
                 ScanResult::OutOfResources},
        // Told by whoever examines the file, which stops the walk.
        WalkCase{{"OutOfMemoryOpeningAFileStopsTheWalk"},
                 [](MemoryFileSystem& fs) { fs.failOpen(1, ENOMEM); },
                 {"F a.txt 5", "cannot read file a.txt: " + errorText(ENOMEM)},
                 ScanResult::SinkStopped},
        WalkCase{{"APermissionRefusedLeavesOutTheDirectoryAlone"},
                 [](MemoryFileSystem& fs) { fs.failOpen(2, EACCES); },
                 {"F a.txt 5", "packed alpha", "D sub",
                  "cannot read directory sub: " + errorText(EACCES), "F z.txt 3", "packed zed"}},
        WalkCase{{"AListingThatBreaksOffKeepsWhatItListed"},
                 [](MemoryFileSystem& fs) { fs.breakListing("sub", 1, EIO); },
                 {"F a.txt 5", "packed alpha", "D sub", "F b.txt 3", "packed bee",
                  "listing broke off: " + errorText(EIO), "F z.txt 3", "packed zed"}},
        WalkCase{{"ADirectoryReplacedByALinkIsNotEntered"},
                 [](MemoryFileSystem& fs) {
                   fs.beforeOpening("sub", [](MemoryFileSystem& changed) {
                     changed.move("sub", "moved");
                     changed.addLink("sub", "moved");
                   });
                 },
                 {"F a.txt 5", "packed alpha", "D sub",
                  "cannot read directory sub: " + errorText(ENOTDIR), "F z.txt 3", "packed zed"}},
        WalkCase{{"AFileThatTurnsIntoADirectoryIsLeftOut"},
                 [](MemoryFileSystem& fs) {
                   fs.beforeOpening(
                       "a.txt", [](MemoryFileSystem& changed) { changed.addDirectory("a.txt"); });
                 },
                 {"F a.txt 0", "cannot read file a.txt: " + errorText(EISDIR), "D sub", "F b.txt 3",
                  "packed bee", "D deeper", "F c 1", "packed c", "F z.txt 3", "packed zed"}},
        WalkCase{{"AFileSwappedForASpecialFileIsSkipped"},
                 swapFor([](MemoryFileSystem& fs) { fs.addSpecial("a.txt"); }),
                 withFirstFile({"not a regular file a.txt"})},
        WalkCase{{"AFileSwappedForALinkToASpecialFileIsSkipped"},
                 swapFor([](MemoryFileSystem& fs) {
                   fs.addSpecial("elsewhere/fifo");
                   fs.addLink("a.txt", "elsewhere/fifo");
                 }),
                 withFirstFile({"not a regular file a.txt"})},
        WalkCase{{"AFileSwappedForALinkToADirectoryIsLeftOut"},
                 swapFor([](MemoryFileSystem& fs) { fs.addLink("a.txt", "elsewhere"); }),
                 withFirstFile({"F a.txt 0", "cannot read file a.txt: " + errorText(EISDIR)})},
        WalkCase{{"AFileSwappedForALinkToAFileIsPackedAsWhatItLeadsTo"},
                 swapFor([](MemoryFileSystem& fs) {
                   fs.addFile("elsewhere/other", "other bytes");
                   fs.addLink("a.txt", "elsewhere/other");
                 }),
                 withFirstFile({"F a.txt 11", "packed other bytes"})},
        WalkCase{
            {"AFileThatGoesBeforeItIsOpenedIsSaidToBeUnreadable"},
            [](MemoryFileSystem& fs) {
              fs.beforeOpening("z.txt",
                               [](MemoryFileSystem& changed) { changed.move("z.txt", ""); });
            },
            {"F a.txt 5", "packed alpha", "D sub", "F b.txt 3", "packed bee", "D deeper", "F c 1",
             "packed c", "F z.txt 0", "cannot read file z.txt: " + errorText(ENOENT)}},
        WalkCase{{"AFileThatGrowsIsHandedOverAtTheSizeItWasOpenedAt"},
                 [](MemoryFileSystem& fs) { fs.readsAs("a.txt", "alphabet"); },
                 {"F a.txt 5", "packed alphabet", "D sub", "F b.txt 3", "packed bee", "D deeper",
                  "F c 1", "packed c", "F z.txt 3", "packed zed"}},
        WalkCase{{"ALinkBackUpThePathIsACycle"},
                 [](MemoryFileSystem& fs) { fs.addLink("sub/deeper/up", "sub"); },
                 {"F a.txt 5", "packed alpha", "D sub", "F b.txt 3", "packed bee", "D deeper",
                  "F c 1", "packed c", "link cycle up", "F z.txt 3", "packed zed"}},
        WalkCase{{"ADirectoryIsEnteredThroughOneLinkOnly"},
                 [](MemoryFileSystem& fs) {
                   fs.addLink("first", "sub/deeper");
                   fs.addLink("second", "sub/deeper");
                 },
                 {"F a.txt 5", "packed alpha", "D sub", "F b.txt 3", "packed bee", "D deeper",
                  "F c 1", "packed c", "F z.txt 3", "packed zed", "D first", "F c 1", "packed c",
                  "already packed second"}},
        WalkCase{{"EntriesListedWithoutTypesAreLookedUp"},
                 [](MemoryFileSystem& fs) { fs.listWithoutTypes(); },
                 kWholeTree},
        WalkCase{{"ASpecialFileListedWithoutATypeIsSkipped"},
                 [](MemoryFileSystem& fs) {
                   fs.addSpecial("sub/fifo");
                   fs.listWithoutTypes();
                 },
                 {"F a.txt 5", "packed alpha", "D sub", "F b.txt 3", "packed bee", "D deeper",
                  "F c 1", "packed c", "not a regular file fifo", "F z.txt 3", "packed zed"}},
        WalkCase{{"ASpecialFileIsSkipped"},
                 [](MemoryFileSystem& fs) { fs.addSpecial("sub/fifo"); },
                 {"F a.txt 5", "packed alpha", "D sub", "F b.txt 3", "packed bee", "D deeper",
                  "F c 1", "packed c", "not a regular file fifo", "F z.txt 3", "packed zed"}}),
    test::caseName);

// The walk opens directories only; each file is opened when it is examined, which may be long
// after it was listed: whatever bears its name by then is what is said of it, in its place.
struct LateChangeCase : NamedCase {
  std::function<void(MemoryFileSystem&)> change;  // once the walk is over
  std::vector<std::string> lines;
};

class WalkExaminedLaterTest : public testing::TestWithParam<LateChangeCase> {};

TEST_P(WalkExaminedLaterTest, SaysWhatTheNameLeadsToWhenExamined) {
  MemoryFileSystem fs;
  plantTree(fs);
  PendingTable table;
  RecordingSink sink(true);

  const ScanResult result =
      scanDirectory(fs.root(), ScanOptions{"x.pak", "target", true, {}}, table, sink);
  EXPECT_EQ(fs.opens(), 2u) << "the walk opened only \"sub\" and \"sub/deeper\"";
  GetParam().change(fs);
  sink.settleDeferred();

  EXPECT_EQ(result.stop, ScanResult::Completed);
  EXPECT_EQ(sink.lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WalkExaminedLaterTest,
    testing::Values(LateChangeCase{{"None"}, [](MemoryFileSystem&) {}, kWholeTree},
                    LateChangeCase{{"AFileThatBecameADirectoryIsLeftOut"},
                                   [](MemoryFileSystem& fs) { fs.addDirectory("a.txt"); },
                                   withFirstFile({"F a.txt 0",
                                                  "cannot read file a.txt: " + errorText(EISDIR)})},
                    LateChangeCase{{"AFileThatBecameASpecialFileIsSkipped"},
                                   [](MemoryFileSystem& fs) { fs.addSpecial("a.txt"); },
                                   withFirstFile({"not a regular file a.txt"})},
                    LateChangeCase{{"AFileThatWentIsSaidToBeUnreadable"},
                                   [](MemoryFileSystem& fs) { fs.move("a.txt", ""); },
                                   withFirstFile({"F a.txt 0",
                                                  "cannot read file a.txt: " + errorText(ENOENT)})},
                    LateChangeCase{{"AFileThatGrewIsSaidAtItsNewSize"},
                                   [](MemoryFileSystem& fs) { fs.addFile("a.txt", "alphabet"); },
                                   withFirstFile({"F a.txt 8", "packed alphabet"})}),
    test::caseName);

// Going back up a path deeper than the walk may hold handles for opens the levels let go again,
// and finds each the very directory it left: one that can be found neither as ".." of the
// level below nor by name from above ends the walk as lost, at once.
TEST(WalkDeepPathTest, ALevelMovedAwayBelowTheHeldOnesEndsTheWalk) {
  const test::OpenFilesLimit limit(64);  // so that the walk holds few levels
  MemoryFileSystem fs;
  const std::size_t depth = 4 * DescriptorBudget(platform::openFilesLimit()).walkAnchors();
  std::string path;
  for (std::size_t level = 0; level < depth; ++level) {
    path = path.empty() ? "d" : path + "/d";
  }
  fs.addChain("d", depth);
  fs.addFile("after", "after");
  // Replaced by a directory of the same name just as the bottom is reached, with the level
  // below it moved out of it.
  fs.beforeOpening(path, [](MemoryFileSystem& changed) {
    changed.move("d/d/d", "below");
    changed.move("d/d", "elsewhere");
    changed.addDirectory("d/d");
  });
  PendingTable table;
  RecordingSink sink;

  const ScanResult result =
      scanDirectory(fs.root(), ScanOptions{"x.pak", "target", true, {}}, table, sink);

  EXPECT_EQ(result.stop, ScanResult::LostParent);
  ASSERT_EQ(sink.lines.size(), depth);
  EXPECT_EQ(sink.lines.back(), "D d");
}

}  // namespace
}  // namespace vadero
