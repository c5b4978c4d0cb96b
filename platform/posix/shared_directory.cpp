/*
 * Judges only by the ids and mode bits passed in.
 */
#include "platform/posix/shared_directory.hpp"

#include <sys/stat.h>

namespace vadero::platform::posix {

bool mayTrust(uid_t caller, uid_t owner, mode_t directoryMode, uid_t directoryOwner) {
  // Both bits are needed: 01777 counts, 0777 does not.
  const bool anyoneMayPlant = (directoryMode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return caller == owner || !anyoneMayPlant || directoryOwner == owner;
}

}  // namespace vadero::platform::posix
