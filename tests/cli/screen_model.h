// A small model of a terminal screen for tests: enough of a terminal to replay what a full-screen
// program writes (cursor placement, text in display cells, the private modes it sets, graphics
// escape blocks) and then ask what stands where. Anything it does not know is recorded, so a
// test can insist that nothing unexpected reached the terminal.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orva/base/utf8.h"
#include "text/cell_width.h"

namespace orva::cli::testing {

class ScreenModel {
 public:
  ScreenModel(int cols, int rows) { Resize(cols, rows); }

  void Resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    cells_.assign(static_cast<size_t>(rows),
                  std::vector<std::string>(static_cast<size_t>(cols), " "));
    x_ = std::min(x_, cols_ - 1);
    y_ = std::min(y_, rows_ - 1);
  }

  // Bytes as the program wrote them; a sequence cut at the end is kept for the next call.
  void Feed(std::string_view bytes) {
    pending_.append(bytes);
    size_t i = 0;
    while (i < pending_.size()) {
      const size_t used = step(std::string_view(pending_).substr(i));
      if (used == 0) break;  // an unfinished sequence
      i += used;
    }
    pending_.erase(0, i);
  }

  // The text of row `y`, wide characters once, trailing blanks kept.
  std::string Row(int y) const {
    std::string s;
    for (const std::string& c : cells_[static_cast<size_t>(y)]) s += c;
    return s;
  }
  std::string Text() const {
    std::string s;
    for (int y = 0; y < rows_; ++y) s += Row(y) + "\n";
    return s;
  }
  // The character in the cell, or "" for the right half of a wide character.
  const std::string& Cell(int x, int y) const {
    return cells_[static_cast<size_t>(y)][static_cast<size_t>(x)];
  }

  bool AltScreen = false;
  bool CursorVisible = true;
  bool Wrap = true;
  int LeftAltScreen = 0;              // times the alternate screen was left
  int WritesPastEdge = 0;             // characters that did not fit in their row
  std::vector<std::string> Graphics;  // the payload of every APC (kitty graphics) block
  std::vector<std::string> Unknown;   // sequences the model does not know
  bool MouseReports = false;          // mouse buttons are reported (mode 1000)
  std::vector<std::string> Osc;       // operating system commands (ended by ST), without ESC ]
  // Questions to the terminal (device attributes, version, sizes, background): they draw
  // nothing; this model does not answer them.
  std::vector<std::string> Queries;

 private:
  // Takes one character or sequence from the front of `s`; 0 when it is unfinished.
  size_t step(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == 0x1b) return escape(s);
    if (c == '\r') {
      x_ = 0;
      return 1;
    }
    if (c == '\n') {
      y_ = std::min(y_ + 1, rows_ - 1);
      return 1;
    }
    if (c == '\b') {
      x_ = std::max(0, x_ - 1);
      return 1;
    }
    if (c < 0x20 || c == 0x7f) {
      Unknown.push_back(std::string(1, static_cast<char>(c)));
      return 1;
    }
    char32_t cp = c;
    size_t len = 1;
    if (c >= 0x80) {
      len = Utf8Sequence(s, cp);
      if (len == 0) {
        if (s.size() < 4) return 0;  // maybe cut short
        Unknown.push_back("bad UTF-8");
        return 1;
      }
    }
    put(std::string(s.substr(0, len)), cellWidth(cp));
    return len;
  }

  void put(std::string ch, int w) {
    if (w == 0) {
      if (x_ > 0) cells_[static_cast<size_t>(y_)][static_cast<size_t>(x_ - 1)] += ch;
      return;
    }
    if (x_ + w > cols_) {
      ++WritesPastEdge;
      if (!Wrap) return;
      x_ = 0;
      y_ = std::min(y_ + 1, rows_ - 1);
    }
    auto& row = cells_[static_cast<size_t>(y_)];
    row[static_cast<size_t>(x_)] = std::move(ch);
    if (w == 2) row[static_cast<size_t>(x_ + 1)] = "";
    x_ += w;
  }

  size_t escape(std::string_view s) {
    if (s.size() < 2) return 0;
    switch (s[1]) {
      case '[':
        return csi(s);
      case '_':
      case 'P':
      case ']': {
        // APC, DCS, OSC: up to ST (ESC \) or, for OSC, BEL.
        for (size_t i = 2; i + 1 < s.size(); ++i) {
          if (s[i] == 0x1b && s[i + 1] == '\\') {
            if (s[1] == '_') Graphics.emplace_back(s.substr(2, i - 2));
            if (s[1] == ']' && s.substr(2, i - 2) == "11;?") {
              Queries.emplace_back(s.substr(0, i + 2));
            } else if (s[1] == ']') {
              Osc.emplace_back(s.substr(2, i - 2));
            } else if (s[1] == 'P') {
              Unknown.emplace_back(s.substr(0, std::min<size_t>(i, 16)));
            }
            return i + 2;
          }
        }
        return 0;
      }
      case '7':
        saved_ = {x_, y_};
        return 2;
      case '8':
        x_ = saved_[0];
        y_ = saved_[1];
        return 2;
      default:
        Unknown.emplace_back(s.substr(0, 2));
        return 2;
    }
  }

  size_t csi(std::string_view s) {
    size_t i = 2;
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
           static_cast<unsigned char>(s[i]) <= 0x3f) {
      ++i;
    }
    if (i >= s.size()) return 0;
    const std::string params(s.substr(2, i - 2));
    const char final = s[i];
    const auto num = [&](size_t k, int dflt) {
      std::vector<int> v;
      size_t start = 0;
      std::string p = params;
      while (true) {
        const size_t semi = p.find(';', start);
        const std::string part = p.substr(start, semi == std::string::npos ? semi : semi - start);
        v.push_back(part.empty() ? dflt : std::atoi(part.c_str()));
        if (semi == std::string::npos) break;
        start = semi + 1;
      }
      return k < v.size() ? v[k] : dflt;
    };
    if (!params.empty() && params[0] == '?' && (final == 'h' || final == 'l')) {
      const bool on = final == 'h';
      for (const std::string_view mode : {"1049", "25", "7", "2026", "1000", "1006"}) {
        if (params.substr(1) != mode) continue;
        if (mode == "1049") {
          if (AltScreen && !on) ++LeftAltScreen;
          AltScreen = on;
        } else if (mode == "25") {
          CursorVisible = on;
        } else if (mode == "7") {
          Wrap = on;
        } else if (mode == "1000") {
          MouseReports = on;
        }
        return i + 1;
      }
      Unknown.emplace_back(s.substr(0, i + 1));
      return i + 1;
    }
    if ((final == 'c' && params.empty()) || (final == 'q' && params == ">0") ||
        (final == 'S' && params == "?2;1;0") ||
        (final == 't' && (params == "16" || params == "14"))) {
      Queries.emplace_back(s.substr(0, i + 1));
      return i + 1;
    }
    switch (final) {
      case 'H':
        y_ = std::clamp(num(0, 1) - 1, 0, rows_ - 1);
        x_ = std::clamp(num(1, 1) - 1, 0, cols_ - 1);
        break;
      case 'm':
        break;
      case 's':
        saved_ = {x_, y_};
        break;
      case 'u':
        x_ = saved_[0];
        y_ = saved_[1];
        break;
      case 'A':
        y_ = std::max(0, y_ - num(0, 1));
        break;
      case 'B':
        y_ = std::min(rows_ - 1, y_ + num(0, 1));
        break;
      case 'C':
        x_ = std::min(cols_ - 1, x_ + num(0, 1));
        break;
      case 'D':
        x_ = std::max(0, x_ - num(0, 1));
        break;
      default:
        Unknown.emplace_back(s.substr(0, i + 1));
    }
    return i + 1;
  }

  int cols_ = 0, rows_ = 0, x_ = 0, y_ = 0;
  std::array<int, 2> saved_{0, 0};
  std::vector<std::vector<std::string>> cells_;
  std::string pending_;
};

}  // namespace orva::cli::testing
