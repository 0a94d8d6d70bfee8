// The digest is libcrypto's plain MD5 (the standard names thumbnails by it), not the EVP
// interface, for the reasons image_key.cpp gives.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "preview/thumbnail.h"

#include <fcntl.h>
#include <openssl/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "orva/base/unique_fd.h"
#include "preview/kept_file.h"

namespace orva::preview::detail {
namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
// A thumbnail larger than this is not one.
constexpr int64_t kMaxThumbnailBytes = int64_t{32} << 20;
// Where orva writes: the largest size the standard names (1024 pixels), so that a frame fills a
// preview pane of a large terminal.
// The standard's sizes, smallest first: the longest side a thumbnail in each directory has.
struct SizeDir {
  int side;
  const char* dir;
};
constexpr std::array<SizeDir, 4> kSizes = {
    {{128, "normal"}, {256, "large"}, {512, "x-large"}, {1024, "xx-large"}}};

// Where a thumbnail whose longest side is `side` goes: the smallest size that holds it.
const char* dirFor(int side) {
  for (const SizeDir& s : kSizes) {
    if (side <= s.side) return s.dir;
  }
  return kSizes.back().dir;
}

// The order the sizes are looked in for a picture shown at `side` pixels: the smallest that
// holds it, then the larger ones, then the smaller ones, largest first (a thumbnail the desktop
// made serves even where it is smaller than wanted).
std::array<const char*, 4> readOrder(int side) {
  std::array<const char*, 4> order{};
  size_t n = 0;
  for (const SizeDir& s : kSizes) {
    if (s.side >= side || &s == &kSizes.back()) order[n++] = s.dir;
  }
  for (auto it = kSizes.rbegin(); it != kSizes.rend(); ++it) {
    if (it->side < side && &*it != &kSizes.back()) order[n++] = it->dir;
  }
  return order;
}

uint32_t crc32(std::string_view s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char ch : s) {
    c ^= ch;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

void putBE32(std::string& s, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>((v >> sh) & 0xFF));
}
uint32_t be32(std::string_view s, size_t p) {
  return (uint32_t(uint8_t(s[p])) << 24) | (uint32_t(uint8_t(s[p + 1])) << 16) |
         (uint32_t(uint8_t(s[p + 2])) << 8) | uint32_t(uint8_t(s[p + 3]));
}

std::string chunk(std::string_view type, std::string_view data) {
  std::string out;
  putBE32(out, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body += data;
  out += body;
  putBE32(out, crc32(body));
  return out;
}

// What the text chunks before the pixel data say, and the header's size.
struct PngFacts {
  int width = 0, height = 0;
  std::optional<std::string> uri, mtime;
};

std::optional<PngFacts> factsOf(std::string_view png) {
  if (!png.starts_with(kSignature) || png.size() < 33) return std::nullopt;
  PngFacts f;
  size_t p = kSignature.size();
  for (int n = 0; n < 256 && p + 12 <= png.size(); ++n) {
    const uint32_t len = be32(png, p);
    if (len > png.size() - p - 12) return std::nullopt;
    const std::string_view type = png.substr(p + 4, 4);
    const std::string_view data = png.substr(p + 8, len);
    if (n == 0) {
      if (type != "IHDR" || len < 8) return std::nullopt;
      f.width = static_cast<int>(std::min<uint32_t>(be32(data, 0), 0x7FFFFFFF));
      f.height = static_cast<int>(std::min<uint32_t>(be32(data, 4), 0x7FFFFFFF));
    } else if (type == "tEXt") {
      const size_t zero = data.find('\0');
      if (zero != std::string_view::npos) {
        const std::string_view key = data.substr(0, zero), value = data.substr(zero + 1);
        if (key == "Thumb::URI") f.uri = std::string(value);
        if (key == "Thumb::MTime") f.mtime = std::string(value);
      }
    } else if (type == "IDAT" || type == "IEND") {
      break;  // the standard's text chunks come before the pixels
    }
    p += 12 + len;
  }
  return f;
}

std::optional<int64_t> integer(std::string_view s) {
  int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

int64_t seconds(Time t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// The thumbnail at `path` when it is a regular file (not a link) made for this URI and time.
std::optional<Thumbnail> valid(const std::string& path, const std::string& uri, int64_t mtime) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (f.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxThumbnailBytes) {
    return std::nullopt;
  }
  const std::string bytes = readUpTo(f.get(), static_cast<size_t>(st.st_size));
  const auto facts = factsOf(bytes);
  if (!facts || !facts->uri || *facts->uri != uri || !facts->mtime) return std::nullopt;
  const auto mt = integer(*facts->mtime);
  if (!mt || *mt != mtime) return std::nullopt;
  return Thumbnail{path, facts->width, facts->height, static_cast<int64_t>(st.st_size),
                   TimeFromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

// Writes `bytes` to `dir`/`name` through a temporary file renamed into place, so that no reader
// ever sees half a thumbnail, even when this process is killed while writing.
Error writeAtomically(const std::string& dir, const std::string& name, const std::string& bytes) {
  return writeByRename(dir, ".orva-" + name + "-XXXXXX", name, {bytes}, "thumbnails");
}

// The smallest PNG there is (one transparent pixel): what a remembered failure is stored as.
std::string emptyPNG() {
  std::string ihdr;
  putBE32(ihdr, 1);
  putBE32(ihdr, 1);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  // zlib, one stored block of the filter byte and four zero samples, and its Adler-32.
  const std::string idat("\x78\x01\x01\x05\x00\xfa\xff\x00\x00\x00\x00\x00\x00\x05\x00\x01", 16);
  return std::string(kSignature) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

}  // namespace

std::string fileURI(const std::string& absolutePath) {
  std::string out = "file://";
  for (unsigned char c : absolutePath) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string md5Hex(const std::string& text) {
  std::array<unsigned char, MD5_DIGEST_LENGTH> md{};
  MD5_CTX c;
  MD5_Init(&c);
  MD5_Update(&c, text.data(), text.size());
  MD5_Final(md.data(), &c);
  std::string hex;
  for (unsigned char b : md) hex += fmt::format("{:02x}", b);
  return hex;
}

Expected<std::string> withThumbnailText(const std::string& png, const std::string& uri,
                                        int64_t mtimeSeconds, int64_t size) {
  const std::string_view p = png;
  if (!p.starts_with(kSignature) || p.size() < 33 || p.substr(12, 4) != "IHDR" ||
      be32(p, 8) != 13) {
    return Error::New("thumbnail: not a PNG");
  }
  const size_t afterHeader = kSignature.size() + 12 + 13;
  auto text = [](std::string_view key, const std::string& value) {
    return chunk("tEXt", std::string(key) + '\0' + value);
  };
  // A tool that makes thumbnails itself (ffmpegthumbnailer) writes its own Thumb:: text, which
  // would stand before ours: every text chunk of the tool's goes, the picture's chunks stay.
  std::string rest;
  for (size_t at = afterHeader; at < p.size();) {
    if (p.size() - at < 12) return Error::New("thumbnail: a PNG cut short");
    const uint32_t len = be32(p, at);
    if (len > p.size() - at - 12) return Error::New("thumbnail: a PNG cut short");
    const std::string_view type = p.substr(at + 4, 4);
    if (type != "tEXt" && type != "zTXt" && type != "iTXt") rest += p.substr(at, 12 + len);
    at += 12 + len;
  }
  return png.substr(0, afterHeader) + text("Thumb::URI", uri) +
         text("Thumb::MTime", std::to_string(mtimeSeconds)) +
         text("Thumb::Size", std::to_string(size)) + text("Software", "orva") + rest;
}

Expected<Thumbnail> thumbnailFor(const Context& ctx, const std::string& root,
                                 const ThumbnailSource& src, const std::function<Made()>& make,
                                 int side) {
  const std::string uri = fileURI(src.path);
  const std::string name = md5Hex(uri) + ".png";
  const int64_t mtime = seconds(src.modTime);
  for (const char* dir : readOrder(side)) {
    if (auto t = valid(root + "/" + dir + "/" + name, uri, mtime)) return *t;
  }
  const std::string failDir = root + "/fail/orva-" ORVA_VERSION;
  if (valid(failDir + "/" + name, uri, mtime)) {
    return Error::New("no picture (it failed before, and the file has not changed)");
  }
  if (Error e = ctx.Err()) return e;
  Made made = make();
  if (made.err) {
    if (made.remember) {
      if (auto marker = withThumbnailText(emptyPNG(), uri, mtime, src.size); marker.ok()) {
        (void)writeAtomically(failDir, name, *marker);
      }
    }
    return made.err;
  }
  auto png = withThumbnailText(made.png, uri, mtime, src.size);
  if (!png.ok()) return png.error();
  // Filed under the size it was asked for (a small original's picture stays small, as the
  // standard wants, in the size it was made for).
  const std::string dir = root + "/" + dirFor(side);
  if (Error e = writeAtomically(dir, name, *png)) return e;
  if (auto t = valid(dir + "/" + name, uri, mtime)) return *t;
  return Error::New("thumbnails: the thumbnail just written cannot be read");
}

}  // namespace orva::preview::detail
