// Errors travel as values: a system error code, or a value with one.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vadero::platform {

// An operating-system error code (errno on POSIX, GetLastError on Windows).
struct SysError {
  unsigned long code = 0;

  // The system's own text for the code, as strerror gives it.
  std::string text() const;
  // Whether the process itself ran short (of descriptors or memory), rather
  // than the file or directory it was working on being at fault.
  bool outOfResources() const;
  // Whether the file system, or the user's share of it, is full: room given
  // back elsewhere on it could let the same write through.
  bool outOfRoom() const;

  // Whether a name was already taken where a new file was to be made.
  bool nameTaken() const;

  // The code for a directory where a file was expected.
  static SysError isADirectory();
  // The code for a name that nothing bears.
  static SysError notFound();
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(SysError error) : error_(error) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  SysError error() const { return error_; }

 private:
  std::optional<T> value_;
  SysError error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(SysError error) : error_(error), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  SysError error() const { return error_; }

 private:
  SysError error_;
  bool failed_ = false;
};

}  // namespace vadero::platform
