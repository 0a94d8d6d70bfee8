// Resolving the style table: parsing each rule, then giving every token type what its parents
// set, so a style need only name the types its theme tells apart.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "highlighter/styles/style_table.h"
#include "orva/highlighter/style.h"

namespace orva::highlighter {

// Builds resolved styles; a friend of Style.
struct StyleBuilder {
  static Style Build(std::string_view name, std::span<const detail::StyleRule> rules);
};

namespace {

using T = TokenType;

// Accepts exactly seven characters starting with '#', so "#ff8000" gives 255, 128, 0; a word of
// another length or start yields nullopt, which lets parseAttrs try every word as a colour.
std::optional<Rgb> parseColour(std::string_view w) {
  if (w.size() != 7 || w[0] != '#') return std::nullopt;
  auto hex = [&](size_t i) {
    return static_cast<uint8_t>(std::strtoul(std::string(w.substr(i, 2)).c_str(), nullptr, 16));
  };
  return Rgb{hex(1), hex(3), hex(5)};
}

// Words are split at single spaces and applied left to right, so of "bold nobold" the last wins. A
// word that matches nothing, including the empty one between two spaces, changes nothing, and
// empty `attrs` leaves the entry with its defaults.
StyleEntry parseAttrs(std::string_view attrs) {
  StyleEntry e;
  size_t i = 0;
  while (i < attrs.size()) {
    size_t j = attrs.find(' ', i);
    if (j == std::string_view::npos) j = attrs.size();
    const std::string_view w = attrs.substr(i, j - i);
    if (w == "bold") e.bold = Tri::Yes;
    if (w == "nobold") e.bold = Tri::No;
    if (w == "italic") e.italic = Tri::Yes;
    if (w == "noitalic") e.italic = Tri::No;
    if (w == "underline") e.underline = Tri::Yes;
    if (w == "nounderline") e.underline = Tri::No;
    if (w == "noinherit") e.noInherit = true;
    if (auto c = parseColour(w)) e.foreground = c;
    // Steps over the space; after the last word j is attrs.size(), so i ends one past it and the
    // loop stops.
    i = j + 1;
  }
  return e;
}

// Fields the child leaves unset come from the parent.
StyleEntry inherit(StyleEntry child, const StyleEntry& parent) {
  // The flag cuts only this type off from its parent: types below it still inherit what it sets,
  // since the flag itself is not passed down.
  if (child.noInherit) return child;
  if (!child.foreground) child.foreground = parent.foreground;
  if (child.bold == Tri::Unset) child.bold = parent.bold;
  if (child.italic == Tri::Unset) child.italic = parent.italic;
  if (child.underline == Tri::Unset) child.underline = parent.underline;
  return child;
}

}  // namespace

// Each chain must end at Normal, the only type that is its own parent: the recursion in Build
// stops there, and a cycle would never end. Import, for example, goes to Preprocessor, Keyword,
// then Normal by the default case.
TokenType ParentType(TokenType t) {
  switch (t) {
    case T::Normal:
      return T::Normal;
    case T::ControlFlow:
    case T::DataType:
    case T::Preprocessor:
      return T::Keyword;
    case T::Import:
      return T::Preprocessor;
    case T::BuiltIn:
    case T::Attribute:
      return T::Function;
    case T::Extension:
      return T::BuiltIn;
    case T::Char:
    case T::SpecialChar:
    case T::VerbatimString:
    case T::SpecialString:
      return T::String;
    case T::BaseN:
    case T::Float:
    case T::Constant:
      return T::DecVal;
    case T::Documentation:
    case T::RegionMarker:
    case T::Information:
    case T::Warning:
    case T::Alert:
      return T::Comment;
    case T::Annotation:
    case T::CommentVar:
      return T::Documentation;
    default:
      return T::Normal;
  }
}

Style StyleBuilder::Build(std::string_view name, std::span<const detail::StyleRule> rules) {
  Style s;
  s.name_ = std::string(name);
  std::array<StyleEntry, kTokenTypeCount> own{};
  // A second rule for the same type replaces the first entirely; the two are not merged.
  for (const auto& r : rules) own[static_cast<size_t>(r.type)] = parseAttrs(r.attrs);
  // Parents are resolved before children: walk each type's chain from the root down.
  std::array<bool, kTokenTypeCount> done{};
  // Takes itself as `self` because a lambda cannot name itself. `done` makes each type resolve
  // once, so the order of the enum's values does not matter.
  auto resolve = [&](auto&& self, TokenType t) -> const StyleEntry& {
    const auto i = static_cast<size_t>(t);
    if (!done[i]) {
      const TokenType p = ParentType(t);
      s.entries_[i] = p == t ? own[i] : inherit(own[i], self(self, p));
      // No built-in style carries a background; make sure none ever reaches the output.
      s.entries_[i].background.reset();
      s.entries_[i].border.reset();
      done[i] = true;
    }
    return s.entries_[i];
  };
  for (int i = 0; i < kTokenTypeCount; ++i) resolve(resolve, static_cast<TokenType>(i));
  return s;
}

namespace {

struct Registry {
  std::map<std::string, Style, std::less<>> byName;
  Style fallback;
};

// Built on the first call, once even with several threads calling, and not changed afterwards, so
// the pointers and references handed out below stay valid while the program runs.
const Registry& registry() {
  static const Registry r = [] {
    Registry reg;
    for (const auto& def : detail::BuiltInStyles()) {
      // With a repeated name, emplace keeps the first style.
      reg.byName.emplace(std::string(def.name), StyleBuilder::Build(def.name, def.rules));
    }
    // Kept outside the map, so StyleNames does not list it on its own account.
    reg.fallback = StyleBuilder::Build("fallback", detail::FallbackRules());
    return reg;
  }();
  return r;
}

}  // namespace

// Matches the exact name, case included; null when there is none.
const Style* FindStyle(std::string_view name) {
  const auto& reg = registry();
  const auto it = reg.byName.find(name);
  return it == reg.byName.end() ? nullptr : &it->second;
}

const Style& FallbackStyle() { return registry().fallback; }

const Style& StyleOrFallback(std::string_view name) {
  const Style* s = FindStyle(name);
  return s != nullptr ? *s : FallbackStyle();
}

// The names come out sorted, in the map's order.
std::vector<std::string> StyleNames() {
  std::vector<std::string> names;
  for (const auto& [name, style] : registry().byName) names.push_back(name);
  return names;
}

}  // namespace orva::highlighter
