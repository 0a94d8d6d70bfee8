/*
 * Compresses an RGBA picture into a JPEG held in a string, with TurboJPEG's handle and output
 * buffer each owned by a smart pointer so that every return frees them.
 */
#include "picture/jpeg_encode.h"

#include <turbojpeg.h>

#include <memory>

#include <fmt/format.h>

namespace orva::picture::detail {
namespace {

struct CompressorDelete {
  void operator()(void* h) const { tjDestroy(h); }
};
struct BufferFree {
  void operator()(unsigned char* b) const { tjFree(b); }
};

}  // namespace

Expected<std::string> encodeJPEG(const Picture& pic, int quality) {
  // tjCompress2 is given no length for the pixels, so a buffer shorter than 4 * Width * Height
  // would be read past its end.
  if (pic.Width <= 0 || pic.Height <= 0 ||
      pic.Pixels.size() != size_t{4} * size_t(pic.Width) * size_t(pic.Height)) {
    return Error::New(fmt::format("jpeg: cannot encode a {}x{} picture of {} bytes", pic.Width,
                                  pic.Height, pic.Pixels.size()));
  }
  std::unique_ptr<void, CompressorDelete> tj(tjInitCompress());
  if (!tj) return Error::New("jpeg: no encoder");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(tj.get(), pic.Pixels.data(), pic.Width, 4 * pic.Width, pic.Height,
                                 TJPF_RGBA, &out, &size, TJSAMP_420, quality, 0);
  // Owned before the failure test, so a buffer allocated by a failed call is freed too.
  std::unique_ptr<unsigned char, BufferFree> owned(out);
  if (failed != 0) return Error::New(fmt::format("jpeg: {}", tjGetErrorStr2(tj.get())));
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace orva::picture::detail
