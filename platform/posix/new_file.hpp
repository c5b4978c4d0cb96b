// A new file beside its final name, the one way both programs make one: the
// archive being written and each file being extracted.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>

#include "platform/directory.hpp"
#include "platform/result.hpp"

namespace vadero::platform::posix {

// Made without a name where the system can (O_TMPFILE) and linked under its
// final name when complete, so that an interrupt or a crash leaves nothing
// behind; elsewhere it has a hidden name beside the final one, which an
// interrupt removes, until it is renamed onto it. Removed unless committed.
class SystemNewFile final : public NewFile {
 public:
  // In the directory open as `dirFd`, which stays open and is not owned.
  SystemNewFile(int dirFd, const std::string& finalName);
  SystemNewFile(const SystemNewFile&) = delete;
  SystemNewFile& operator=(const SystemNewFile&) = delete;
  ~SystemNewFile() override { discard(); }

  // Makes the file with `mode` (less the umask), open for writing.
  Result<void> create(mode_t mode);
  // The same without a name, or false where the system cannot.
  Result<bool> createUnnamed(mode_t mode);
  int fd() const { return fd_; }

  Result<void> write(std::span<const unsigned char> bytes) override;
  Result<bool> commit(const std::string& finalName, bool replace) override;
  // Closes the file and removes it, unless it was committed.
  void discard();

 private:
  Result<void> nameHidden();

  int dirFd_;
  int fd_ = -1;
  std::string stem_;           // of a hidden name: "." + the final name + "."
  std::string temporaryName_;  // empty while the file has no name
  bool committed_ = false;
};

}  // namespace vadero::platform::posix
