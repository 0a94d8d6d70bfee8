// Turns arbitrary bytes into a small picture and encodes it as sixel, iTerm2 and character
// cells. Whatever the pixels, each encoding is one well-formed sequence of its protocol, and the
// character cells hold printable characters and SGR colour sequences only, with exactly the rows
// asked for: nothing the terminal would take as another command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orva/inlay/encoder.h"

namespace {

// Whether `s` holds printable text, UTF-8 and SGR sequences only; counts the row marks.
bool cellsOnly(std::string_view s, int& rows) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      ++rows;
      continue;
    }
    if (c == 0x1b) {
      if (i + 1 >= s.size() || s[i + 1] != '[') return false;
      size_t end = i + 2;
      while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == ';')) ++end;
      if (end == s.size() || s[end] != 'm') return false;
      i = end;
      continue;
    }
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int w = 1 + data[0] % 48;
  const int h = 1 + data[1] % 48;
  const int cols = 1 + data[2] % 12;
  const int rows = 1 + data[3] % 6;
  orva::picture::Picture pic{w, h, std::vector<uint8_t>(size_t(4) * size_t(w) * size_t(h))};
  for (size_t i = 0; i < pic.Pixels.size(); ++i) {
    pic.Pixels[i] = size > 4 ? data[4 + i % (size - 4)] : 0;
  }
  // Premultiplied: no channel above its alpha.
  for (size_t p = 0; p + 3 < pic.Pixels.size(); p += 4) {
    for (size_t c = 0; c < 3; ++c) {
      if (pic.Pixels[p + c] > pic.Pixels[p + 3]) pic.Pixels[p + c] = pic.Pixels[p + 3];
    }
  }

  auto six = orva::inlay::sixelImage(pic);
  if (!six.ok() || !six->starts_with("\x1bP") || !six->ends_with("\x1b\\")) std::abort();
  if (six->find('\x1b', 1) != six->size() - 2) std::abort();  // no sequence inside

  auto it2 = orva::inlay::iterm2Image(pic, cols, rows);
  if (!it2.ok() || !it2->starts_with("\x1b]1337;File=inline=1;") || !it2->ends_with("\a")) {
    std::abort();
  }
  for (size_t i = 1; i + 1 < it2->size(); ++i) {
    const auto c = static_cast<unsigned char>((*it2)[i]);
    if (c < 0x20 || c == 0x7f) std::abort();
  }

  for (auto colors : {orva::inlay::Colors::TrueColor, orva::inlay::Colors::Indexed256,
                      orva::inlay::Colors::Cube216}) {
    auto cells =
        orva::inlay::symbolsImage(pic, cols, rows, colors, [](int) { return std::string("\n"); });
    int marks = 0;
    if (!cells.ok() || !cellsOnly(*cells, marks) || marks != rows - 1) std::abort();
  }
  return 0;
}
