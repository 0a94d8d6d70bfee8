/*
 * Names volume kinds and builds the record of an entry that could not be examined.
 */
#include "orva/vfs/fs.h"

namespace orva::vfs {

std::string_view String(Kind k) {
  switch (k) {
    case KindLocal:
      return "local";
    case KindSFTP:
      return "sftp";
    case KindArchive:
      return "archive";
  }
  return "unknown";
}

FileInfo UnexaminedEntry(DirName n, Error why) {
  FileInfo fi;
  fi.Name = std::move(n.Name);
  // An unknown type becomes 0, as a regular file's does.
  fi.Mode = n.TypeKnown ? n.Type : 0;
  fi.Err = std::move(why);
  return fi;
}

}  // namespace orva::vfs
