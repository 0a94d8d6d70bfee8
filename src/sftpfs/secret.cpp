#include <string.h>

#include "orva/sftpfs/sftpfs.h"

namespace orva::sftpfs {

// explicit_bzero, unlike memset, is not dropped by the compiler as a store nobody reads.
void Secret::wipe() {
  if (!bytes_.empty()) ::explicit_bzero(bytes_.data(), bytes_.size());
  bytes_.clear();
}

}  // namespace orva::sftpfs
