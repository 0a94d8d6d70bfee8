/*
 * Tells binary heads from text by stepping over ASCII runs and whole UTF-8 sequences and counting
 * the bytes that fit neither.
 */
#include "orva/base/utf8.h"
#include "preview/build.h"

namespace orva::preview::detail {
namespace {

constexpr int kStrayBytesAllowed = 8;

}  // namespace

bool isBinary(std::string_view b) {
  if (b.find('\0') != std::string_view::npos) return true;
  if (b.size() > 4) b.remove_suffix(4);
  int stray = 0;
  size_t i = 0;
  while (i < b.size()) {
    i += AsciiPrefix(b.substr(i));
    if (i == b.size()) break;
    const size_t n = Utf8Sequence(b.substr(i));
    if (n == 0) {
      if (++stray > kStrayBytesAllowed) return true;
      // Advancing one byte lets a valid sequence right after a stray byte still count.
      ++i;
    } else {
      i += n;
    }
  }
  return false;
}

}  // namespace orva::preview::detail
