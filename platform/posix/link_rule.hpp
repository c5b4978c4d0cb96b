// When a symbolic link may be followed to find the archive's final name.
#pragma once

#include <sys/types.h>

namespace vadero::platform::posix {

// The rule Linux applies with fs.protected_symlinks on: in a directory that
// is both sticky and world-writable (/tmp), where anyone can plant a link, a
// link is followed only by its own owner, or when the directory's owner owns
// it. So another user's link there cannot choose the file that is replaced.
bool mayFollowLink(uid_t follower, uid_t linkOwner, mode_t directoryMode, uid_t directoryOwner);

}  // namespace vadero::platform::posix
