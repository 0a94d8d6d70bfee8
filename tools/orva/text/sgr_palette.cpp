/*
 * Rewrites the direct-colour parameters of SGR sequences as 256-colour ones. toPalette256 finds
 * the sequences and copies the text around them, rewriteParams edits the parameters of each, and
 * nearestPalette256 picks the index by squared RGB distance. No state is kept between calls.
 */
#include "sgr_palette.h"

#include <charconv>
#include <vector>

namespace orva::cli {
namespace {

constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// The thresholds are the midpoints between neighbouring kCubeLevels, so the closest level wins:
// 114 gives 1 (95), 115 gives 2 (135). The even steps of 40 begin only at 95, hence the two
// separate cases.
int cubeIndex(int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; }

int distance(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

// The parameters of one SGR sequence ("38;2;1;2;3") rewritten.
std::string rewriteParams(std::string_view params) {
  std::vector<std::string_view> p;
  for (size_t at; (at = params.find(';')) != std::string_view::npos; params.remove_prefix(at + 1)) {
    p.push_back(params.substr(0, at));
  }
  p.push_back(params);
  const auto number = [](std::string_view s, int& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty() && out >= 0 && out <= 255;
  };
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!out.empty()) out += ';';
    int r = 0, g = 0, b = 0;
    // All five parameters must be present and each channel a whole number from 0 to 255, or the
    // parameter is copied as it is. "1;38;2;255;0;0" becomes "1;38;5;196".
    if ((p[i] == "38" || p[i] == "48") && i + 4 < p.size() && p[i + 1] == "2" &&
        number(p[i + 2], r) && number(p[i + 3], g) && number(p[i + 4], b)) {
      out.append(p[i]);
      out +=
          ";5;" + std::to_string(nearestPalette256(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                                   static_cast<uint8_t>(b)));
      i += 4;
      continue;
    }
    out.append(p[i]);
  }
  return out;
}

}  // namespace

int nearestPalette256(uint8_t r, uint8_t g, uint8_t b) {
  const int ri = cubeIndex(r), gi = cubeIndex(g), bi = cubeIndex(b);
  const int cube = 16 + 36 * ri + 6 * gi + bi;
  const int cubeDist = distance(r, g, b, kCubeLevels[ri], kCubeLevels[gi], kCubeLevels[bi]);
  const int average = (r + g + b) / 3;
  const int greyStep = average > 238 ? 23 : (average - 3) / 10;
  const int greyIndex = greyStep < 0 ? 0 : greyStep;
  const int grey = 8 + 10 * greyIndex;
  const int greyDist = distance(r, g, b, grey, grey, grey);
  // A tie goes to the cube. For 128,128,128 the cube offers 135 at distance 147 and the grey ramp
  // 128 at distance 0, so the answer is 232 + 12 = 244.
  return greyDist < cubeDist ? 232 + greyIndex : cube;
}

std::string toPalette256(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  size_t i = 0;
  while (i < line.size()) {
    const size_t esc = line.find("\x1b[", i);
    if (esc == std::string_view::npos) break;
    size_t end = esc + 2;
    while (end < line.size() && ((line[end] >= '0' && line[end] <= '9') || line[end] == ';')) {
      ++end;
    }
    out.append(line.substr(i, esc - i));
    if (end < line.size() && line[end] == 'm') {
      out += "\x1b[" + rewriteParams(line.substr(esc + 2, end - esc - 2)) + "m";
      i = end + 1;
    } else {
      // Not an SGR sequence: only the ESC and "[" are copied, and the search resumes right after
      // them.
      out.append(line.substr(esc, 2));
      i = esc + 2;
    }
  }
  out.append(line.substr(i));
  return out;
}

}  // namespace orva::cli
