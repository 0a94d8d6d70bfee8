// HelperPath: an upright copy of a photo taken with the camera turned, or a decoded copy of a
// picture in a format the helper cannot read, for a helper program that draws the pixels as they
// are stored. The copy lives with the remote copies, under the budget, keyed by the file's path,
// size and time, so each picture is copied once.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "orva/base/read_at.h"
#include "orva/base/unique_fd.h"
#include "orva/picture/registry.h"
#include "orva/picture/resample.h"
#include "orva/preview/image_cache.h"
#include "picture/jpeg_encode.h"
#include "picture/jpeg_header.h"
#include "picture/orientation.h"
#include "picture/png_encode.h"
#include "preview/image_cache_internal.h"

namespace orva::preview {
namespace {

// Copies are keyed apart from every volume's copies of remote files.
constexpr char kUprightVolume[] = "upright-copy";
// The quality the copy is written at: in a terminal it looks like the original, at a fraction of
// the size of a lossless copy.
constexpr int kUprightQuality = 90;
// The leading bytes that name the format.
constexpr size_t kHeadBytes = 64 * 1024;
// What the whole file is read with at most: the metadata a JPEG may carry before its frame, and a
// few bytes per pixel; a crafted tail of any size beyond that is no part of the picture.
constexpr size_t kMostMetadata = size_t{16} << 20;
constexpr size_t kMostBytesPerPixel = 12;

// Opens the picture for reading without waiting on a named pipe put in its place.
Expected<UniqueFd> openRegular(const std::string& path, struct stat& st) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!f.valid()) return Error::FromErrno(errno, "open " + path);
  if (::fstat(f.get(), &st) != 0) return Error::FromErrno(errno, "stat " + path);
  if (!S_ISREG(st.st_mode)) return Error::New("open " + path + ": not a regular file");
  return f;
}

Expected<std::vector<std::byte>> readUpTo(int fd, const std::string& path, size_t limit) {
  std::vector<std::byte> data(limit);
  auto got = ReadAt(fd, 0, data, "read " + path);
  if (!got.ok()) return got.error();
  data.resize(*got);
  return data;
}

// The size a w x h picture takes when fitted into a side x side box, never enlarged.
std::pair<int, int> fitted(int w, int h, int side) {
  if (w <= side && h <= side) return {w, h};
  if (w >= h) return {side, std::max(1, static_cast<int>(int64_t{h} * side / w))};
  return {std::max(1, static_cast<int>(int64_t{w} * side / h)), side};
}

// Whether the helper program reads the format itself (its picture library does: PIL's readers
// of Debian's Pillow). Every other one (HEIC, AVIF, JPEG XL, SVG, QOI, TIFF with its orientation
// tag, the Netpbm family with PAM) goes to it as a decoded copy.
bool helperReads(std::string_view format) {
  for (std::string_view f : {"png", "gif", "webp", "bmp", "ico", "tga"}) {
    if (format == f) return true;
  }
  return false;
}

// Writes `bytes` into a new temporary file of `dir`, renamed to `final` once whole.
Error writeCopy(const std::string& dir, const std::string& final, std::string_view bytes) {
  std::string pattern = detail::join(dir, std::string(detail::tempPrefix) + "XXXXXX");
  UniqueFd out(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!out.valid()) {
    return Error::FromErrno(errno,
                            fmt::format("create {}*", detail::join(dir, detail::tempPrefix)));
  }
  detail::tempName tmp(pattern);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "write " + tmp.path());
    }
    done += static_cast<size_t>(n);
  }
  if (Error err = out.Close("close " + tmp.path())) return err;
  if (::rename(tmp.path().c_str(), final.c_str()) != 0) {
    return Error::FromErrno(errno, fmt::format("rename {} {}", tmp.path(), final));
  }
  tmp.keep();
  return {};
}

}  // namespace

Expected<std::string> ImageCache::HelperPath(const Context& ctx, const std::string& local) {
  if (Error err = ctx.Err()) return err;
  struct stat st {};
  auto opened = openRegular(local, st);
  if (!opened.ok()) return opened.error();
  const UniqueFd f = std::move(*opened);

  std::vector<std::byte> head(kHeadBytes);
  auto got = ReadAt(f.get(), 0, head, "read " + local);
  if (!got.ok()) return got.error();
  head.resize(*got);
  const picture::Decoder* decoder = picture::Find(head);
  if (decoder == nullptr || (decoder->Decode == nullptr && decoder->DecodeFile == nullptr)) {
    return local;
  }
  const picture::ReadAtFunc readFile = [&](uint64_t off, std::span<std::byte> buf) {
    return ReadAt(f.get(), off, buf, "read " + local);
  };
  Expected<picture::Header> header = Error::New("no header");
  if (decoder->Format == "jpeg") {
    header = picture::detail::jpegHeaderFrom(readFile);
    // Only JPEG records an orientation among the formats a helper reads; one held upright
    // stands as stored.
    if (header.ok() && header->Orientation == 1) return local;
  } else if (helperReads(decoder->Format)) {
    return local;
  } else {
    header = decoder->DecodeHeader(head);
    if (!header.ok() && decoder->DecodeHeaderAt != nullptr)
      header = decoder->DecodeHeaderAt(readFile);
  }
  // A header the helper cannot read either, or one it must refuse by size, is left to it.
  if (!header.ok() || int64_t{header->Width} * header->Height > picture::MaxPixels) {
    return local;
  }

  // The key follows the file as named from here: the same path, size and time find the copy.
  std::string absolute = local;
  if (!local.starts_with('/')) {
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return Error::FromErrno(errno, "getcwd");
    absolute = detail::join(cwd.data(), local);
  }
  const std::string key = detail::cacheKey(kUprightVolume, absolute, st.st_size,
                                           TimeFromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  {
    std::lock_guard lk(mu_);
    if (auto it = byKey_.find(key); it != byKey_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->path;
    }
  }

  // Fitted as it will stand, then turned (fewer pixels to move once fitted).
  const auto [shownW, shownH] = fitted(header->ShownWidth(), header->ShownHeight(), uprightMaxSide);
  const int storedW = header->Turned() ? shownH : shownW;
  const int storedH = header->Turned() ? shownW : shownH;
  const picture::DecodeHint hint{storedW, storedH, picture::MaxPixels, &ctx};
  if (Error err = ctx.Err()) return err;
  Expected<picture::Picture> pic = Error::New("no picture");
  if (decoder->DecodeFile != nullptr) {
    // A decoder that streams its input reads the file itself, from its start.
    if (::lseek(f.get(), 0, SEEK_SET) != 0) return Error::FromErrno(errno, "seek " + local);
    pic = decoder->DecodeFile(f.get(), hint);
  } else {
    const size_t pixels = static_cast<size_t>(header->Width) * static_cast<size_t>(header->Height);
    auto data = readUpTo(
        f.get(), local,
        std::min(static_cast<size_t>(st.st_size) + 1, kMostMetadata + kMostBytesPerPixel * pixels));
    if (!data.ok()) return data.error();
    pic = decoder->Decode(*data, hint);
  }
  if (!pic.ok()) return pic.error();
  if (Error err = ctx.Err()) return err;
  if (pic->Width != storedW || pic->Height != storedH) {
    *pic = picture::Resample(*pic, storedW, storedH);
  }
  const picture::Picture upright =
      picture::detail::applyOrientation(std::move(*pic), header->Orientation);
  // A JPEG where every pixel is opaque (a photo: small, and it looks the same in a terminal); a
  // PNG where any is translucent, which a JPEG would lose.
  const bool opaque = picture::detail::opaque(upright);
  auto encoded = opaque ? picture::detail::encodeJPEG(upright, kUprightQuality)
                        : picture::detail::encodePNG(upright);
  if (!encoded.ok()) return encoded.error();

  const std::string final = detail::join(dir_, key + (opaque ? ".jpg" : ".png"));
  if (Error err = writeCopy(dir_, final, *encoded)) return err;
  addFront(key, final, static_cast<int64_t>(encoded->size()));
  return final;
}

}  // namespace orva::preview
