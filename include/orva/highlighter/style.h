// Named colour styles: for each token type the colour and attributes a theme gives it.
//
// The styles are fixed tables, resolved once on first use and read-only afterwards, so they may
// be read from any thread. No style sets a background colour: previews draw on the pane's own
// background, whatever the terminal's theme is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orva/highlighter/token.h"

namespace orva::highlighter {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Three-valued attribute: left to the parent type, switched on, or switched off.
enum class Tri : uint8_t { Unset, Yes, No };

// What a style says about one token type. After resolution a type's entry holds everything it
// inherited from its parent types, unless it was marked `noInherit`.
struct StyleEntry {
  std::optional<Rgb> foreground;
  std::optional<Rgb> background;  // never set by the built-in styles
  std::optional<Rgb> border;      // never set by the built-in styles
  Tri bold = Tri::Unset;
  Tri italic = Tri::Unset;
  Tri underline = Tri::Unset;
  bool noInherit = false;
};

class Style {
 public:
  const std::string& Name() const { return name_; }
  // The resolved entry of a type.
  const StyleEntry& Entry(TokenType t) const { return entries_[static_cast<size_t>(t)]; }

 private:
  friend struct StyleBuilder;
  std::string name_;
  std::array<StyleEntry, kTokenTypeCount> entries_{};
};

// The type whose entry `t` inherits unset fields from; Normal inherits from nothing (returns
// itself). Keyword → ControlFlow, String → Char, DecVal → Float, Comment → Alert, and so on.
TokenType ParentType(TokenType t);

// The style with this exact name, or null. The pointer is borrowed from a table that lives as
// long as the process.
const Style* FindStyle(std::string_view name);

// The style used for names that FindStyle does not know: attributes only (bold keywords, italic
// comments), no colours, so it reads on any background.
const Style& FallbackStyle();

// FindStyle, or the fallback style.
const Style& StyleOrFallback(std::string_view name);

// The names of the built-in styles, sorted.
std::vector<std::string> StyleNames();

}  // namespace orva::highlighter
