/*
 * A pure test on ids and mode bits, making no system call.
 */
#include "platform/posix/link_rule.hpp"

#include <sys/stat.h>

namespace vadero::platform::posix {

bool mayFollowLink(uid_t follower, uid_t linkOwner, mode_t directoryMode, uid_t directoryOwner) {
  // Both bits are needed: 01777 passes, 0777 and 01775 do not.
  const bool anyoneMayPlant = (directoryMode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return follower == linkOwner || !anyoneMayPlant || directoryOwner == linkOwner;
}

}  // namespace vadero::platform::posix
