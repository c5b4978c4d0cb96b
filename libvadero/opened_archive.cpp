/*
 * Reads the header, then indexes the table; a fatal header problem is kept in `fatal` and leaves
 * `index` empty.
 */
#include "libvadero/opened_archive.hpp"

vadero_archive::vadero_archive(Source bytes) : held_(std::move(bytes)), inflaters(source()) {
  const vadero::OpenedArchive opened = vadero::openArchive(source());
  if (opened.fatal) {
    fatal = opened.fatal;
    return;
  }
  zeroWord = opened.zeroWordProblem();
  index.emplace(source(), opened.header);
}
