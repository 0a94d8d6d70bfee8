// How a camera was held: phones store the sensor's pixels as they came and record the turn in
// the picture's Exif metadata, which viewers apply when they draw.
#pragma once

#include <cstddef>
#include <span>

#include "orva/picture/registry.h"

namespace orva::picture::detail {

// The Exif orientation (1 to 8) recorded in `exif`: either a JPEG file from its start, or the
// body of an Exif APP1 segment (from its "Exif" identifier on). 1 (as stored) for other bytes,
// for metadata without the tag, and for a damaged or unknown value. Reads at most the first
// megabyte.
int exifOrientation(std::span<const std::byte> exif);

// Whether `orientation` turns the picture on its side, so that width and height trade places.
inline bool swapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

// `pic` as it is meant to be seen: mirrored and turned as `orientation` says. Orientation 1 and
// unknown values give `pic` unchanged.
Picture applyOrientation(Picture pic, int orientation);

}  // namespace orva::picture::detail
