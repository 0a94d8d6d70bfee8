// SVG: XML whose root element is "svg". The prolog (declaration, comments, a document type with
// its internal subset, processing instructions) is skipped without expanding anything, and the
// root's own width, height and viewBox give the size: absolute lengths as they are (CSS units
// at 96 pixels an inch), otherwise the viewBox's shape. The picture is drawn by librsvg at the
// size it is shown, in a bounded process of its own: its XML parser keeps its entity limits
// there, and whatever a document makes it do, only that process pays.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "picture/builtin.h"
#include "picture/decode.h"
#include "picture/loaded.h"

namespace orva::picture::detail {
namespace {

std::string_view textOf(std::span<const std::byte> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the root element's start tag begins ("<svg" or "<PREFIX:svg"), after the prolog; npos
// when the text is not an SVG document or the prolog runs past it.
size_t rootAt(std::string_view s) {
  size_t p = 0;
  if (s.starts_with("\xEF\xBB\xBF")) p = 3;
  for (int steps = 0; steps < 4096; ++steps) {
    while (p < s.size() && space(s[p])) ++p;
    if (p >= s.size() || s[p] != '<') return std::string_view::npos;
    const std::string_view rest = s.substr(p);
    size_t end = std::string_view::npos;
    if (rest.starts_with("<?")) {
      end = rest.find("?>");
      if (end != std::string_view::npos) end += 2;
    } else if (rest.starts_with("<!--")) {
      end = rest.find("-->", 4);
      if (end != std::string_view::npos) end += 3;
    } else if (rest.starts_with("<!DOCTYPE")) {
      // An internal subset in brackets may hold '>' of its own declarations.
      const size_t open = rest.find_first_of("[>");
      if (open == std::string_view::npos) return std::string_view::npos;
      if (rest[open] == '[') {
        const size_t close = rest.find("]", open);
        if (close == std::string_view::npos) return std::string_view::npos;
        end = rest.find('>', close);
      } else {
        end = open;
      }
      if (end != std::string_view::npos) end += 1;
    } else {
      // The root element: its name, less a namespace prefix, must be "svg".
      size_t n = 1;
      while (n < rest.size() && !space(rest[n]) && rest[n] != '>' && rest[n] != '/') ++n;
      std::string_view name = rest.substr(1, n - 1);
      if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
        name = name.substr(colon + 1);
      }
      if (name != "svg" || n >= rest.size()) return std::string_view::npos;
      return p;
    }
    if (end == std::string_view::npos) return std::string_view::npos;
    p += end;
  }
  return std::string_view::npos;
}

bool recognises(std::span<const std::byte> b) {
  const std::string_view s = textOf(b);
  // Cheap first: text that begins with '<' (after a byte-order mark and blanks) and names svg.
  size_t p = s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (p < s.size() && space(s[p])) ++p;
  if (p >= s.size() || s[p] != '<') return false;
  return rootAt(s) != std::string_view::npos;
}

// The value of attribute `name` in the start tag `tag` (unprefixed names only).
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  size_t p = 1;
  while (p < tag.size() && !space(tag[p])) ++p;  // the element's name
  while (p < tag.size()) {
    while (p < tag.size() && space(tag[p])) ++p;
    const size_t from = p;
    while (p < tag.size() && tag[p] != '=' && !space(tag[p]) && tag[p] != '>') ++p;
    const std::string_view key = tag.substr(from, p - from);
    while (p < tag.size() && space(tag[p])) ++p;
    if (p >= tag.size() || tag[p] != '=') return std::nullopt;
    ++p;
    while (p < tag.size() && space(tag[p])) ++p;
    if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) return std::nullopt;
    const char quote = tag[p++];
    const size_t close = tag.find(quote, p);
    if (close == std::string_view::npos) return std::nullopt;
    if (key == name) return tag.substr(p, close - p);
    p = close + 1;
  }
  return std::nullopt;
}

std::optional<double> number(std::string_view& s) {
  while (!s.empty() && (space(s.front()) || s.front() == ',')) s.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  s.remove_prefix(static_cast<size_t>(r.ptr - s.data()));
  return v;
}

// An absolute length in pixels; nothing for a percentage, a unit of the font, or garbage.
std::optional<double> length(std::string_view s) {
  auto v = number(s);
  if (!v || *v <= 0) return std::nullopt;
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  constexpr std::array<std::pair<std::string_view, double>, 7> units = {{{"", 1},
                                                                         {"px", 1},
                                                                         {"pt", 96.0 / 72},
                                                                         {"pc", 16},
                                                                         {"mm", 96 / 25.4},
                                                                         {"cm", 96 / 2.54},
                                                                         {"in", 96}}};
  for (const auto& [unit, scale] : units) {
    if (s == unit) return *v * scale;
  }
  return std::nullopt;
}

int pixels(double v) { return static_cast<int>(std::min(std::ceil(v - 1e-6), 2147483647.0)); }

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  const std::string_view s = textOf(b);
  const size_t at = rootAt(s);
  if (at == std::string_view::npos) return Error::New("svg: not an SVG document");
  const size_t close = s.find('>', at);
  if (close == std::string_view::npos) return Error::New("svg: truncated root element");
  const std::string_view tag = s.substr(at, close - at);
  std::optional<double> w, h, vw, vh;
  if (auto a = attribute(tag, "width")) w = length(*a);
  if (auto a = attribute(tag, "height")) h = length(*a);
  if (auto a = attribute(tag, "viewBox")) {
    std::string_view v = *a;
    auto x = number(v), y = number(v), bw = number(v), bh = number(v);
    if (x && y && bw && bh && *bw > 0 && *bh > 0) {
      vw = *bw;
      vh = *bh;
    }
  }
  // The viewBox gives the shape where a length is missing or relative.
  if (!w && !h && vw) {
    w = vw;
    h = vh;
  } else if (w && !h && vw) {
    h = *w * *vh / *vw;
  } else if (!w && h && vw) {
    w = *h * *vw / *vh;
  }
  if (!w || !h) return Error::New("svg: no width, height or viewBox to size it by");
  return Header{"svg", std::max(1, pixels(*w)), std::max(1, pixels(*h))};
}

#define ORVA_LIBRSVG_FUNCTIONS(X)   \
  X(rsvg_handle_new_from_data)      \
  X(rsvg_handle_render_document)    \
  X(g_object_unref)                 \
  X(g_error_free)                   \
  X(cairo_image_surface_create)     \
  X(cairo_image_surface_get_data)   \
  X(cairo_image_surface_get_stride) \
  X(cairo_surface_status)           \
  X(cairo_surface_flush)            \
  X(cairo_surface_destroy)          \
  X(cairo_create)                   \
  X(cairo_destroy)

struct LibRsvg {
  ORVA_LIBRSVG_FUNCTIONS(ORVA_LOADED_MEMBER)
};

Expected<LibRsvg> loadLibRsvg() {
  auto lib = LoadedLibrary::Open(ORVA_LIBRSVG_SONAME);
  if (!lib) return lib.error();
  LoadedLibrary& l = *lib;
  LibRsvg t;
  ORVA_LIBRSVG_FUNCTIONS(ORVA_LOADED_TAKE)
  if (Error e = l.Missing()) return e;
  return t;
}

const Expected<LibRsvg>& libRsvg() {
  static const Expected<LibRsvg> lib = loadLibRsvg();
  return lib;
}

// Runs in the bounded process only, once the library is loaded.
Expected<Picture> decodeInProcess(std::span<const std::byte> data, DecodeHint hint) {
  const LibRsvg& t = *libRsvg();
  auto header = decodeHeader(data);
  if (!header) return header.error();
  // Drawn at the size it is shown: the box the hint asks for, else the document's own size.
  int w = header->Width, h = header->Height;
  if (hint.MinWidth > 0 && hint.MinHeight > 0) {
    w = hint.MinWidth;
    h = hint.MinHeight;
  }
  if (int64_t{w} * h > pixelLimit(hint)) return beyondPixelLimit("svg", w, h);
  GError* err = nullptr;
  RsvgHandle* handle =
      t.rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.data()), data.size(), &err);
  auto message = [&](const char* fallback) {
    std::string m = err != nullptr && err->message != nullptr ? err->message : fallback;
    if (err != nullptr) t.g_error_free(err);
    err = nullptr;
    return Error::New("svg: " + m);
  };
  if (handle == nullptr) return message("damaged document");
  std::unique_ptr<RsvgHandle, void (*)(gpointer)> own(handle, t.g_object_unref);
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
      t.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), t.cairo_surface_destroy);
  if (t.cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return Error::New("svg: out of memory");
  }
  {
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(t.cairo_create(surface.get()), t.cairo_destroy);
    const RsvgRectangle viewport{0, 0, double(w), double(h)};
    if (!t.rsvg_handle_render_document(handle, cr.get(), &viewport, &err)) {
      return message("cannot draw the document");
    }
  }
  t.cairo_surface_flush(surface.get());
  const unsigned char* px = t.cairo_image_surface_get_data(surface.get());
  const int stride = t.cairo_image_surface_get_stride(surface.get());
  if (px == nullptr || stride < 4 * w) return Error::New("svg: the drawing has no pixels");
  // Cairo's pixels are premultiplied 32-bit words in the machine's byte order, alpha in the top
  // byte; each is read as a word, so the order in memory does not matter.
  Picture pic = blankPicture(w, h);
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = px + static_cast<size_t>(stride) * y;
    for (int x = 0; x < w; ++x) {
      uint32_t v = 0;
      std::memcpy(&v, row + 4 * x, 4);
      uint8_t* q = pic.Pixels.data() + 4 * (static_cast<size_t>(y) * w + x);
      q[0] = static_cast<uint8_t>(v >> 16);
      q[1] = static_cast<uint8_t>(v >> 8);
      q[2] = static_cast<uint8_t>(v);
      q[3] = static_cast<uint8_t>(v >> 24);
    }
  }
  return pic;
}

Expected<Picture> decode(std::span<const std::byte> data, DecodeHint hint) {
  auto h = decodeHeader(data);
  if (!h) return h.error();
  if (int64_t{h->Width} * h->Height > pixelLimit(hint)) {
    return beyondPixelLimit("svg", h->Width, h->Height);
  }
  if (const auto& lib = libRsvg(); !lib) return Wrap("svg", lib.error());
  return decodeBounded("svg", data, hint, decodeInProcess);
}

}  // namespace

const Decoder& svgDecoder() {
  static const Decoder d{"svg", recognises, decodeHeader, decode};
  return d;
}

}  // namespace orva::picture::detail
