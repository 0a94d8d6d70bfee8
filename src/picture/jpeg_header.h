// Finding a JPEG's frame header, which may lie far from the start: Exif, XMP and ICC segments
// come first and can take megabytes. The walk reads only each segment's marker and length (and
// the frame header itself), so a source that reads from a file never reads a segment's contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "orva/base/expected.h"
#include "orva/picture/registry.h"

namespace orva::picture::detail {

using picture::ReadAtFunc;

// How far into a file the frame header is looked for.
inline constexpr uint64_t kMaxJpegHeaderSearch = uint64_t{16} << 20;

// The header of the JPEG that `readAt` reads, from its start; the frame header must begin within
// the first `limit` bytes. A damaged header, scan data or the end of the image before the frame
// header, data that end too soon and a header beyond the limit are errors.
Expected<Header> jpegHeaderFrom(const ReadAtFunc& readAt, uint64_t limit = kMaxJpegHeaderSearch);

}  // namespace orva::picture::detail
