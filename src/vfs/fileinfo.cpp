#include "orva/vfs/fileinfo.h"

#include <sys/stat.h>

namespace orva::vfs {

FileMode FileModeFromPosix(uint32_t posixMode) {
  FileMode m = posixMode & PermMask;
  if (posixMode & S_ISUID) m |= FlagSetuid;
  if (posixMode & S_ISGID) m |= FlagSetgid;
  if (posixMode & S_ISVTX) m |= FlagSticky;
  switch (posixMode & S_IFMT) {
    case S_IFREG:
      return m;
    case S_IFDIR:
      return m | TypeDir;
    case S_IFLNK:
      return m | TypeSymlink;
    case S_IFIFO:
      return m | TypeNamedPipe;
    case S_IFSOCK:
      return m | TypeSocket;
    case S_IFBLK:
      return m | TypeDevice;
    case S_IFCHR:
      return m | TypeDevice | TypeCharDevice;
    default:
      return m | TypeIrregular;
  }
}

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
