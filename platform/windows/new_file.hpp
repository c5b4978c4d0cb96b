// A new file beside its final name, the one way both programs make one: the
// archive being written and each file being extracted.
#pragma once

#include <windows.h>

#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/directory.hpp"
#include "platform/result.hpp"

namespace vadero::platform::windows {

// Made under a hidden name beside the final one, which an interrupt removes,
// and moved onto the final name when complete. Removed unless committed.
class SystemNewFile final : public NewFile {
 public:
  // In the directory whose full path is `directoryPath`.
  SystemNewFile(std::string directoryPath, const std::string& finalName);
  SystemNewFile(const SystemNewFile&) = delete;
  SystemNewFile& operator=(const SystemNewFile&) = delete;
  ~SystemNewFile() override { discard(); }

  // Makes the file, open for writing and for `moreAccess`.
  Result<void> create(DWORD moreAccess);
  HANDLE handle() const { return handle_; }
  const std::string& temporaryPath() const { return temporaryPath_; }

  Result<void> write(std::span<const unsigned char> bytes) override;
  // Closes the file, which keeps its temporary name until it is committed.
  Result<void> close();
  Result<bool> commit(const std::string& finalName, bool replace) override;
  // Replaces whatever bears `finalName` with the file once it is on the disk:
  // the run's result, after which an interrupt no longer ends the run.
  Result<void> commitAsResult(const std::string& finalName);
  // Closes the file and removes it, unless it was committed.
  void discard();

 private:
  Result<bool> moveOnto(const std::string& finalName, DWORD flags, bool result);

  std::string directoryPath_;
  std::string stem_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string temporaryPath_;
  std::wstring registeredPath_;  // temporaryPath_ as the interrupt handler removes it
  bool committed_ = false;
};

// A new file that a worker thread makes, fills and commits: it has a hidden
// name beside the final one, but is marked to be removed with its last
// handle until it is committed, so that it leaves nothing behind however the
// process ends, and the interrupt handler need not know of it.
class MarkedNewFile final : public NewFile {
 public:
  // In the directory whose full path is `directoryPath`; nothing where the
  // file system cannot mark a file so.
  static Result<std::unique_ptr<NewFile>> create(const std::string& directoryPath,
                                                 const std::string& finalName);
  MarkedNewFile(const MarkedNewFile&) = delete;
  MarkedNewFile& operator=(const MarkedNewFile&) = delete;
  ~MarkedNewFile() override;

  Result<void> write(std::span<const unsigned char> bytes) override;
  Result<bool> commit(const std::string& finalName, bool replace) override;

 private:
  explicit MarkedNewFile(std::string directoryPath) : directoryPath_(std::move(directoryPath)) {}

  std::string directoryPath_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string temporaryPath_;
};

}  // namespace vadero::platform::windows
