// The text preview over (file name, bytes): the first two bytes pick the name from one file name
// per language definition (so every lexer is reached), the rest is the file's head. Run with
// libFuzzer's -timeout (and -max_len=65536, the default MaxBytes) to find texts the lexing
// library takes too long over; whatever the text, the lines must come back complete, one per
// line of the text, and without a raw control byte.
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Repository>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orva/preview/preview.h"
#include "preview/builders.h"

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

bool hasRawControl(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
      if (j < s.size() && s[j] == 'm') {
        i = j;
        continue;
      }
    }
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> names = fileNames();
  if (size < 2 || names.empty()) return 0;
  // One more than the names: a name no definition claims, so the lexer comes from the content.
  const size_t pick = (data[0] | size_t{data[1]} << 8) % (names.size() + 1);
  const std::string name = pick < names.size() ? names[pick] : "unnamed";
  const std::string_view src(reinterpret_cast<const char*>(data + 2), size - 2);

  orva::preview::Request req;
  req.defaults();
  req.Theme = "dracula";
  orva::preview::Result res;
  res.Kind = orva::preview::Kind::Text;
  res = orva::preview::detail::highlightInto(orva::Context::Background(), req, std::move(res), name,
                                             src);
  if (res.Kind != orva::preview::Kind::Text) std::abort();
  if (res.Lines.size() != res.Plain.size()) std::abort();
  for (const auto& l : res.Lines) {
    if (hasRawControl(l)) std::abort();
  }
  return 0;
}
