/*
 * Builds the over-limit error and the zeroed RGBA buffer that decoders share.
 */
#include <fmt/format.h>

#include "picture/decode.h"

namespace orva::picture::detail {

Error beyondPixelLimit(std::string_view format, int64_t w, int64_t h) {
  return Error::Wrap(fmt::format("{}: a {}x{} picture is beyond the limit", format, w, h),
                     {ErrTooManyPixels});
}

Picture blankPicture(int w, int h) {
  // Four bytes a pixel: 2^28 pixels, the cap, take 1 GiB; a negative side would wrap to a huge
  // count.
  return Picture{w, h, std::vector<uint8_t>(size_t{4} * static_cast<size_t>(w) * h, 0)};
}

}  // namespace orva::picture::detail
