/*
 * Looks up the highlight style for a theme name and hands out the built-in names as a fresh
 * vector.
 */
#include "orva/theme/theme.h"

#include <algorithm>

#include "orva/base/text_case.h"
#include "theme/theme_tables.h"

namespace orva::theme {

namespace detail {

// The entry count must match kThemeCount: a shorter list would leave empty names at the end.
const std::array<std::string_view, kThemeCount> builtInThemes{
    "catppuccin-mocha",
    "catppuccin-macchiato",
    "catppuccin-lavender",
    "tokyo-night",
    "gruvbox-dark",
    "nord",
    "one-dark",
    "everforest",
    "github-dark",
    "ayu-dark",
    "breeze",
    "cyberpunk",
    "dracula",
    "eldritch",
    "kanagawa",
    "kanagawa-paper",
    "rose-pine",
    "solarized-dark",
    "vesper",
};

}  // namespace detail

std::string HighlightStyle(std::string_view theme) {
  const std::string key = Lower(TrimSpace(theme));
  for (const auto& [name, style] : detail::highlightStyles) {
    if (name == key) return std::string(style);
  }
  // An unknown or empty name gets the first row's style, "catppuccin-mocha", so that row must stay
  // first.
  return std::string(detail::highlightStyles.front().second);
}

std::vector<std::string> Names() {
  return {detail::builtInThemes.begin(), detail::builtInThemes.end()};
}

}  // namespace orva::theme
