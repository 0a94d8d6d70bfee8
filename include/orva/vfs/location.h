// An entry on a volume: the volume plus a path in its syntax.
#pragma once

#include <memory>
#include <string>

#include "orva/vfs/fs.h"

namespace orva::vfs {

struct Location {
  std::shared_ptr<vfs::FS> FS;  // may be absent
  std::string Path;
};

// "LABEL:PATH" (local:/tmp/a.txt), or the path alone without a volume.
std::string String(const Location& loc);

}  // namespace orva::vfs
