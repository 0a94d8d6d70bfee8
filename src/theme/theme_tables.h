// The constant tables behind theme.h, shared by its two sources.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace orva::theme::detail {

inline constexpr size_t kThemeCount = 19;

// builtInThemes: the interface theme names, the default first.
extern const std::array<std::string_view, kThemeCount> builtInThemes;

// highlightStyles: theme name (lower case) to highlight style name, one row per built-in theme
// in the same order.
extern const std::array<std::pair<std::string_view, std::string_view>, kThemeCount> highlightStyles;

inline constexpr size_t kLightThemeCount = 5;

// lightThemes: the light themes beside the built-in ones, the default light one first.
extern const std::array<std::string_view, kLightThemeCount> lightThemes;

}  // namespace orva::theme::detail
