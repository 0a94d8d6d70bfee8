// Small picture files made in memory for tests: a genuine PNG (stored deflate blocks, real
// checksums) of any size, and JPEG and GIF headers with the segments a real encoder writes
// before the size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orva::testing {

inline uint32_t pngCrc(const std::string& s, size_t from, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = from; i < from + n; ++i) {
    c ^= static_cast<unsigned char>(s[i]);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

inline void putBE32(std::string& s, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>((v >> sh) & 0xFF));
}
inline void putBE16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}
inline void putLE16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void pngChunk(std::string& out, const char* type, const std::string& data) {
  putBE32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  putBE32(out, pngCrc(out, start, 4 + data.size()));
}

// A w x h RGB PNG whose pixels follow a simple gradient.
inline std::string MakePNG(int w, int h) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < w; ++x) {
      raw.push_back(static_cast<char>(x * 255 / (w > 1 ? w - 1 : 1)));
      raw.push_back(static_cast<char>(y * 255 / (h > 1 ? h - 1 : 1)));
      raw.push_back(static_cast<char>(0x80));
    }
  }
  std::string z = "\x78\x01";
  size_t pos = 0;
  do {
    const size_t n = std::min<size_t>(raw.size() - pos, 65535);
    z.push_back(pos + n == raw.size() ? 1 : 0);
    putLE16(z, static_cast<uint32_t>(n));
    putLE16(z, static_cast<uint32_t>(~n & 0xFFFF));
    z.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  putBE32(z, (b << 16) | a);

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  putBE32(ihdr, static_cast<uint32_t>(w));
  putBE32(ihdr, static_cast<uint32_t>(h));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no interlace
  pngChunk(out, "IHDR", ihdr);
  pngChunk(out, "IDAT", z);
  pngChunk(out, "IEND", "");
  return out;
}

// The head of a JPEG as a camera writes it: JFIF, a long Exif segment, a quantisation table, and
// then the frame header (`sof` selects baseline 0xC0, progressive 0xC2, ...), a Huffman table and
// the start of a scan.
inline std::string MakeJPEGHead(int w, int h, unsigned sof = 0xC0, size_t exifBytes = 3000) {
  std::string s = "\xFF\xD8";
  s += "\xFF\xE0";
  putBE16(s, 16);
  s += std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14);
  s += "\xFF\xE1";
  putBE16(s, static_cast<uint32_t>(exifBytes + 2));
  s += std::string(exifBytes, '\xFF');  // 0xFF bytes inside a segment must not look like markers
  s += "\xFF\xDB";
  putBE16(s, 67);
  s += std::string(65, '\x01');
  s.push_back('\xFF');
  s.push_back(static_cast<char>(sof));
  putBE16(s, 17);
  s.push_back(8);
  putBE16(s, static_cast<uint32_t>(h));
  putBE16(s, static_cast<uint32_t>(w));
  s.push_back(3);
  s += std::string("\x01\x22\x00\x02\x11\x01\x03\x11\x01", 9);
  s += "\xFF\xC4";
  putBE16(s, 20);
  s += std::string(18, '\x00');
  s += "\xFF\xDA";
  putBE16(s, 12);
  s += std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10);
  return s;
}

// A complete one-frame GIF (`version` "87a" or "89a") of w x h pixels, all of colour 0.
inline std::string MakeGIF(int w, int h, const char* version = "89a") {
  std::string s = std::string("GIF") + version;
  putLE16(s, static_cast<uint32_t>(w));
  putLE16(s, static_cast<uint32_t>(h));
  s += std::string("\x80\x00\x00", 3);  // global colour table of two entries
  s += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  s.push_back(',');
  putLE16(s, 0);
  putLE16(s, 0);
  putLE16(s, static_cast<uint32_t>(w));
  putLE16(s, static_cast<uint32_t>(h));
  s.push_back(0);
  // LZW minimum code size 2; each pixel sent as its own code after a clear code, with a clear
  // code often enough that the code width stays at 3 bits.
  s.push_back(2);
  std::string data;
  uint32_t acc = 0;
  int bits = 0;
  auto emit = [&](uint32_t code) {
    acc |= code << bits;
    bits += 3;
    while (bits >= 8) {
      data.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  };
  const long pixels = static_cast<long>(w) * h;
  for (long i = 0; i < pixels; ++i) {
    if (i % 2 == 0) emit(4);  // clear
    emit(0);
  }
  emit(5);  // end of information
  if (bits > 0) data.push_back(static_cast<char>(acc & 0xFF));
  for (size_t p = 0; p < data.size(); p += 255) {
    const size_t n = std::min<size_t>(255, data.size() - p);
    s.push_back(static_cast<char>(n));
    s.append(data, p, n);
  }
  s.push_back(0);
  s.push_back(';');
  return s;
}

// An Exif APP1 segment (marker included) holding one IFD0 entry: the orientation (1 to 8) a
// camera records, in the given byte order.
inline std::string MakeExifSegment(int orientation, bool bigEndian = false) {
  auto u16 = [&](std::string& s, unsigned v) {
    if (bigEndian) {
      s += static_cast<char>(v >> 8);
      s += static_cast<char>(v & 0xFF);
    } else {
      s += static_cast<char>(v & 0xFF);
      s += static_cast<char>(v >> 8);
    }
  };
  auto u32 = [&](std::string& s, unsigned v) {
    if (bigEndian) {
      u16(s, v >> 16);
      u16(s, v & 0xFFFF);
    } else {
      u16(s, v & 0xFFFF);
      u16(s, v >> 16);
    }
  };
  std::string tiff = bigEndian ? "MM" : "II";
  u16(tiff, 42);
  u32(tiff, 8);  // IFD0 right after the header
  u16(tiff, 1);  // one entry
  u16(tiff, 0x0112);
  u16(tiff, 3);  // SHORT
  u32(tiff, 1);
  u16(tiff, static_cast<unsigned>(orientation));
  u16(tiff, 0);
  u32(tiff, 0);  // no next IFD
  std::string body = std::string("Exif\0\0", 6) + tiff;
  std::string seg = "\xFF\xE1";
  putBE16(seg, static_cast<uint32_t>(body.size() + 2));
  return seg + body;
}

// `jpeg` (a whole JPEG file) with an Exif segment recording `orientation` right after its
// start-of-image marker, where cameras write it.
inline std::string WithExifOrientation(const std::string& jpeg, int orientation,
                                       bool bigEndian = false) {
  std::string out = jpeg;
  out.insert(2, MakeExifSegment(orientation, bigEndian));
  return out;
}

// A PNG whose header declares w x h pixels but which holds a single pixel of data: what the
// pixel limit must refuse from the header alone.
inline std::string MakePNGDeclaring(uint32_t w, uint32_t h) {
  const std::string one = MakePNG(1, 1);
  std::string ihdr;
  putBE32(ihdr, w);
  putBE32(ihdr, h);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string out = one.substr(0, 8);
  pngChunk(out, "IHDR", ihdr);
  return out + one.substr(33);  // the one-pixel IDAT and IEND
}

inline void putLE32(std::string& s, uint32_t v) {
  putLE16(s, v & 0xFFFF);
  putLE16(s, v >> 16);
}

// The colour of pixel (x, y) in the pictures MakeTIFF stores.
inline uint8_t tiffSample(int x, int y, int c) {
  return static_cast<uint8_t>(c == 0 ? x * 7 : c == 1 ? y * 11 : 128);
}

// An uncompressed 8-bit RGB TIFF of w x h, in either byte order, with an orientation tag when
// `orientation` is not 0, and its image directory before or after the pixels.
inline std::string MakeTIFF(int w, int h, int orientation = 0, bool dirAfterPixels = false,
                            bool bigEndian = false) {
  auto u16 = [&](std::string& s, uint32_t v) { bigEndian ? putBE16(s, v) : putLE16(s, v); };
  auto u32 = [&](std::string& s, uint32_t v) { bigEndian ? putBE32(s, v) : putLE32(s, v); };
  std::string pixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) pixels.push_back(static_cast<char>(tiffSample(x, y, c)));
  const int entries = orientation != 0 ? 10 : 9;
  const uint32_t ifdSize = 2 + 12 * entries + 4;
  const uint32_t pixelsAt = dirAfterPixels ? 8 : 8 + ifdSize + 6;
  const uint32_t ifdAt = dirAfterPixels ? 8 + static_cast<uint32_t>(pixels.size()) + 6 : 8;
  const uint32_t bpsAt = dirAfterPixels ? 8 + static_cast<uint32_t>(pixels.size()) : 8 + ifdSize;
  std::string out = bigEndian ? "MM" : "II";
  u16(out, 42);
  u32(out, ifdAt);
  std::string ifd;
  u16(ifd, static_cast<uint32_t>(entries));
  auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
    u16(ifd, tag);
    u16(ifd, type);
    u32(ifd, count);
    if (type == 3 && count == 1) {
      u16(ifd, value);
      u16(ifd, 0);
    } else {
      u32(ifd, value);
    }
  };
  entry(256, 4, 1, static_cast<uint32_t>(w));
  entry(257, 4, 1, static_cast<uint32_t>(h));
  entry(258, 3, 3, bpsAt);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, pixelsAt);
  if (orientation != 0) entry(274, 3, 1, static_cast<uint32_t>(orientation));
  entry(277, 3, 1, 3);
  entry(278, 4, 1, static_cast<uint32_t>(h));
  entry(279, 4, 1, static_cast<uint32_t>(pixels.size()));
  u32(ifd, 0);
  std::string bps;
  for (int i = 0; i < 3; ++i) u16(bps, 8);
  if (dirAfterPixels) {
    out += pixels + bps + ifd;
  } else {
    out += ifd + bps + pixels;
  }
  return out;
}

// An ICO file holding the given pictures (PNG files, or bitmaps without their file header and
// with doubled height), each entry sized as given.
inline std::string MakeICO(const std::vector<std::pair<int, std::string>>& pictures) {
  std::string out;
  putLE16(out, 0);
  putLE16(out, 1);
  putLE16(out, static_cast<uint32_t>(pictures.size()));
  uint32_t at = 6 + 16 * static_cast<uint32_t>(pictures.size());
  for (const auto& [size, data] : pictures) {
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));
    out.push_back(0);
    out.push_back(0);
    putLE16(out, 1);
    putLE16(out, 32);
    putLE32(out, static_cast<uint32_t>(data.size()));
    putLE32(out, at);
    at += static_cast<uint32_t>(data.size());
  }
  for (const auto& p : pictures) out += p.second;
  return out;
}

}  // namespace orva::testing
