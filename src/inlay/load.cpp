#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include <fmt/format.h>

#include "inlay/orientation.h"
#include "inlay/scale.h"
#include "orva/base/unique_fd.h"

namespace orva::inlay {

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

Expected<std::vector<std::byte>> readAll(int fd) {
  struct stat st {};
  size_t guess = 1 << 20;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) guess = static_cast<size_t>(st.st_size) + 1;
  std::vector<std::byte> data;
  while (true) {
    auto ended = fill(fd, data, guess);
    if (!ended) return ended.error();
    if (*ended) return data;
    guess *= 2;  // the file grew while being read
  }
}

Error tooLarge(int w, int h) {
  return Error::Wrap(fmt::format("{}: {}x{}", ErrTooLarge.message(), w, h), {ErrTooLarge});
}

}  // namespace

Expected<picture::Header> configOf(int fd) {
  std::vector<std::byte> head;
  size_t want = kHeadFirst;
  while (true) {
    auto ended = fill(fd, head, want);
    if (!ended) return ended.error();
    auto header = picture::DecodeHeader(head);
    if (header) {
      if (int64_t{header->Width} * header->Height > MaxPixels) {
        return tooLarge(header->Width, header->Height);
      }
      return header;
    }
    // Unknown formats and whole files need no second look.
    if (*ended || want >= kHeadCap || picture::Find(head) == nullptr) return header.error();
    want *= 4;
  }
}

Expected<picture::Header> imageConfig(const std::string& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) return Error::FromErrno(errno, "open " + path);
  return configOf(f.get());
}

Error checkSize(const std::string& path) {
  auto header = imageConfig(path);
  return header ? Error{} : header.error();
}

Expected<picture::Picture> loadScaled(const Context& ctx, const std::string& path, int maxW,
                                      int maxH) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) return Error::FromErrno(errno, "open " + path);
  auto header = configOf(f.get());
  if (!header) return header.error();
  if (::lseek(f.get(), 0, SEEK_SET) != 0) return Error::FromErrno(errno, "seek " + path);
  if (Error err = ctx.Err()) return err;
  if (decodeHook) decodeHook();

  auto data = readAll(f.get());
  if (!data) return data.error();
  const picture::Decoder* decoder = picture::Find(*data);
  if (decoder == nullptr) return Error::New("unknown picture format");
  if (decoder->Decode == nullptr) {
    return Error::New(fmt::format("decoding {} pictures is not supported", decoder->Format));
  }
  // The size the picture will have on screen comes from the header, so a decoder that can
  // produce a smaller picture cheaply (JPEG's DCT scaling) is asked for no less than that, and
  // the result has exactly the size the full-size path would give. A photo taken with the
  // camera turned is fitted as it will stand, and turned after scaling (fewer pixels to move).
  const int orientation = exifOrientation(*data);
  const bool turned = swapsAxes(orientation);
  const Size shown = turned ? fitSize(header->Height, header->Width, maxW, maxH)
                            : fitSize(header->Width, header->Height, maxW, maxH);
  const Size target = turned ? Size{shown.H, shown.W} : shown;
  auto pic = decoder->Decode(*data, picture::DecodeHint{target.W, target.H});
  if (!pic) return pic.error();
  if (Error err = ctx.Err()) return err;
  if (pic->Width != target.W || pic->Height != target.H) {
    *pic = resampleTo(*pic, target.W, target.H);
  }
  return applyOrientation(std::move(*pic), orientation);
}

}  // namespace orva::inlay
