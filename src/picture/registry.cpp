#include "orva/picture/registry.h"

#include <deque>
#include <mutex>

#include "picture/builtin.h"

namespace orva::picture {

namespace {
constexpr char kTooManyPixelsText[] = "picture has too many pixels to decode";
}  // namespace

// Constant-initialised, so a static initialiser anywhere sees it whole.
constinit const Error ErrTooManyPixels{Error::SentinelOf<kTooManyPixelsText>()};

namespace {

struct Table {
  Table() {
    entries.push_back(detail::pngDecoder());
    entries.push_back(detail::jpegDecoder());
    entries.push_back(detail::gifDecoder());
    entries.push_back(detail::webpDecoder());
    entries.push_back(detail::bmpDecoder());
    entries.push_back(detail::icoDecoder());
    entries.push_back(detail::qoiDecoder());
    entries.push_back(detail::tiffDecoder());
    entries.push_back(detail::heifDecoder());
    entries.push_back(detail::jxlDecoder());
    entries.push_back(detail::svgDecoder());
    entries.push_back(detail::pnmDecoder());
    entries.push_back(detail::tgaDecoder());
  }
  std::mutex registering;       // serialises Register calls only; lookups read without it
  std::deque<Decoder> entries;  // a deque: addresses stay valid as entries are added
};

// A function-local static, so the table exists (with the built-in decoders) before the first
// Register or Find, wherever that comes from — even another file's static initialiser.
Table& table() {
  static Table t;
  return t;
}

}  // namespace

namespace detail {
bool startsWith(std::span<const std::byte> b, std::span<const unsigned char> sig) {
  if (b.size() < sig.size()) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    if (b[i] != std::byte{sig[i]}) return false;
  }
  return true;
}
}  // namespace detail

void Register(const Decoder& decoder) {
  if (decoder.Format.empty() || decoder.Recognises == nullptr) return;
  Table& t = table();
  std::lock_guard lk(t.registering);
  // A format registered again replaces its entry, so a library that brings a fuller decoder for
  // a format does not leave two entries competing for the same bytes.
  for (Decoder& d : t.entries) {
    if (d.Format == decoder.Format) {
      d = decoder;
      return;
    }
  }
  t.entries.push_back(decoder);
}

const Decoder* Find(std::span<const std::byte> head) {
  for (const Decoder& d : table().entries) {
    if (d.Recognises(head)) return &d;
  }
  return nullptr;
}

Expected<Header> DecodeHeader(std::span<const std::byte> head) {
  const Decoder* d = Find(head);
  if (d == nullptr) {
    static const Error unknown = Error::New("unknown picture format");
    return unknown;
  }
  if (d->DecodeHeader == nullptr) {
    return Error::New(std::string(d->Format) + ": header decoding not available");
  }
  return d->DecodeHeader(head);
}

std::vector<const Decoder*> Decoders() {
  std::vector<const Decoder*> out;
  for (const Decoder& d : table().entries) out.push_back(&d);
  return out;
}

}  // namespace orva::picture
