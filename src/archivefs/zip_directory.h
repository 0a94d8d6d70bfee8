// What a zip archive's end records and central directory say, read beside libarchive.
//
// libarchive reads a zip's whole central directory into memory before it gives the first
// header, so an archive of millions of entries would cost hundreds of megabytes before the
// index could refuse it: the count declared at the end lets the index refuse it first, reading
// a few bytes. And libarchive has no way to start at an entry: reaching the last entry of a zip
// would step over every header before it on each open. The offsets of the entries' local
// headers, taken from the central directory, let a pass start right at the entry.
//
// Only these fixed records are read here; libarchive still reads every header and all data.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "orva/vfs/vfs.h"

namespace orva::archivefs::detail {

struct ZipEnd {
  uint64_t entries = 0;          // the total declared (the ZIP64 record's when larger)
  uint64_t directoryOffset = 0;  // where the central directory starts, as declared
  uint64_t directorySize = 0;    // its length in bytes, as declared
  int64_t directoryEnd = 0;      // where it must end: the first end record's position
};

// The end records of a zip archive of `size` bytes in `f` (the ZIP64 record's values when the
// archive has one), or nothing when the file does not end like a zip archive or cannot be read.
std::optional<ZipEnd> ReadZipEnd(vfs::File& f, int64_t size);

// The offsets of the entries' local headers, in increasing order without repeats, which is the
// order libarchive gives the entries in. Empty when the directory does not lie exactly where
// the end record puts it (data prepended to the archive, a damaged or split archive), when it
// holds more than `maxEntries` entries or is larger than `maxBytes`, or when any record in it
// does not check out: callers then step through the archive instead.
std::vector<int64_t> ZipLocalHeaderOffsets(vfs::File& f, int64_t size, const ZipEnd& end,
                                           uint64_t maxEntries, uint64_t maxBytes);

}  // namespace orva::archivefs::detail
