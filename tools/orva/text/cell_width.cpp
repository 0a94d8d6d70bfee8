#include "cell_width.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "orva/base/utf8.h"
#include "output.h"

namespace orva::cli {
namespace {

struct Range {
  char32_t lo, hi;
};

// Characters that join the one before: combining marks, zero-width spaces and joiners, variation
// selectors. Not every zero-width character of Unicode, but the ones text really carries.
constexpr Range kZero[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC},   {0x06DF, 0x06E4},   {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711},
    {0x0730, 0x074A},   {0x0900, 0x0902},   {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948},
    {0x094D, 0x094D},   {0x0951, 0x0957},   {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064},
    {0x20D0, 0x20FF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF},
    {0xE0001, 0xE007F}, {0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth characters and the emoji that terminals draw two cells wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F3FA},
    {0x1F400, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D},
    {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC},
    {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

template <size_t N>
bool inRanges(const Range (&table)[N], char32_t cp) {
  const auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                                   [](char32_t c, const Range& r) { return c < r.lo; });
  return it != std::begin(table) && cp <= std::prev(it)->hi;
}

constexpr int kTabStop = 8;

}  // namespace

int cellWidth(char32_t cp) {
  if (cp < 0x300) return 1;
  if (inRanges(kZero, cp)) return 0;
  if (cp >= 0x1100 && inRanges(kWide, cp)) return 2;
  return 1;
}

namespace {

constexpr std::string_view kReplacement = "\uFFFD";
constexpr std::string_view kReset = "\x1b[0m";

// What happens at the right edge when a wide character does not fit in the cell that is left.
enum class Edge {
  Blank,  // a blank fills the cell, so the row ends where it was asked to (panes, clipped lines)
  Stop,   // the row ends short and the character starts the next one (wrapping)
};

// Appends to `out` (when present) the longest front part of `line` that fits `width` cells and
// answers the cells it takes; `took` is set to the bytes of `line` consumed and `colored` when a
// colour sequence was copied. Colour sequences take no cell and are copied; a tab goes to the
// next multiple of eight, as spaces; every other control byte (a stray ESC, CR, BEL, DEL, a C1
// control) and every byte that is not UTF-8 is drawn as U+FFFD, so nothing but colour reaches
// the terminal whatever the text holds.
int walk(std::string_view line, int width, Edge edge, std::string* out, size_t& took,
         bool& colored) {
  int used = 0;
  size_t i = 0;
  while (i < line.size()) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == 0x1b) {
      if (const size_t n = sgrLength(line.substr(i))) {
        if (out) out->append(line.substr(i, n));
        colored = true;
        i += n;
        continue;
      }
    }
    if (c == '\t') {
      const int to = std::min(width, (used / kTabStop + 1) * kTabStop);
      if (out) out->append(static_cast<size_t>(std::max(0, to - used)), ' ');
      used = std::max(used, to);
      ++i;
      if (used >= width) break;
      continue;
    }
    char32_t cp = c;
    size_t len = c < 0x80 ? 1 : Utf8Sequence(line.substr(i), cp);
    std::string_view shown = line.substr(i, len);
    int w = 1;
    if (len == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      shown = kReplacement;
      len = std::max<size_t>(len, 1);
    } else {
      w = cellWidth(cp);
    }
    if (used + w > width) {
      if (edge == Edge::Blank && used < width) {
        if (out) out->append(static_cast<size_t>(width - used), ' ');
        used = width;
      }
      break;
    }
    if (out) out->append(shown);
    used += w;
    i += len;
  }
  took = i;
  return used;
}

// The length of the character at the front of `s` (at least one byte).
size_t firstCharacter(std::string_view s) {
  char32_t cp = 0;
  const size_t len = static_cast<unsigned char>(s[0]) < 0x80 ? 1 : Utf8Sequence(s, cp);
  return len == 0 ? 1 : len;
}

}  // namespace

std::string clipToCells(std::string_view line, int width) {
  std::string out;
  if (width <= 0) return out;
  out.reserve(std::min(line.size(), static_cast<size_t>(width) * 4) + 16);
  bool colored = false;
  size_t took = 0;
  walk(line, width, Edge::Blank, &out, took, colored);
  if (colored) out.append(kReset);
  return out;
}

std::string fitToCells(std::string_view line, int width) {
  std::string out;
  if (width <= 0) return out;
  out.reserve(std::min(line.size(), static_cast<size_t>(width) * 4) + 16);
  bool colored = false;
  size_t took = 0;
  const int used = walk(line, width, Edge::Blank, &out, took, colored);
  // The reset comes before the padding, so that no colour runs into it or past the pane.
  if (colored) out.append(kReset);
  out.append(static_cast<size_t>(width - used), ' ');
  return out;
}

int cellsOf(std::string_view text) {
  bool colored = false;
  size_t took = 0;
  return walk(text, std::numeric_limits<int>::max(), Edge::Stop, nullptr, took, colored);
}

std::vector<std::string> wrapToCells(std::string_view line, int width, int maxRows) {
  std::vector<std::string> rows;
  while (!line.empty() && static_cast<int>(rows.size()) < maxRows) {
    std::string row;
    bool colored = false;
    size_t took = 0;
    walk(line, std::max(width, 1), Edge::Stop, &row, took, colored);
    if (took == 0) {
      // A character wider than the whole pane: it goes alone on its row rather than nowhere
      // (only a wide character can be wider than a pane of one cell, and it is printable).
      took = firstCharacter(line);
      row.assign(line.substr(0, took));
    }
    rows.push_back(std::move(row));
    line.remove_prefix(took);
  }
  return rows;
}

}  // namespace orva::cli
