#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <span>
#include <string>

#include "archive/archive_stream.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/privileges.hpp"

namespace vadero {
namespace {

namespace fs = std::filesystem;

class ArchiveStreamTest : public testing::Test {
 protected:
  ArchiveStream open() {
    auto file = platform::OutputFile::createBeside(target().string());
    EXPECT_TRUE(file.ok());
    return ArchiveStream(std::move(file.value()));
  }
  fs::path target() const { return dir_ / "x.pak"; }
  std::string contents() const { return test::readFile(target()).value_or(""); }
  std::size_t filesInDir() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  test::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

// Whether the directory can hold an unnamed file, which the archive is then written to.
bool takesUnnamedFiles(const fs::path& directory) {
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST_F(ArchiveStreamTest, NothingAppearsUnderTheFinalNameUntilFinished) {
  ArchiveStream stream = open();
  stream.write(std::string(3 << 20, 'a'));
  EXPECT_FALSE(fs::exists(target()));
  // The temporary file has a name only where the file system has no unnamed files.
  EXPECT_EQ(filesInDir(), takesUnnamedFiles(dir_) ? 0u : 1u);
  stream.finish();
  EXPECT_EQ(contents(), std::string(3 << 20, 'a'));
  EXPECT_EQ(filesInDir(), 1u);
}

TEST_F(ArchiveStreamTest, RewindDropsWhatFollowsWhetherBufferedOrWritten) {
  struct Case {
    std::size_t written;
    std::size_t rewoundTo;
  };
  // Within the buffer, and far behind what has already reached the file.
  for (const Case& c : {Case{100, 40}, Case{5 << 20, 1000}, Case{5 << 20, (4 << 20) + 7}}) {
    {
      ArchiveStream stream = open();
      stream.write(std::string(c.written, 'a'));
      stream.rewindTo(c.rewoundTo);
      EXPECT_EQ(stream.position(), c.rewoundTo);
      stream.write("tail");
      stream.finish();
      ASSERT_FALSE(stream.failed());
    }
    EXPECT_EQ(contents(), std::string(c.rewoundTo, 'a') + "tail")
        << c.written << " " << c.rewoundTo;
  }
}

TEST_F(ArchiveStreamTest, PatchOverwritesInPlace) {
  ArchiveStream stream = open();
  stream.write("RAZOZOZU--------tail");
  stream.patch(8, "12345678");
  stream.write("!");
  stream.finish();
  EXPECT_EQ(contents(), "RAZOZOZU12345678tail!");
}

TEST_F(ArchiveStreamTest, AbandonedStreamLeavesNoFile) {
  {
    ArchiveStream stream = open();
    stream.write("partial");
  }
  EXPECT_EQ(filesInDir(), 0u);
}

// The scratch directory becomes a 4 MiB tmpfs, mounted in a mount namespace of this process's
// own, 2.5 MiB of which a hog file takes: a disk that fills up part way through a write of
// the stream's buffer. Root and a mount namespace are what this needs: without them it is
// skipped.
class ArchiveStreamFullDiskTest : public ArchiveStreamTest {
 protected:
  void SetUp() override {
    VADERO_NEEDS_MOUNT_NAMESPACE();
    ASSERT_TRUE(test::systemCall(unshare(CLONE_NEWNS) == 0, "unshare"));
    ASSERT_TRUE(test::systemCall(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0,
                                 "mount --make-rprivate /"));
    ASSERT_TRUE(test::systemCall(mount("vadero-test", dir_.c_str(), "tmpfs", 0, "size=4m") == 0,
                                 "mount -t tmpfs"));
    ASSERT_TRUE(test::writeFile(hog(), std::string(5 << 19, 'h')));
  }
  void TearDown() override { umount2(dir_.c_str(), MNT_DETACH); }
  fs::path hog() const { return dir_ / "hog"; }
};

struct FullDiskCase {
  const char* name;
  bool freesRoom;  // the hog is removed when the stream asks for room
  bool answer;     // what the stream is told
  bool fails;
};

// Asked for room once, the stream writes its buffer again from its start, over what got
// through, when it is told there is some; where there is none after all, or none was given
// back, it fails with the full disk's error and asks no more.
TEST_F(ArchiveStreamFullDiskTest, WritesAgainOnceWhenRoomIsGivenBack) {
  const std::string bytes = test::PseudoRandomBytes(3).next(3 << 20);
  for (const FullDiskCase& c : {FullDiskCase{"room given back", true, true, false},
                                FullDiskCase{"none found after all", false, true, true},
                                FullDiskCase{"none to give", false, false, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::writeFile(hog(), std::string(5 << 19, 'h')));
    int asked = 0;
    {
      ArchiveStream stream = open();
      stream.whenFull([&] {
        ++asked;
        if (c.freesRoom) fs::remove(hog());
        return c.answer;
      });
      stream.write(bytes);
      stream.finish();
      EXPECT_EQ(stream.failed(), c.fails);
      if (c.fails) {
        EXPECT_EQ(stream.error().text(), platform::SysError{ENOSPC}.text());
      }
    }
    EXPECT_EQ(asked, 1);
    if (c.fails) {
      EXPECT_FALSE(fs::exists(target()));
    } else {
      EXPECT_TRUE(contents() == bytes) << "the archive differs from what was written";
    }
    fs::remove(target());
  }
}

// A file size limit is the archive's own: room elsewhere on the disk cannot help it.
TEST_F(ArchiveStreamTest, AFileSizeLimitIsNotTakenForAFullDisk) {
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limit = saved;
  limit.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  int asked = 0;
  {
    ArchiveStream stream = open();
    stream.whenFull([&] { return ++asked, true; });
    stream.write(std::string(3 << 20, 'a'));
    stream.finish();
    EXPECT_TRUE(stream.failed());
    EXPECT_EQ(stream.error().text(), platform::SysError{EFBIG}.text());
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace vadero
