// Feeds arbitrary bytes to the picture loading the display side does: the header check against
// the pixel limit, then the decode fitted into a small box. Headers may claim any size up to the
// refusal limit, so decoders meet pictures far larger than their data. Whatever comes back must
// be an error or a picture that fits the box with exactly its pixels. The same bytes go to the
// eighth-size JPEG decode that reads a large file's data with several threads, here split into
// parts of a few bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "orva/base/unique_fd.h"
#include "orva/picture/load.h"
#include "picture/jpeg_dc.h"

namespace {

constexpr int kBoxW = 64;
constexpr int kBoxH = 48;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A memory file has a path that opens as a regular file, without touching the disk.
  orva::UniqueFd f(::memfd_create("picture", MFD_CLOEXEC));
  if (f.get() < 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(f.get(), data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  if (auto dc = orva::picture::detail::decodeJPEGDC(
          std::as_bytes(std::span(reinterpret_cast<const char*>(data), size)), 3, 16)) {
    if (dc->Width < 1 || dc->Height < 1 ||
        dc->Pixels.size() != size_t{4} * size_t(dc->Width) * size_t(dc->Height)) {
      std::abort();
    }
  }
  const std::string path = "/proc/self/fd/" + std::to_string(f.get());
  auto pic = orva::picture::loadScaled(orva::Context::Background(), path, kBoxW, kBoxH);
  if (!pic) return 0;
  if (pic->Width < 1 || pic->Height < 1 || pic->Width > kBoxW || pic->Height > kBoxH) std::abort();
  if (pic->Pixels.size() != size_t{4} * pic->Width * pic->Height) std::abort();
  return 0;
}
