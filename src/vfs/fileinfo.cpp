#include "orva/vfs/fileinfo.h"

namespace orva::vfs {

bool FileInfo::NavigableDir() const {
  if (IsDir()) return true;
  return IsSymlink() && Target && Target->IsDir();
}

// A link is regular-like only through a target that was examined and is a regular file: a broken
// link, or one to a pipe or device, must never be opened as if it were a file.
bool FileInfo::IsRegularLike() const {
  if ((Mode & TypeMask) == 0) return true;
  return IsSymlink() && Target && (Target->Mode & TypeMask) == 0;
}

}  // namespace orva::vfs
