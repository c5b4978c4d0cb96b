/*
 * Opens an archive through the library and says its table's problems at two moments: a header
 * problem found first is warned of on opening, the rest when a caller asks for them.
 */
#include "unvadero/library_archive.hpp"

namespace vadero::unvadero {

std::optional<LibraryArchive> LibraryArchive::open(const std::string& name, Report& report) {
  vadero_archive* opened = nullptr;
  if (const LibraryStatus failed{vadero_open_path(name.c_str(), 0, &opened)}) {
    report.archiveError(vadero_status_reason(failed.get()));
    return std::nullopt;
  }
  // Owns the handle from here on, so `opened` is closed with `archive`; the calls below only
  // borrow it.
  LibraryArchive archive(opened);
  if (vadero_table_problem_count(opened) > 0) {
    const LibraryStatus first{vadero_table_problem(opened, 0)};
    if (vadero_status_code(first.get()) == VADERO_HEADER_NOT_ZERO) {
      report.archiveWarning("bytes 16 to 19 of the header are not zero");
    }
  }
  return archive;
}

void LibraryArchive::reportTableProblems(Report& report) const {
  const std::size_t count = vadero_table_problem_count(get());
  for (std::size_t index = 0; index < count; ++index) {
    const LibraryStatus problem{vadero_table_problem(get(), index)};
    // Warned of when the archive was opened.
    if (vadero_status_code(problem.get()) == VADERO_HEADER_NOT_ZERO) continue;
    report.problem(problem.get());
  }
}

}  // namespace vadero::unvadero
