// An archive as unvadero opens it through the library: closed with it, its
// failure to open and its table's problems said as unvadero says them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "unvadero/report.hpp"
#include "vadero/vadero.h"

namespace vadero::unvadero {

// A status of the library's that frees itself.
struct StatusFree {
  void operator()(vadero_status* status) const { vadero_status_free(status); }
};
using LibraryStatus = std::unique_ptr<vadero_status, StatusFree>;

class LibraryArchive {
 public:
  // The archive at `name`, its header and table read; nothing, said why,
  // when it cannot be opened or its header leaves no table to read. A
  // header whose bytes 16 to 19 are not zero is warned of.
  static std::optional<LibraryArchive> open(const std::string& name, Report& report);

  // Takes over an archive the library opened.
  explicit LibraryArchive(vadero_archive* archive) : archive_(archive) {}

  vadero_archive* get() const { return archive_.get(); }
  // Reports why the table ended early, or what follows it, in table order.
  void reportTableProblems(Report& report) const;

 private:
  struct Close {
    void operator()(vadero_archive* archive) const { vadero_close(archive); }
  };

  std::unique_ptr<vadero_archive, Close> archive_;
};

}  // namespace vadero::unvadero
