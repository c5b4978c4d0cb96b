#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/read_archive.hpp"
#include "tests/support/fixtures.hpp"

namespace vadero {
namespace {

namespace fs = std::filesystem;

// The archives in one folder of fuzz/, in name order.
std::vector<fs::path> archivesIn(const std::string& folder) {
  std::vector<fs::path> archives;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(VADERO_FUZZ_DIR) / folder)) {
    if (entry.path().extension() == ".pak") archives.push_back(entry.path());
  }
  std::sort(archives.begin(), archives.end());
  return archives;
}

// What the fuzzer reads, read again here: under the sanitize preset a fault in the reading
// code fails the test as it failed the fuzzer.
TEST(FuzzRegressionTest, SeedsAndRegressionsAreReadWithoutFault) {
  for (const std::string folder : {"seeds", "regressions"}) {
    const std::vector<fs::path> archives = archivesIn(folder);
    ASSERT_FALSE(archives.empty()) << "no archives in fuzz/" << folder;
    for (const fs::path& archive : archives) {
      const std::optional<std::string> bytes = test::readFile(archive);
      ASSERT_TRUE(bytes) << archive;
      SCOPED_TRACE(archive.string());
      fuzz::readArchive(*bytes);
    }
  }
}

}  // namespace
}  // namespace vadero
