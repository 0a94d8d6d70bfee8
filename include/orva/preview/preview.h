// The preview library's entry point: turns an entry on a volume into what a preview pane shows.
#pragma once

#include <string>

#include "orva/base/context.h"
#include "orva/preview/kind.h"
#include "orva/preview/request.h"
#include "orva/preview/result.h"
#include "orva/vfs/vfs.h"

namespace orva::preview {

// Classifies the entry and builds its preview. Never fails separately: a failure is a Result of
// kind Error with the cause in Err (the volume's error unchanged, or the context's error when
// `ctx` ended before the start or while the head was read). Reads at most MaxBytes + 1 bytes of
// a file; pipes, sockets and devices are never opened. Holds no lock; safe on any number of
// threads at once. `req.Loc.FS` must be present.
Result Build(const Context& ctx, Request req);

// The short type label of an entry from its record alone: "directory", "symlink", "fifo",
// "socket", "device", "tar.gz", the lower-cased extension without its dot ("go"), or "file".
std::string KindLabel(const vfs::FileInfo& fi);

}  // namespace orva::preview
