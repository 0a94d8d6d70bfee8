/*
 * Formats a location as label:path, or the bare path without a volume.
 */
#include "orva/vfs/location.h"

namespace orva::vfs {

std::string String(const Location& loc) {
  if (!loc.FS) return loc.Path;
  return loc.FS->Label() + ":" + loc.Path;
}

}  // namespace orva::vfs
