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

}  // namespace orva::vfs
