// INTERIM plain-text form of the text builder: the head split into lines at '\n', cut at
// MaxLines, with no colour. The highlighting builder replaces this file.
#include <vector>

#include "preview/builders.h"

namespace orva::preview::detail {

Result highlightInto(const Context& /*ctx*/, const Request& req, Result res,
                     std::string_view /*name*/, std::string_view src) {
  std::vector<std::string> lines;
  if (!src.empty() && src.back() == '\n') src.remove_suffix(1);
  size_t start = 0;
  for (;;) {
    if (static_cast<int64_t>(lines.size()) >= req.MaxLines) {
      res.Truncated = true;
      break;
    }
    const size_t nl = src.find('\n', start);
    lines.emplace_back(src.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  res.Plain = TextLines(std::move(lines));
  res.Lines = res.Plain;
  return res;
}

}  // namespace orva::preview::detail
