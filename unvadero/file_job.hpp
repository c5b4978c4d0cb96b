// One file of an extraction, made and filled on a worker where it can be
// made without a name, and put in place there unless it replaces one; what
// became of it is settled in table order, where whatever must happen on the
// calling thread happens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "archive/block_jobs.hpp"
#include "archive/file_progress.hpp"
#include "archive/shared_path.hpp"
#include "platform/directory.hpp"
#include "unvadero/replacement.hpp"
#include "unvadero/report.hpp"
#include "vadero/vadero.h"

namespace vadero::unvadero {

// What bears a file's name: whether something does, or why the file cannot
// go there (a directory stands there, or the name cannot be looked at).
using NameTaken = std::variant<bool, std::string>;

NameTaken nameTaken(const platform::Directory& parent, const std::string& name);

class FileJob final : public BlockJob {
 public:
  // What the files of one extraction share: looked at as a job is settled,
  // on the calling thread, but for the archive, which is read from any.
  struct Extraction {
    vadero_archive* archive;
    Report& report;
    Replacement& replacement;
    // Whether they run on workers, and the calling thread's observer, for
    // what is read as a job is settled.
    const BlockJobs& jobs;
    bool verbose;  // each file made is said
  };

  // `exists`: something bore the name when the walk looked.
  FileJob(const Extraction& extraction, std::shared_ptr<const platform::Directory> parent,
          std::string name, vadero_entry file, std::uint64_t storedSize, SharedPath directory,
          bool exists);

  void run(FileProgress* progress) override;
  Settled settle(bool alone) override;
  void undo() override;

 private:
  std::string path() const { return directory_.text(name_); }
  void make(platform::Result<std::unique_ptr<platform::NewFile>> file, bool replace,
            FileProgress* progress);
  bool fill(platform::NewFile& file, FileProgress* progress);
  std::uint64_t inflatedSize(FileProgress* progress) const;
  void makeInTurn(bool replace);
  void fail(std::string reason, platform::SysError error);
  bool mayReplaceWhatAppeared();
  void commitInTurn();

  const Extraction& extraction_;
  std::shared_ptr<const platform::Directory> parent_;
  std::string name_;
  SharedPath directory_;  // the path of the directory it goes in: only a message needs its own
  vadero_entry entry_;
  std::uint64_t storedSize_;  // of its block
  bool exists_;               // something bore the name when the walk looked
  bool threaded_;             // handed over to workers: made without a name, or in turn
  bool made_ = false;         // made, or failed to be
  bool committed_ = false;
  bool appeared_ = false;                    // something took the name while it was made
  std::string failure_;                      // why it was not extracted, when it was not
  bool outOfRoom_ = false;                   // failed for a full disk
  std::unique_ptr<platform::NewFile> file_;  // made, and not yet committed
};

}  // namespace vadero::unvadero
