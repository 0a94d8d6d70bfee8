// Normalising text into preview lines. The lines are drawn straight into the terminal by the
// host, so nothing from the file may reach it as a control character: each one is shown as a
// visible stand-in instead.
#include "preview/text.h"

#include "orva/base/utf8.h"

namespace orva::preview::detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

void appendVisible(std::string& out, std::string_view piece, bool keepTabs) {
  size_t i = 0;
  while (i < piece.size()) {
    const size_t run = PrintableAsciiPrefix(piece.substr(i));
    out.append(piece.data() + i, run);
    i += run;
    if (i == piece.size()) break;
    const unsigned char c = static_cast<unsigned char>(piece[i]);
    if (c == '\t') {
      out.append(keepTabs ? "\t" : "    ");
      ++i;
    } else if (c < 0x20) {
      AppendUtf8(out, 0x2400 + c);
      ++i;
    } else if (c == 0x7F) {
      AppendUtf8(out, 0x2421);
      ++i;
    } else {
      char32_t cp = 0;
      const size_t len = Utf8Sequence(piece.substr(i), cp);
      if (len == 0) {
        AppendUtf8(out, kReplacement);
        ++i;
      } else if (cp >= 0x80 && cp <= 0x9F) {
        AppendUtf8(out, kReplacement);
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
