// Feeds arbitrary bytes to the command's terminal filters. Whatever goes in, what comes out may
// hold no control byte but tabs and, from the colour-keeping filter, well-formed SGR sequences;
// it is valid UTF-8; and filtering it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orva/base/utf8.h"
#include "text/output.h"

namespace {

// Whether `s` is valid UTF-8 with no control character other than tab, allowing ESC only as the
// start of an SGR sequence when `sgr` is set.
bool safe(std::string_view s, bool sgr) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B) {
      if (!sgr || i + 1 >= s.size() || s[i + 1] != '[') return false;
      size_t end = i + 2;
      while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == ';')) ++end;
      if (end == s.size() || s[end] != 'm') return false;
      i = end + 1;
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    char32_t cp = 0;
    const size_t n = orva::Utf8Sequence(s.substr(i), cp);
    if (n == 0 || (cp >= 0x80 && cp <= 0x9F)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string kept = orva::cli::printableKeepingSgr(in);
  if (!safe(kept, true) || orva::cli::printableKeepingSgr(kept) != kept) std::abort();
  const std::string shown = orva::cli::printable(in);
  if (!safe(shown, false) || orva::cli::printable(shown) != shown) std::abort();
  return 0;
}
