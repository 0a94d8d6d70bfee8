// Normalising text into preview lines. The lines are drawn straight into the terminal by the
// host, so nothing from the file may reach it as a control character: each one is shown as a
// visible stand-in instead. These lines are the result's `Plain` as well as the base of its
// coloured `Lines`, so both show the same text: C0 controls and DEL as control pictures, and C1
// controls and bytes that are not UTF-8 as U+FFFD. A host that drew `Plain` raw would otherwise
// hand a file's ESC or CSI bytes to the terminal.
#include "preview/text.h"

#include "orva/base/visible_text.h"

namespace orva::preview::detail {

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
    AppendVisible(out, line, false);
    lines.push_back(std::move(out));
    if (last) return {std::move(lines), false};
    pos = nl + 1;
    if (lines.size() == static_cast<size_t>(max)) return {std::move(lines), true};
  }
}

}  // namespace orva::preview::detail
