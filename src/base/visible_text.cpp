/*
 * Appends text with its control characters made visible: those below 0x20 other than tab, and DEL,
 * become control pictures (0x1B gives U+241B), while U+0080 to U+009F and malformed bytes become
 * U+FFFD.
 */
#include "orva/base/visible_text.h"

#include "orva/base/utf8.h"

namespace orva {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

void AppendVisible(std::string& out, std::string_view text, bool keepTabs) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t run = PrintableAsciiPrefix(text.substr(i));
    out.append(text.data() + i, run);
    i += run;
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      out.append(keepTabs ? "\t" : "    ");
      ++i;
    } else if (c < 0x20) {
      AppendUtf8(out, 0x2400 + c);
      ++i;
    } else if (c == 0x7F) {
      AppendUtf8(out, 0x2421);
      ++i;
    } else {
      char32_t cp = 0;
      const size_t len = Utf8Sequence(text.substr(i), cp);
      if (len == 0 || (cp >= 0x80 && cp <= 0x9F)) {
        AppendUtf8(out, kReplacement);
        // Malformed input advances one byte, so a truncated E2 82 gives two replacements.
        i += len == 0 ? 1 : len;
      } else {
        out.append(text.data() + i, len);
        i += len;
      }
    }
  }
}

}  // namespace orva
