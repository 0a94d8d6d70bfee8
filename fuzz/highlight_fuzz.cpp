// The text path over arbitrary bytes with an arbitrary file name: the binary check, the line
// split and the highlighter, as a host calls it. The first byte chooses how the name is made:
// odd, the next two bytes pick one file name per language definition (so every lexer is
// reached); even, the next byte gives the length of a name taken from the input itself (any
// bytes, so lookups by odd names and by content are reached too). The rest is the text.
// Whatever the text, the highlighter answers one line per line feed plus one, and no line
// carries a raw control byte other than tabs and the SGR sequences it writes itself.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orva/preview/highlight.h"
#include "preview/build.h"
#include "preview/text.h"
#include "text_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> names = orva::fuzz::definitionFileNames();
  if (size < 3 || names.empty()) return 0;
  std::string name;
  size_t at = 0;
  if (data[0] & 1) {
    name = names[(data[1] | size_t{data[2]} << 8) % names.size()];
    at = 3;
  } else {
    const size_t len = std::min<size_t>(data[1] % 64, size - 2);
    name.assign(reinterpret_cast<const char*>(data + 2), len);
    at = 2 + len;
  }
  const std::string_view src(reinterpret_cast<const char*>(data + at), size - at);

  (void)orva::preview::detail::isBinary(src);
  auto [lines, truncated] = orva::preview::detail::textLines(src, 100);
  if (lines.empty() || lines.size() > 100) std::abort();
  for (const auto& l : lines) {
    if (orva::fuzz::hasRawControl(l, {})) std::abort();
  }
  (void)truncated;

  auto coloured = orva::preview::Highlight(orva::Context::Background(), name, src, "dracula");
  if (!coloured) return 0;
  if (coloured->size() != static_cast<size_t>(std::count(src.begin(), src.end(), '\n')) + 1) {
    std::abort();
  }
  for (const auto& l : *coloured) {
    if (orva::fuzz::hasRawControl(l, {.Sgr = true, .Tabs = true})) std::abort();
  }
  return 0;
}
