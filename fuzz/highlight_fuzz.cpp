// The text path over arbitrary bytes with an arbitrary file name: the binary check, the line
// split and the highlighter, as a host calls it. The first byte chooses how the name is made:
// odd, the next two bytes pick one file name per language definition (so every lexer is
// reached); even, the next byte gives the length of a name taken from the input itself (any
// bytes, so lookups by odd names and by content are reached too). The rest is the text.
// Whatever the text, the highlighter answers one line per line feed plus one, and no line
// carries a raw control byte other than tabs and the SGR sequences it writes itself.
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Repository>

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

namespace {

// "x.ext" for a definition's first "*.ext" pattern, or its first literal file name.
std::vector<std::string> fileNames() {
  KSyntaxHighlighting::Repository repo;
  std::vector<std::string> names;
  for (const auto& def : repo.definitions()) {
    for (const QString& pattern : def.extensions()) {
      const std::string p = pattern.toStdString();
      if (p.rfind("*.", 0) == 0 && p.find_first_of("*?[", 2) == std::string::npos) {
        names.push_back("x" + p.substr(1));
        break;
      }
      if (p.find_first_of("*?[") == std::string::npos) {
        names.push_back(p);
        break;
      }
    }
  }
  return names;
}

// Raw control bytes, C1 controls in UTF-8 form included; an SGR sequence and tabs are allowed
// when `sgr` (the highlighter keeps tabs, which the preview's lines have expanded).
bool hasRawControl(std::string_view s, bool sgr) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (sgr && c == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
      if (j < s.size() && s[j] == 'm') {
        i = j;
        continue;
      }
    }
    if (sgr && c == '\t') continue;
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> names = fileNames();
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
    if (hasRawControl(l, false)) std::abort();
  }
  (void)truncated;

  auto coloured = orva::preview::Highlight(orva::Context::Background(), name, src, "dracula");
  if (!coloured) return 0;
  if (coloured->size() != static_cast<size_t>(std::count(src.begin(), src.end(), '\n')) + 1) {
    std::abort();
  }
  for (const auto& l : *coloured) {
    if (hasRawControl(l, true)) std::abort();
  }
  return 0;
}
