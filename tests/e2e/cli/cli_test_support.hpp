#pragma once

// What the command-line cases share: the texts vadero prints, small trees to run it on,
// the lines it should print for a tree, and a record of everything below a directory to
// show that a run left the disk as it was.

#include "tests/support/archive_reader.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tree.hpp"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vadero::test::cli {

namespace fs = std::filesystem;

// For cases about behaviour that a Windows build under wine cannot have: an explicit,
// listed skip, never a silent pass.
#define VADERO_NOT_UNDER_LAUNCHER(why)                              \
  do {                                                              \
    if (::vadero::test::launcherInUse()) {                          \
      GTEST_SKIP() << "not applicable under a launcher: " << (why); \
    }                                                               \
  } while (false)

// The usage text, as vadero prints it for a bad command line or none.
extern const std::string usageText;

// The whole archive of a directory with nothing to pack.
extern const std::string emptyArchive;

// The overwrite question for an archive named as on the command line.
std::string question(std::string_view archiveName);

// The verbosity an option word asks for.
enum class Verbosity { silent, normal, verbose };
Verbosity verbosityOf(std::string_view optionWord);

// Something to make below a root: a path ending in '/' is a directory, anything else a file
// with these contents. Parents come first.
struct Node {
  std::string path;
  std::string contents;
};
[[nodiscard]] testing::AssertionResult makeTree(const fs::path& root,
                                                const std::vector<Node>& nodes);

// The run ended with this status, printed exactly `out`, and left standard error empty.
[[nodiscard]] testing::AssertionResult endedWith(const ProcessResult& result, int status,
                                                 std::string_view out);

// What vadero should find below `root`, in the order it lists them: each directory's listing
// order natively, by name under a launcher (the Windows build lists the names of a
// directory in order, as NTFS does). Without `recurse` only the files directly in `root`.
// Paths in `leftOut`, and everything below them, are dropped.
std::vector<TreeEntry> packableEntries(const fs::path& root, bool recurse,
                                       const std::vector<std::string>& leftOut = {});

// The entry lines vadero prints for these entries.
std::string entryLines(const std::vector<TreeEntry>& entries, Verbosity verbosity);

// The archive passes the strict reader.
[[nodiscard]] testing::AssertionResult wellFormed(const fs::path& archive);
// The archive passes the strict reader and holds exactly these entries.
[[nodiscard]] testing::AssertionResult archiveHolds(const fs::path& archive,
                                                    const std::vector<TreeEntry>& expected,
                                                    bool keepContents = true);

// Every entry below a root and the root itself: type, permissions, owner, size, contents'
// checksum, link target and modification time. A run that makes and removes a temporary
// file changes its directory's time, so that can be left out.
enum class DirectoryTimes { compared, ignored };
using Snapshot = std::map<std::string, std::string>;
Snapshot takeSnapshot(const fs::path& root,
                      DirectoryTimes directoryTimes = DirectoryTimes::compared);
// First sets the modification time of the root and everything below it to a fixed moment
// long past, so that a change made however soon afterwards still shows in a later snapshot.
Snapshot backdatedSnapshot(const fs::path& root,
                           DirectoryTimes directoryTimes = DirectoryTimes::compared);
[[nodiscard]] testing::AssertionResult unchanged(const Snapshot& before, const Snapshot& after);

// The names in `directory` that have the form of vadero's temporary archive for an archive
// called `archiveBase`: "." + archiveBase + "." + six characters.
std::vector<std::string> temporaryFilesFor(const fs::path& directory, std::string_view archiveBase);

// The sorted names in a directory, empty when it cannot be read.
std::vector<std::string> namesIn(const fs::path& directory);

// Runs vadero through `sh -c`, then `cat`, so that whatever vadero left of its standard
// input reaches standard output after vadero's own output. The status is vadero's.
ProcessResult runVaderoThenCat(const std::vector<std::string>& arguments,
                               const RunOptions& options);

// Sets the test process's umask, which a child inherits, until it goes.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask);
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;
  ~UmaskScope();

 private:
  mode_t previous_;
};

// The state letter of a process as /proc shows it ('R', 'S', 'Z', ...); '?' when it cannot
// be read.
char processState(pid_t pid);

// The permission bits of a file, not following a link; -1 when it cannot be looked at.
int permissionsOf(const fs::path& file);

}  // namespace vadero::test::cli
