// unvadero's extraction into a file system in memory: what it makes and what it says when
// opens fail and names change hands while it works.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "tests/support/archive_bytes.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/memory_file_system.hpp"
#include "unvadero/extractor.hpp"

namespace vadero::unvadero {
namespace {

using platform::EntryType;
using test::MemoryFileSystem;
using test::NamedCase;

// Taken from SysError so that the expected messages hold whatever wording the system gives a code.
std::string errorText(unsigned long code) { return platform::SysError{code}.text(); }

// "sub/" holding "a" and "b", then "top".
std::string treeArchive() {
  // The 2 covers "a" and "b", so "top" falls outside "sub" and shows whether extraction goes on
  // after a failure in there.
  return test::HandMadeArchive()
      .directory("sub", 2)
      .file("a", "alpha")
      .file("b", "bee")
      .file("top", "top")
      .bytes(2);
}

// One fault and its outcome. An empty errors string also means the report must not count as
// failed.
struct ExtractionCase : NamedCase {
  // Runs before extraction starts: it either changes the tree at once or arms a failure or hook
  // that goes off during the work.
  std::function<void(MemoryFileSystem&)> fault;
  std::string errors;                                      // what standard error then says
  std::vector<std::pair<std::string, std::string>> files;  // path, contents; empty: none there
};

class ExtractionFaultTest : public testing::TestWithParam<ExtractionCase> {};

TEST_P(ExtractionFaultTest, MakesWhatItCanAndSaysWhatItCannot) {
  MemoryFileSystem fs;
  // Present in every case, so that the link one of them plants has a real directory to lead to.
  fs.addDirectory("elsewhere");
  GetParam().fault(fs);
  const std::string bytes = treeArchive();
  vadero_archive* opened = nullptr;
  // A null return means the archive opened; anything else ends the test before the handle is used.
  ASSERT_EQ(vadero_open_memory(bytes.data(), bytes.size(), 0, &opened), nullptr);
  const LibraryArchive archive(opened);
  Command command;
  command.existing = Existing::Keep;
  platform::Console console;
  Report report(console, "x.pak");

  // Only what extractArchive writes is captured, as the capture ends right after it returns.
  testing::internal::CaptureStderr();
  extractArchive(archive, command, fs.root(), report);
  const std::string errors = testing::internal::GetCapturedStderr();

  // The whole text is compared, so a directory that cannot be opened must give one line, with none
  // for the files inside it.
  EXPECT_EQ(errors, GetParam().errors);
  EXPECT_EQ(report.failed(), !GetParam().errors.empty());
  for (const auto& [path, contents] : GetParam().files) {
    EXPECT_EQ(fs.contentsOf(path), contents) << path;
  }
  // "sub/a" written through a link from "sub" to "elsewhere" would turn up here.
  EXPECT_EQ(fs.contentsOf("elsewhere/a"), "") << "a file made through a link";
}

// Losses stay local: failing the second open costs "sub/a" alone, while failing the first costs
// what "sub" holds, and "top" is still made.
INSTANTIATE_TEST_SUITE_P(
    Faults, ExtractionFaultTest,
    testing::Values(
        ExtractionCase{{"None"},
                       [](MemoryFileSystem&) {},
                       "",
                       {{"sub/a", "alpha"}, {"sub/b", "bee"}, {"top", "top"}}},
        // Opening "sub" is the first open, making "a" the second.
        ExtractionCase{{"OutOfDescriptorsMakingAFile"},
                       [](MemoryFileSystem& fs) { fs.failOpen(2, EMFILE); },
                       "Error: sub/a: cannot be written: " + errorText(EMFILE) + ".\n",
                       {{"sub/a", ""}, {"sub/b", "bee"}, {"top", "top"}}},
        ExtractionCase{{"OutOfMemoryOpeningADirectory"},
                       [](MemoryFileSystem& fs) { fs.failOpen(1, ENOMEM); },
                       "Error: sub/: cannot open the directory: " + errorText(ENOMEM) + ".\n",
                       {{"sub/a", ""}, {"top", "top"}}},
        ExtractionCase{{"ADirectoryReplacedByALinkAfterItWasMade"},
                       [](MemoryFileSystem& fs) {
                         // The swap happens just before "sub" is opened, so a check made any
                         // earlier could not have seen the link.
                         fs.beforeOpening("sub", [](MemoryFileSystem& changed) {
                           changed.addLink("sub", "elsewhere");
                         });
                       },
                       "Error: sub/: a symbolic link stands where the directory goes.\n",
                       {{"top", "top"}}},
        ExtractionCase{{"AFileWhereTheDirectoryGoes"},
                       [](MemoryFileSystem& fs) { fs.addFile("sub", "planted"); },
                       "Error: sub/: a file stands where the directory goes.\n",
                       {{"sub", "planted"}, {"top", "top"}}},
        ExtractionCase{{"ANameThatTurnsIntoADirectoryWhileTheFileIsMade"},
                       [](MemoryFileSystem& fs) {
                         // The hook waits for ".top", not "top": the final name is still free when
                         // the work on the file begins and is a directory by the time the file is
                         // due there.
                         fs.beforeOpening(".top", [](MemoryFileSystem& changed) {
                           changed.addDirectory("top");
                         });
                       },
                       "Error: top: a directory stands where the file goes.\n",
                       {{"sub/a", "alpha"}, {"sub/b", "bee"}}}),
    test::caseName);

}  // namespace
}  // namespace vadero::unvadero
