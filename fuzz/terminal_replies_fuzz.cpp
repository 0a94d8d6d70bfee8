// Feeds arbitrary bytes as a terminal's replies to the query. Whatever comes, the parser takes
// at most its byte budget, answers the same whether the bytes come at once or in pieces, and
// keeps only printable text of bounded length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orva/inlay/terminal_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the size of the pieces the rest arrives in.
  const size_t piece = 1 + data[0] % 17;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

  orva::inlay::replyParser whole;
  whole.feed(in);
  orva::inlay::replyParser pieces;
  for (size_t i = 0; i < in.size() && !pieces.done(); i += piece) pieces.feed(in.substr(i, piece));

  const auto& a = whole.replies();
  const auto& b = pieces.replies();
  if (a.Answered != b.Answered || a.Sixel != b.Sixel || a.KittyGraphics != b.KittyGraphics ||
      a.Version != b.Version || a.CellW != b.CellW || a.CellH != b.CellH || a.SixelW != b.SixelW ||
      a.WindowH != b.WindowH || a.Background != b.Background) {
    std::abort();  // the answer depends on how the bytes were cut
  }
  if (a.Version.size() > 64) std::abort();
  for (char c : a.Version) {
    if (c < 0x20 || c == 0x7f) std::abort();
  }
  if (in.size() >= orva::inlay::replyParser::maxReplyBytes && !whole.done()) std::abort();
  if (a.CellW < 0 || a.CellH < 0 || a.SixelW < 0 || a.WindowW < 0) std::abort();
  return 0;
}
