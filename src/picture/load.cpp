#include "picture/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <vector>

#include <fmt/format.h>

#include "orva/base/read_at.h"
#include "orva/base/unique_fd.h"
#include "orva/picture/resample.h"
#include "picture/orientation.h"

namespace orva::picture {

constexpr char kErrTooLargeText[] = "image too large to display";
constinit const Error ErrTooLarge{Error::SentinelOf<kErrTooLargeText>()};

std::function<void()> decodeHook;

namespace {

// How much of a file the header read looks at first. A JPEG's size may follow large metadata
// segments, so a damaged-looking header is tried again with more bytes, up to the cap.
constexpr size_t kHeadFirst = 64 * 1024;
constexpr size_t kHeadCap = 16 * 1024 * 1024;

// Reads until `buf` holds `want` bytes or the file ends; answers whether it ended.
Expected<bool> fill(int fd, std::vector<std::byte>& buf, size_t want) {
  size_t have = buf.size();
  buf.resize(want);
  while (have < want) {
    ssize_t n = ::read(fd, buf.data() + have, want - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      buf.resize(have);
      return Error::FromErrno(errno, "read");
    }
    if (n == 0) {
      buf.resize(have);
      return true;
    }
    have += static_cast<size_t>(n);
  }
  return false;
}

// The most bytes of a file that a picture of the header's size is read with. No encoding needs
// more than a few bytes per pixel (a 16-bit RGBA PNG that does not compress: 8, plus framing),
// and the metadata before the pixel data is searched up to kHeadCap; what a file holds beyond
// that is no part of the picture (a crafted or sparse tail of any size), so memory follows the
// pixels, not the file.
constexpr size_t kMaxBytesPerPixel = 12;
size_t readLimit(const Header& h) {
  return kHeadCap +
         kMaxBytesPerPixel * static_cast<size_t>(h.Width) * static_cast<size_t>(h.Height);
}

// The file from its start, up to `limit` bytes.
Expected<std::vector<std::byte>> readUpTo(int fd, size_t limit) {
  struct stat st {};
  size_t want = std::min<size_t>(limit, size_t{1} << 20);
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    want = std::min(limit, static_cast<size_t>(st.st_size) + 1);
  }
  std::vector<std::byte> data;
  while (true) {
    auto ended = fill(fd, data, want);
    if (!ended) return ended.error();
    if (*ended || want == limit) return data;
    want = std::min(limit, want * 2);  // the file grew while being read
  }
}

// Opens a picture file for reading. The path was a regular file when the caller looked, but it
// may have been replaced since: opening a named pipe without O_NONBLOCK would wait for a writer,
// possibly forever, so the descriptor's type is checked before anything is read.
Expected<UniqueFd> openPicture(const std::string& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (f.get() < 0) return Error::FromErrno(errno, "open " + path);
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return Error::FromErrno(errno, "stat " + path);
  if (!S_ISREG(st.st_mode)) return Error::New("open " + path + ": not a regular file");
  const int fl = ::fcntl(f.get(), F_GETFL);
  if (fl < 0 || ::fcntl(f.get(), F_SETFL, fl & ~O_NONBLOCK) < 0) {
    return Error::FromErrno(errno, "open " + path);
  }
  return f;
}

Error tooLarge(int w, int h) {
  return Error::Wrap(fmt::format("{}: {}x{}", ErrTooLarge.message(), w, h), {ErrTooLarge});
}

}  // namespace

namespace {

// A picture's header and the leading bytes of its file it was read from, which also name the
// decoder.
struct HeadRead {
  Header header;
  std::vector<std::byte> head;
};

Expected<HeadRead> readHeader(int fd) {
  HeadRead r;
  size_t want = kHeadFirst;
  while (true) {
    auto ended = fill(fd, r.head, want);
    if (!ended) return ended.error();
    auto header = DecodeHeader(r.head);
    const Decoder* d = Find(r.head);
    // A format whose header may lie anywhere in the file (a TIFF's directory) is walked to it.
    if (!header && !*ended && d != nullptr && d->DecodeHeaderAt != nullptr) {
      header = d->DecodeHeaderAt([fd](uint64_t offset, std::span<std::byte> buf) {
        return ReadAt(fd, offset, buf, "read");
      });
    }
    if (header) {
      if (int64_t{header->Width} * header->Height > MaxPixels) {
        return tooLarge(header->Width, header->Height);
      }
      r.header = *header;
      return r;
    }
    // Unknown formats and whole files need no second look.
    if (*ended || want >= kHeadCap || d == nullptr) return header.error();
    want *= 4;
  }
}

}  // namespace

Expected<Header> configOf(int fd) {
  auto read = readHeader(fd);
  if (!read) return read.error();
  return read->header;
}

Expected<Header> imageConfig(const std::string& path) {
  auto f = openPicture(path);
  if (!f) return f.error();
  return configOf(f->get());
}

Error checkSize(const std::string& path) {
  auto header = imageConfig(path);
  return header ? Error{} : header.error();
}

Expected<Picture> loadScaled(const Context& ctx, const std::string& path, int maxW, int maxH) {
  return loadScaled(ctx, path, maxW, maxH, {});
}

Expected<Picture> loadScaled(const Context& ctx, const std::string& path, int maxW, int maxH,
                             const std::function<Size(Size)>& least,
                             const std::function<Size(Size)>& shape) {
  auto opened = openPicture(path);
  if (!opened) return opened.error();
  const UniqueFd f = std::move(*opened);
  auto read = readHeader(f.get());
  if (!read) return read.error();
  const Header& header = read->header;
  if (::lseek(f.get(), 0, SEEK_SET) != 0) return Error::FromErrno(errno, "seek " + path);
  if (Error err = ctx.Err()) return err;
  if (decodeHook) decodeHook();

  // The decoder comes from the leading bytes, like the header did.
  const Decoder* decoder = Find(read->head);
  if (decoder == nullptr) return Error::New("unknown picture format");
  if (decoder->Decode == nullptr && decoder->DecodeFile == nullptr) {
    return Error::New(fmt::format("decoding {} pictures is not supported", decoder->Format));
  }
  // A decoder that streams its input reads the file itself, so the file is never held whole.
  std::vector<std::byte> data;
  if (decoder->DecodeFile == nullptr) {
    auto whole = readUpTo(f.get(), readLimit(header));
    if (!whole) return whole.error();
    data = std::move(*whole);
  }
  // The size the picture will have on screen comes from the header, so a decoder that can
  // produce a smaller picture cheaply (JPEG's DCT scaling, PNG's rows resampled as they come)
  // is asked for no less than that, and the result has exactly the size the full-size path
  // would give. A photo taken with the camera turned is fitted as it will stand, and turned
  // after scaling (fewer pixels to move). The orientation is the header's, by which the
  // preview reports the picture's size too.
  const int orientation = header.Orientation;
  const bool turned = header.Turned();
  Size shown = fitSize(header.ShownWidth(), header.ShownHeight(), maxW, maxH);
  // An encoder that sends pictures of some sizes only (sixel's whole bands) has the picture
  // resampled to one of those in the same step as the fit.
  if (shape) {
    const Size s = shape(shown);
    shown = {std::clamp(s.W, 1, shown.W), std::clamp(s.H, 1, shown.H)};
  }
  const Size target = turned ? Size{shown.H, shown.W} : shown;
  // An encoder that resolves less than the fitted picture's pixels lets the decoder stop at
  // fewer (never more than the fitted size, which keeps the result the same either way).
  Size decoded = target;
  if (least) {
    const Size need = least(shown);
    decoded = turned ? Size{need.H, need.W} : need;
    decoded = {std::clamp(decoded.W, 1, target.W), std::clamp(decoded.H, 1, target.H)};
  }
  const DecodeHint hint{decoded.W, decoded.H, MaxPixels, &ctx};
  auto pic = decoder->DecodeFile != nullptr ? decoder->DecodeFile(f.get(), hint)
                                            : decoder->Decode(data, hint);
  if (!pic) {
    // A frame larger than the header said is refused like a header over the limit.
    if (Is(pic.error(), ErrTooManyPixels)) {
      return Error::Wrap(fmt::format("{}: {}", ErrTooLarge.message(), pic.error().message()),
                         {ErrTooLarge, pic.error()});
    }
    return pic.error();
  }
  if (Error err = ctx.Err()) return err;
  if (pic->Width != target.W || pic->Height != target.H) {
    *pic = Resample(*pic, target.W, target.H);
  }
  return detail::applyOrientation(std::move(*pic), orientation);
}

}  // namespace orva::picture
