#include "picture/orientation.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "picture/builtin.h"

namespace orva::picture::detail {

namespace {

// Metadata segments come first in a JPEG; a megabyte holds them in every photo seen so far,
// and bounds what the parser is given in a crafted one.
constexpr size_t kExifScanLimit = 1 << 20;

struct ExifDataUnref {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};

}  // namespace

int exifOrientation(std::span<const std::byte> exif) {
  static constexpr unsigned char kExifId[] = {'E', 'x', 'i', 'f', 0, 0};
  const bool jpeg = exif.size() >= 4 && exif[0] == std::byte{0xFF} && exif[1] == std::byte{0xD8};
  if (!jpeg && !startsWith(exif, kExifId)) return 1;
  std::unique_ptr<ExifData, ExifDataUnref> data(exif_data_new());
  if (!data) return 1;
  // Read the tags as they stand: the default would also invent the ones a standard file must
  // have, with values that say nothing about this picture.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  const size_t size = std::min(exif.size(), kExifScanLimit);
  exif_data_load_data(data.get(), reinterpret_cast<const unsigned char*>(exif.data()),
                      static_cast<unsigned int>(size));
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 ||
      entry->size < 2 || entry->data == nullptr) {
    return 1;
  }
  const int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
  return value >= 1 && value <= 8 ? value : 1;
}

Picture applyOrientation(Picture pic, int orientation) {
  if (orientation < 2 || orientation > 8 || pic.Width <= 0 || pic.Height <= 0) return pic;
  const int w = pic.Width, h = pic.Height;
  const bool swap = swapsAxes(orientation);
  Picture out;
  out.Width = swap ? h : w;
  out.Height = swap ? w : h;
  out.Pixels.resize(static_cast<size_t>(out.Width) * static_cast<size_t>(out.Height) * 4);
  for (int y = 0; y < out.Height; ++y) {
    for (int x = 0; x < out.Width; ++x) {
      // The stored pixel that shows at (x, y).
      int sx = x, sy = y;
      switch (orientation) {
        case 2:  // mirrored left to right
          sx = w - 1 - x;
          break;
        case 3:  // turned half a circle
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:  // mirrored top to bottom
          sy = h - 1 - y;
          break;
        case 5:  // mirrored along the main diagonal
          sx = y;
          sy = x;
          break;
        case 6:  // stored turned a quarter to the left: shown turned a quarter to the right
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:  // mirrored along the other diagonal
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case 8:  // stored turned a quarter to the right: shown turned a quarter to the left
          sx = w - 1 - y;
          sy = x;
          break;
        default:
          break;
      }
      std::memcpy(&out.Pixels[(static_cast<size_t>(y) * out.Width + x) * 4],
                  &pic.Pixels[(static_cast<size_t>(sy) * w + sx) * 4], 4);
    }
  }
  return out;
}

}  // namespace orva::picture::detail
