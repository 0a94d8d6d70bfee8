// Normalising text into preview lines. The lines are drawn straight into the terminal by the
// host, so nothing from the file may reach it as a control character: each one is shown as a
// visible stand-in instead.
#include "preview/text.h"

namespace orva::preview::detail {

namespace {

// Plain printable ASCII, copied through in runs.
bool ordinary(unsigned char c) { return c >= 0x20 && c < 0x7F; }

void appendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at `p` (2 to 4), or 0; `cp` receives its code point.
size_t utf8Sequence(const unsigned char* p, size_t avail, char32_t& cp) {
  const unsigned char c = p[0];
  auto cont = [&](size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    cp = (char32_t{c} & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    cp = (char32_t{c} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
    return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    cp = (char32_t{c} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 | (char32_t{p[2]} & 0x3F) << 6 |
         (p[3] & 0x3F);
    return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
  }
  return 0;
}

}  // namespace

void appendVisible(std::string& out, std::string_view piece, bool keepTabs) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const size_t n = piece.size();
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (run < n && ordinary(p[run])) ++run;
    if (run > i) {
      out.append(piece.data() + i, run - i);
      i = run;
      if (i == n) break;
    }
    const unsigned char c = p[i];
    if (c == '\t') {
      out.append(keepTabs ? "\t" : "    ");
      ++i;
    } else if (c < 0x20) {
      appendCodePoint(out, 0x2400 + c);
      ++i;
    } else if (c == 0x7F) {
      appendCodePoint(out, 0x2421);
      ++i;
    } else {
      char32_t cp = 0;
      const size_t len = utf8Sequence(p + i, n - i, cp);
      if (len == 0) {
        appendCodePoint(out, kReplacement);
        ++i;
      } else if (cp >= 0x80 && cp <= 0x9F) {
        appendCodePoint(out, kReplacement);
        i += len;
      } else {
        out.append(piece.data() + i, len);
        i += len;
      }
    }
  }
}

std::pair<std::vector<std::string>, bool> textLines(std::string_view src, int max) {
  std::vector<std::string> lines;
  if (max <= 0) return {std::move(lines), true};
  // Drop one final line feed (after a CR LF pair, the pair).
  if (src.ends_with("\r\n")) {
    src.remove_suffix(2);
  } else if (src.ends_with('\n')) {
    src.remove_suffix(1);
  }
  size_t pos = 0;
  for (;;) {
    size_t nl = src.find('\n', pos);
    const bool last = nl == std::string_view::npos;
    if (last) nl = src.size();
    std::string_view line = src.substr(pos, nl - pos);
    // A CR that belongs to a CR LF pair ends the line with it; a lone CR stays (made visible).
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    std::string out;
    out.reserve(line.size() + 8);
    appendVisible(out, line, false);
    lines.push_back(std::move(out));
    if (last) return {std::move(lines), false};
    pos = nl + 1;
    if (lines.size() == static_cast<size_t>(max)) return {std::move(lines), true};
  }
}

}  // namespace orva::preview::detail
