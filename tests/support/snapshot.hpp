#pragma once

// A record of everything below a directory, to show that a run left the disk as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace vadero::test {

// Every entry below a root and the root itself: type, permissions, owner, size, contents'
// checksum, link target and modification time. A run that makes and removes a temporary
// file changes its directory's time, so that can be left out.
enum class DirectoryTimes { compared, ignored };
using Snapshot = std::map<std::string, std::string>;  // description by path below the root
Snapshot takeSnapshot(const std::filesystem::path& root,
                      DirectoryTimes directoryTimes = DirectoryTimes::compared);
// First sets the modification time of the root and everything below it to a fixed moment
// long past, so that a change made however soon afterwards still shows in a later snapshot.
Snapshot backdatedSnapshot(const std::filesystem::path& root,
                           DirectoryTimes directoryTimes = DirectoryTimes::compared);
// Says what is gone, changed or new.
[[nodiscard]] testing::AssertionResult unchanged(const Snapshot& before, const Snapshot& after);

}  // namespace vadero::test
