// The built-in styles as written: per style, the entries it sets, in a compact text form that is
// parsed once when the styles are first used.
#pragma once

#include <span>
#include <string_view>

#include "orva/highlighter/token.h"

namespace orva::highlighter::detail {

// One entry: the token type and a space-separated list of "#rrggbb", "bold", "italic",
// "underline", their negations "nobold", "noitalic", "nounderline", and "noinherit".
struct StyleRule {
  TokenType type;
  std::string_view attrs;
};

struct StyleDef {
  std::string_view name;
  std::span<const StyleRule> rules;
};

std::span<const StyleDef> BuiltInStyles();

// The fallback style's rules (attributes only).
std::span<const StyleRule> FallbackRules();

}  // namespace orva::highlighter::detail
