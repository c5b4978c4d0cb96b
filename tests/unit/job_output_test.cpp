#include "archive/job_output.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.hpp"

namespace vadero {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBuffer = 256 * 1024;

// The threads around a job's output, as one thread plays them: whether the
// job has the turn, whether it comes when waited for, and whether there is
// scratch space.
class ScriptedTurn final : public JobOutput::Turn {
 public:
  ScriptedTurn(ArchiveStream& stream, WorkSpace& space) : stream_(stream), space_(space) {}

  bool mine = false;            // the job has the turn
  bool scratchOffered = false;  // a scratch file can be had
  int loseSpillAt = 0;          // the room of what was spilled is given back at this spill
  int waits = 0;
  int spills = 0;

  bool stopped() const override { return false; }
  bool isTurnOf(const PackJob&) const override { return mine; }
  bool waitForTurn(PackJob&) override {
    ++waits;
    mine = true;
    return true;
  }
  platform::ScratchSpace* scratch() override {
    if (++spills == loseSpillAt) space_.spillLost = true;
    if (!scratchOffered) return nullptr;
    if (!space_.scratch) {
      auto opened = stream_.openScratch();
      if (!opened) return nullptr;
      space_.scratch = std::move(opened.value());
    }
    return space_.scratch.get();
  }

 private:
  ArchiveStream& stream_;
  WorkSpace& space_;
};

class JobOutputTest : public testing::Test {
 protected:
  struct Run {
    std::string archive;
    std::vector<PackMember> members;
    int waits = 0;
    bool spilledBeforeTheTurn = false;
    bool lost = false;
  };

  // Compresses a job of `files` with one thread as `script` says, and
  // hands the turn to it once compressed.
  Run pack(const std::vector<std::string>& files, bool mine, bool scratch, int loseSpillAt = 0) {
    auto output = platform::OutputFile::createBeside((dir_ / "out.pak").string());
    EXPECT_TRUE(output.ok());
    ArchiveStream stream(std::move(output.value()));
    WaitingRoom room([&stream] { return stream.openScratch(); }, 2);
    // Smaller than a worker's, so that a file a job holds can fill it.
    WorkSpace space(BlockBuffer(new std::byte[kBuffer]), kBuffer);
    ScriptedTurn turn(stream, space);
    turn.mine = mine;
    turn.scratchOffered = scratch;
    turn.loseSpillAt = loseSpillAt;
    PackJob job(0, membersOf(files));
    JobOutput out(turn, room, stream, job, space);
    FileCompressor compressor(6);
    compressJob(compressor, job, out, stream);
    Run run;
    run.spilledBeforeTheTurn = out.spilled() > 0;
    run.lost = out.lost();
    if (!run.lost && !out.streaming()) {
      turn.mine = true;
      EXPECT_TRUE(out.startStreaming());
    }
    stream.finish();
    EXPECT_FALSE(stream.failed());
    run.archive = test::readFile(dir_ / "out.pak").value_or("");
    run.members = std::move(job.members);
    run.waits = turn.waits;
    return run;
  }

  std::vector<PackMember> membersOf(const std::vector<std::string>& files) {
    std::vector<PackMember> members;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const fs::path path = dir_ / ("in" + std::to_string(i));
      EXPECT_TRUE(test::writeFile(path, files[i]));
      auto opened = platform::InputFile::open(path.string());
      EXPECT_TRUE(opened.ok() && opened->file);
      PackMember& member = members.emplace_back();
      member.verdict.kind = FileVerdict::Kept;
      member.verdict.size = files[i].size();
      member.verdict.input = platform::OpenedReader(std::move(*opened->file));
      member.listedSize = static_cast<std::uint32_t>(files[i].size());
    }
    return members;
  }

  test::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

// However the turn comes, the archive holds what the job writes with the
// turn from the start, file by file.
TEST_F(JobOutputTest, EveryWayToTheTurnWritesTheSameBlocks) {
  const std::string big = test::PseudoRandomBytes(3).next(kPieceSize);  // fills the buffer
  const std::vector<std::string> small = {"alpha", std::string(5000, 'b'), ""};
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool scratch;
    int waits;
    bool spilled;
  };
  const Case cases[] = {
      {"small files held in the buffer", small, false, 0, false},
      {"a full buffer waits for the turn", {big}, false, 1, false},
      {"a full buffer spills to scratch space", {big}, true, 0, true},
      {"small files and a big one after them, spilled", {"x", big, "y"}, true, 0, true},
  };
  for (const Case& c : cases) {
    const Run expected = pack(c.files, true, false);
    const Run run = pack(c.files, false, c.scratch);
    EXPECT_EQ(run.archive, expected.archive) << c.name;
    EXPECT_EQ(run.waits, c.waits) << c.name;
    EXPECT_EQ(run.spilledBeforeTheTurn, c.spilled) << c.name;
    ASSERT_EQ(run.members.size(), c.files.size()) << c.name;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(run.members[i].outcome.status, CompressOutcome::Packed) << c.name << ", " << i;
      EXPECT_EQ(run.members[i].start, expected.members[i].start) << c.name << ", " << i;
      EXPECT_EQ(run.members[i].length, expected.members[i].length) << c.name << ", " << i;
    }
  }
}

// The room of what a job spilled is given back while it compresses: it
// stops, so that it can start over in its turn, and leaves nothing behind.
TEST_F(JobOutputTest, SpilledBytesGivenBackStopTheJobForItToStartOver) {
  const std::string big = test::PseudoRandomBytes(5).next(kPieceSize);
  const Run run = pack({big, "after"}, false, true, 1);
  EXPECT_TRUE(run.lost);
  EXPECT_EQ(run.archive.size(), 0u) << "nothing reached the archive";
  EXPECT_EQ(run.members[1].outcome.status, CompressOutcome::StreamFailed)
      << "the files after it are not compressed";
}

}  // namespace
}  // namespace vadero
