// How many entries a zip archive declares in its end records. libarchive reads a zip's whole
// central directory into memory before it gives the first header, so an archive of millions of
// entries would cost hundreds of megabytes before the index could refuse it; the count declared
// at the end lets the index refuse it first, reading a few bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "orva/vfs/vfs.h"

namespace orva::archivefs::detail {

// The total number of entries declared by the end-of-central-directory record of a zip archive
// of `size` bytes in `f` (the ZIP64 record's count when the archive has one), or nothing when
// the file does not end like a zip archive or cannot be read.
std::optional<uint64_t> ZipDeclaredEntries(vfs::File& f, int64_t size);

}  // namespace orva::archivefs::detail
