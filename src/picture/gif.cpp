// GIF: the six-byte signature of either version, then the logical screen descriptor, whose
// width and height are the picture's size.
#include <array>

#include "picture/builtin.h"
#include "picture/decode.h"

namespace orva::picture::detail {
namespace {

constexpr std::array<unsigned char, 6> kGif87 = {'G', 'I', 'F', '8', '7', 'a'};
constexpr std::array<unsigned char, 6> kGif89 = {'G', 'I', 'F', '8', '9', 'a'};
constexpr size_t kHeaderEnd = 13;  // signature and logical screen descriptor

bool recognises(std::span<const std::byte> head) {
  return startsWith(head, kGif89) || startsWith(head, kGif87);
}

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  if (!recognises(b)) return Error::New("gif: not a GIF signature");
  if (b.size() < kHeaderEnd) return Error::New("gif: truncated header");
  const uint32_t w = le16(b, 6), h = le16(b, 8);
  if (w == 0 || h == 0) return Error::New("gif: damaged header (zero screen size)");
  return Header{"gif", int(w), int(h)};
}

}  // namespace

const Decoder& gifDecoder() {
  static const Decoder d{"gif", recognises, decodeHeader, decodeGIF};
  return d;
}

}  // namespace orva::picture::detail
