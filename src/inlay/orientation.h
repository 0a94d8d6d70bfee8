// How a camera was held: phones store the sensor's pixels as they came and record the turn in
// the picture's Exif metadata, which viewers apply when they draw.
#pragma once

#include <cstddef>
#include <span>

#include "orva/picture/registry.h"

namespace orva::inlay {

// The Exif orientation (1 to 8) recorded in a JPEG's metadata, read from the start of the file;
// 1 (as stored) for other formats, for a file without the tag, and for a damaged or unknown
// value. Reads at most the first megabyte of `file`.
int exifOrientation(std::span<const std::byte> file);

// Whether `orientation` turns the picture on its side, so that width and height trade places.
inline bool swapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

// `pic` as it is meant to be seen: mirrored and turned as `orientation` says. Orientation 1 and
// unknown values give `pic` unchanged.
picture::Picture applyOrientation(picture::Picture pic, int orientation);

}  // namespace orva::inlay
