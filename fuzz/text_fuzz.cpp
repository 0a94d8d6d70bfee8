// Feeds arbitrary bytes to the text path: the binary check and line splitting. Lines must
// never carry a raw control byte, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "preview/build.h"
#include "preview/text.h"
#include "text_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orva::preview::detail::isBinary(text);
  auto [lines, truncated] = orva::preview::detail::textLines(text, 100);
  for (const auto& l : lines) {
    if (orva::fuzz::hasRawControl(l, {})) std::abort();
  }
  (void)truncated;
  return 0;
}
