/*
 * Turns the results of the C interface into plain strings, so that a test can check contents and
 * failures alike with one string comparison. A read comes back as "= " and the bytes, or as "! "
 * and the status, and walk() joins such lines for a whole archive, reading a file in three ways
 * that must agree. A status given to said() is freed there, so the caller must not touch it
 * afterwards.
 */
#include "tests/library/library_support.hpp"

#include <string>
#include <utility>
#include <vector>

#include "tests/support/archive_bytes.hpp"

namespace vadero::test {

// The archive is opened on the member's bytes, not the parameter's. Since bytes_ is declared
// before archive_, destruction closes the archive first and frees its bytes after.
InMemory::InMemory(std::string bytes) : bytes_(std::move(bytes)) {
  vadero_archive* archive = nullptr;
  EXPECT_EQ(said(vadero_open_memory(bytes_.data(), bytes_.size(), 0, &archive)), "ok");
  archive_.reset(archive);
}

int HandedOver::take(void* context, const void* bytes, size_t length) {
  auto& self = *static_cast<HandedOver*>(context);
  EXPECT_GT(length, 0u);
  self.bytes.append(static_cast<const char*>(bytes), length);
  // Counting comes before the comparison: with stopAfter 1 the first piece is kept and then the
  // read is stopped.
  return ++self.pieces == self.stopAfter ? 1 : 0;
}

std::string said(vadero_status* raw) {
  const Status status(raw);
  if (!status) return "ok";
  return std::to_string(vadero_status_code(status.get())) + " " +
         vadero_status_message(status.get());
}

std::string pathOf(vadero_archive* archive, vadero_entry entry) {
  size_t length = 0;
  // This call asks for the length alone, and its status is freed unread. The length leaves out the
  // closing NUL, so "top" gives 3 and needs a buffer of 4.
  vadero_status_free(vadero_entry_path(archive, entry, nullptr, 0, &length));
  std::string path(length + 1, '\0');
  EXPECT_EQ(said(vadero_entry_path(archive, entry, path.data(), path.size(), &length)), "ok");
  path.resize(length);
  return path;
}

std::string readWhole(vadero_archive* archive, vadero_entry file) {
  size_t length = 0;
  const Status probe(vadero_read_file(archive, file, nullptr, 0, &length));
  // Too small a buffer is the normal answer to the probe. A null status goes on as well, so a file
  // of no bytes is not taken for a failure.
  if (probe && vadero_status_code(probe.get()) != VADERO_BUFFER_TOO_SMALL)
    return "! " + std::to_string(vadero_status_code(probe.get())) + " " +
           vadero_status_message(probe.get());
  uint64_t size = 0;
  EXPECT_EQ(said(vadero_file_size(archive, file, &size)), "ok");
  EXPECT_EQ(length, size);
  std::string contents(length, '\0');
  if (vadero_status* status =
          vadero_read_file(archive, file, contents.data(), contents.size(), &length)) {
    return "! " + said(status);
  }
  return "= " + contents;
}

std::string readStreamed(vadero_archive* archive, vadero_entry file, std::size_t piece) {
  vadero_stream* stream = nullptr;
  if (vadero_status* status = vadero_stream_open(archive, file, &stream))
    return "! " + said(status);
  std::string contents;
  std::string buffer(piece, '\0');
  std::string outcome;
  for (;;) {
    size_t length = 0;
    if (vadero_status* status = vadero_stream_read(stream, buffer.data(), piece, &length)) {
      outcome = "! " + said(status);
      break;
    }
    // Success with no bytes marks the end. Bytes gathered before a failure are dropped, so the
    // outcome can equal what readWhole() says.
    if (length == 0) {
      outcome = "= " + contents;
      break;
    }
    contents.append(buffer, 0, length);
  }
  vadero_stream_close(stream);
  return outcome;
}

std::string readHandedOver(vadero_archive* archive, vadero_entry file) {
  HandedOver taken;
  if (vadero_status* status = vadero_read_file_to(archive, file, &HandedOver::take, &taken))
    return "! " + said(status);
  return "= " + taken.bytes;
}

std::string walk(vadero_archive* archive) {
  std::string lines;
  for (vadero_entry entry = 0; entry < vadero_entry_count(archive); ++entry) {
    const bool directory = vadero_entry_kind(archive, entry) == VADERO_KIND_DIRECTORY;
    lines += pathOf(archive, entry) + (directory ? "/" : "");
    if (directory) {
      if (vadero_status* problem = vadero_entry_problem(archive, entry))
        lines += " ! " + said(problem);
    } else {
      const std::string whole = readWhole(archive, entry);
      EXPECT_EQ(readStreamed(archive, entry, 3), whole) << lines;
      EXPECT_EQ(readHandedOver(archive, entry), whole) << lines;
      lines += " " + whole;
    }
    lines += "\n";
  }
  for (size_t i = 0; i < vadero_table_problem_count(archive); ++i)
    lines += "table: " + said(vadero_table_problem(archive, i)) + "\n";
  return lines;
}

// A directory's count claims the records that follow it, so the indexes are top 0, data 1, levels
// 2, zone1.bin 3, zone2.bin 4, readme 5 and empty 6. Tests name entries by these numbers; a record
// added in the middle shifts them.
std::string nestedArchive() {
  return HandMadeArchive()
      .file("top", "at the top")
      .directory("data", 2)
      .directory("levels", 2)
      .file("zone1.bin", "zone one")
      .file("zone2.bin", std::string(300000, 'z'))
      .file("readme", "read me")
      .directory("empty", 0)
      .bytes(3);
}

}  // namespace vadero::test
