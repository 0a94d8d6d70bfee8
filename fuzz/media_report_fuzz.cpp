// Feeds arbitrary bytes to the media builder as the probing tool's JSON report. A report that
// does not decode is an error result; one that does gives a table whose values, which come from
// the file's own tags and codec names, carry no raw control byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "preview/media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view report(reinterpret_cast<const char*>(data), size);
  using orva::preview::Kind;
  const Kind k = size % 2 ? Kind::Audio : Kind::Video;
  const auto res = orva::preview::detail::mediaFromReport(report, orva::preview::Result{}, k);
  if (res.Kind == Kind::Error) {
    if (!res.Err) std::abort();
    return 0;
  }
  if (res.Kind != k || res.Err || res.Lines.size() != res.Plain.size()) std::abort();
  for (const auto& l : res.Lines) {
    for (char ch : l) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7F) std::abort();
    }
  }
  return 0;
}
