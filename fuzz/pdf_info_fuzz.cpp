// Feeds arbitrary bytes to the reading of the PDF information tool's report: the page count is
// a piece of one "Pages:" line, trimmed, whatever else the report holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "preview/pdf_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view info(reinterpret_cast<const char*>(data), size);
  const std::string pages = orva::preview::detail::pageCount(info);
  if (pages.empty()) return 0;
  if (pages.find('\n') != std::string::npos) std::abort();
  constexpr std::string_view space = " \t\n\v\f\r";
  if (space.find(pages.front()) != std::string_view::npos ||
      space.find(pages.back()) != std::string_view::npos) {
    std::abort();
  }
  if (info.find("Pages:") == std::string_view::npos || info.find(pages) == std::string_view::npos) {
    std::abort();
  }
  return 0;
}
