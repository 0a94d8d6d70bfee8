// Feeds arbitrary bytes to the text path: the binary check and line splitting. Lines must
// never carry a raw control byte, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "preview/build.h"
#include "preview/text.h"

namespace {

// A C0 control (tabs are expanded, so none may remain), DEL, or a C1 control in UTF-8 form.
bool hasRawControl(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orva::preview::detail::isBinary(text);
  auto [lines, truncated] = orva::preview::detail::textLines(text, 100);
  for (const auto& l : lines) {
    if (hasRawControl(l)) std::abort();
  }
  (void)truncated;
  return 0;
}
