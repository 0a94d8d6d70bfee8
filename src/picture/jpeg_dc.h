// A JPEG decoded at an eighth of its size from the DC coefficients of its blocks, the entropy-
// coded data read by several threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "orva/picture/registry.h"

namespace orva::picture::detail {

// The picture at an eighth of its size (each side rounded up, as libjpeg's 1/8 scaling gives it:
// a block's mean, from its DC coefficient; the chroma of a subsampled picture interpolated), the
// entropy-coded data split among `threads` threads. Huffman codes find their own way back into
// step: a thread starting at an arbitrary bit of its part decodes the same blocks as the thread
// before it soon after that thread reaches its part, and from the first block where both stand
// at the same bit and the same place in an MCU its blocks are the picture's. Nothing for
// anything it does not take (progressive or arithmetic-coded, restart intervals, 12-bit, CMYK or
// Adobe's colour transforms, more than three components, sampling beyond 2 x 2, data that end
// early or are damaged, parts that never fall into step): libjpeg decodes those. Memory: the
// data without stuffing, two bytes a block, and where the blocks near each part's ends start.
// `leastPart`: the fewest bytes of data a thread is given (tests and fuzzing split small files).
std::optional<Picture> decodeJPEGDC(std::span<const std::byte> data, int threads,
                                    size_t leastPart = 64 * 1024);

}  // namespace orva::picture::detail
