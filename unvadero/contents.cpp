#include "unvadero/contents.hpp"

#include <memory>

#include "archive/entry_names.hpp"
#include "unvadero/library_archive.hpp"
#include "unvadero/selection.hpp"
#include "unvadero/table_walk.hpp"

namespace vadero::unvadero {
namespace {

class ContentsPrinter {
 public:
  ContentsPrinter(const LibraryArchive& archive, const std::vector<std::string>& paths,
                  Report& report, platform::Console& console)
      : archive_(archive),
        walk_(archive.get()),
        selection_(paths),
        console_(console),
        report_(report) {}

  void run() {
    while (walk_.next()) {
      if (!visit()) return;
    }
    archive_.reportTableProblems(report_);
    for (const std::string& path : selection_.unmatched()) {
      report_.error(path, "not in the archive");
    }
  }

 private:
  // False when the run stops here.
  bool visit() {
    if (walk_.insideRefused()) return true;
    const Reach reach = selection_.enter(walk_.depth(), walk_.name(), walk_.isDirectory());
    if (walk_.refusal()) return refuse(*walk_.refusal());
    if (!reach.brought) {
      walk_.skipChildren();
      return true;
    }
    if (auto refusal = localNameRefusal(walk_.name())) return refuse("refused: " + *refusal);
    if (walk_.isDirectory()) return true;
    return printFile();
  }

  // Reports the entry as left out, a directory with its contents; the run goes on.
  bool refuse(const std::string& reason) {
    report_.error(walk_.shownPath(), reason);
    walk_.skipChildren();
    return true;
  }

  // Inflated bytes on their way to standard output, in the console's large writes; a
  // standard output that failed stops the read.
  static int write(void* context, const void* bytes, size_t length) {
    platform::Console& console = *static_cast<platform::Console*>(context);
    console.write(std::string_view(static_cast<const char*>(bytes), length));
    return console.failure() ? 1 : 0;
  }

  bool printFile() {
    const LibraryStatus status(
        vadero_read_file_to(archive_.get(), walk_.entry(), &write, &console_));
    if (!status) return true;
    // A standard output that failed is said once, last, for the whole run.
    if (vadero_status_code(status.get()) != VADERO_STOPPED) {
      report_.error(walk_.path(), vadero_status_reason(status.get()));
    }
    return false;
  }

  const LibraryArchive& archive_;
  TableWalk walk_;
  Selection selection_;
  platform::Console& console_;
  Report& report_;
};

}  // namespace

void printContents(const LibraryArchive& archive, const std::vector<std::string>& paths,
                   Report& report, platform::Console& console) {
  ContentsPrinter(archive, paths, report, console).run();
}

}  // namespace vadero::unvadero
