// The text preview over (file name, bytes): the first two bytes pick the name from one file name
// per language definition (so every lexer is reached), the rest is the file's head. Run with
// libFuzzer's -timeout (and -max_len=65536, the default MaxBytes) to find texts the lexing
// library takes too long over; whatever the text, the lines must come back complete, one per
// line of the text, and without a raw control byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orva/preview/preview.h"
#include "preview/builders.h"
#include "text_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> names = orva::fuzz::definitionFileNames();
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
    if (orva::fuzz::hasRawControl(l, {.Sgr = true, .C1 = true})) std::abort();
  }
  return 0;
}
