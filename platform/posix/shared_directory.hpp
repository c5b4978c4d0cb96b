// Whether a name in a directory where anyone may plant one can be trusted.
#pragma once

#include <sys/types.h>

namespace vadero::platform::posix {

// The rule Linux applies with fs.protected_symlinks and fs.protected_regular
// on, applied here whether or not they are: in a directory that is both
// sticky and world-writable (/tmp), where anyone can plant a link or a file,
// the caller trusts what a name holds only if the caller owns it or the
// directory's owner does. So another user's link there cannot choose the
// file that is replaced, and another user's file there cannot receive the
// caller's archive with its owner and mode kept.
bool mayTrust(uid_t caller, uid_t owner, mode_t directoryMode, uid_t directoryOwner);

}  // namespace vadero::platform::posix
