#include "archive/job_output.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/job_plan.hpp"
#include "archive/pack_budget.hpp"
#include "tests/support/fixtures.hpp"

namespace vadero {
namespace {

namespace fs = std::filesystem;

// The threads around a job's output, as one thread plays them: whether the
// job has the turn.
class ScriptedTurn final : public JobOutput::Turn {
 public:
  bool mine = false;  // the job has the turn

  bool stopped() const override { return false; }
  bool isTurnOf(const PackJob&) const override { return mine; }
};

class JobOutputTest : public testing::Test {
 protected:
  struct Run {
    std::string archive;
    std::vector<PackMember> members;
  };

  // Compresses a job of `members` with one thread into a buffer of
  // `buffer` bytes, the turn the job's from the start or only once it is
  // compressed.
  Run pack(std::vector<PackMember> members, bool mine, std::size_t buffer = packing::kWorkBuffer,
           int level = 6) {
    auto output = platform::OutputFile::createBeside((dir_ / "out.pak").string());
    EXPECT_TRUE(output.ok());
    ArchiveStream stream(std::move(output.value()));
    WorkSpace space(BlockBuffer(new std::byte[buffer]), buffer);
    ScriptedTurn turn;
    turn.mine = mine;
    PackJob job(0, std::move(members));
    JobOutput out(turn, stream, job, space);
    FileCompressor compressor(level);
    compressJob(compressor, job, out, stream);
    if (!out.streaming()) {
      turn.mine = true;
      out.startStreaming();
    }
    stream.finish();
    EXPECT_FALSE(stream.failed());
    Run run;
    run.archive = test::readFile(dir_ / "out.pak").value_or("");
    run.members = std::move(job.members);
    return run;
  }
  Run pack(const std::vector<std::string>& files, bool mine) {
    return pack(membersOf(files), mine);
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

  // Piece `index` of a file of `contents`, as the job of its own it is.
  std::vector<PackMember> pieceOf(const std::string& contents, std::uint32_t index) {
    std::vector<PackMember> members = membersOf({contents});
    PackMember& member = members.front();
    const auto count = static_cast<std::uint32_t>((contents.size() + kPieceSize - 1) / kPieceSize);
    member.pieces = std::make_shared<PieceFile>(std::move(member.verdict.input));
    member.piece = FilePiece{index, count};
    return members;
  }

  test::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

// However the turn comes, the archive holds what the job writes with the
// turn from the start, file by file.
TEST_F(JobOutputTest, EveryWayToTheTurnWritesTheSameBlocks) {
  const std::vector<std::string> small = {"alpha", std::string(5000, 'b'), ""};
  struct Case {
    const char* name;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"small files held in the buffer", small},
  };
  for (const Case& c : cases) {
    const Run expected = pack(c.files, true);
    const Run run = pack(c.files, false);
    EXPECT_EQ(run.archive, expected.archive) << c.name;
    ASSERT_EQ(run.members.size(), c.files.size()) << c.name;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(run.members[i].outcome.status, CompressOutcome::Packed) << c.name << ", " << i;
      EXPECT_EQ(run.members[i].start, expected.members[i].start) << c.name << ", " << i;
      EXPECT_EQ(run.members[i].length, expected.members[i].length) << c.name << ", " << i;
    }
  }
}

// The biggest blocks a job makes, of bytes that do not compress at the
// level that only stores them and at the hardest, are held whole in a
// worker's buffer before the job's turn: a whole file of kPieceSize bytes,
// the first, a middle and the last piece of a bigger one, and a job's worth
// of small files. A buffer they outgrow is a fault, and said so.
TEST_F(JobOutputTest, TheBiggestBlocksAJobMakesFitAWorkersBuffer) {
  test::PseudoRandomBytes random(7);
  const std::string whole = random.next(kPieceSize);
  const std::string big = random.next(3 * kPieceSize - 5);
  const std::vector<std::string> small(JobPlan::kFilesPerJob,
                                       random.next(JobPlan::kBytesPerJob / JobPlan::kFilesPerJob));
  struct Case {
    const char* name;
    std::function<std::vector<PackMember>()> members;
    std::size_t buffer;
  };
  const Case cases[] = {
      {"a whole file", [&] { return membersOf({whole}); }, packing::kWorkBuffer},
      {"the first piece", [&] { return pieceOf(big, 0); }, packing::kWorkBuffer},
      {"a middle piece", [&] { return pieceOf(big, 1); }, packing::kWorkBuffer},
      {"the last piece", [&] { return pieceOf(big, 2); }, packing::kWorkBuffer},
      {"a job's worth of small files", [&] { return membersOf(small); }, packing::kWorkBuffer},
      {"a buffer smaller than the biggest block", [&] { return membersOf({whole}); },
       packing::blockBound(kPieceSize) / 2},
  };
  for (const Case& c : cases) {
    for (const int level : {0, 9}) {
      const std::string what = std::string(c.name) + " at level " + std::to_string(level);
      if (c.buffer < packing::kWorkBuffer) {
        EXPECT_THROW(pack(c.members(), false, c.buffer, level), std::logic_error) << what;
        continue;
      }
      const Run expected = pack(c.members(), true, c.buffer, level);
      const Run run = pack(c.members(), false, c.buffer, level);
      EXPECT_FALSE(expected.archive.empty()) << what;
      EXPECT_EQ(run.archive, expected.archive) << what;
      for (const PackMember& member : run.members) {
        EXPECT_EQ(member.outcome.status, CompressOutcome::Packed) << what;
      }
    }
  }
}

}  // namespace
}  // namespace vadero
