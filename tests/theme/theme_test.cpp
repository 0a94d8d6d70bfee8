#include "orva/theme/theme.h"

#include <gtest/gtest.h>

#include <set>

#include "orva/highlighter/style.h"

namespace orva::theme {
namespace {

TEST(HighlightStyle, MapsThemeNamesWhateverTheirCaseAndBlanks) {
  // Unknown names, the empty one included, give catppuccin-mocha. The row "nord-" shows that a
  // name must match whole, not by its beginning.
  const struct {
    const char* theme;
    const char* style;
  } cases[] = {
      {"nord", "nord"},
      {"  Tokyo-Night\t", "tokyonight-night"},
      {"DRACULA", "dracula"},
      {"nord\u00A0", "nord"},  // a trailing no-break space
      {"\u3000Tokyo-Night", "tokyonight-night"},
      {"everforest", "evergarden"},
      {"vesper", "monokai"},
      {"catppuccin-lavender", "catppuccin-mocha"},
      {"kanagawa-paper", "tokyonight-moon"},
      {"", "catppuccin-mocha"},
      {"solarized-light", "catppuccin-mocha"},
      {"auto", "catppuccin-mocha"},
      {"nord-", "catppuccin-mocha"},
  };
  for (const auto& c : cases) EXPECT_EQ(HighlightStyle(c.theme), c.style) << '"' << c.theme << '"';
}

TEST(Names, ListsTheBuiltInThemesInOrder) {
  const auto names = Names();
  ASSERT_EQ(names.size(), 19u);
  EXPECT_EQ(names.front(), "catppuccin-mocha");
  EXPECT_EQ(names.back(), "vesper");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 19u) << "duplicate names";
}

TEST(Names, EveryThemeHasItsOwnRowAndAStyleTheHighlighterKnows) {
  for (const auto& name : Names()) {
    const std::string style = HighlightStyle(name);
    // Only the default theme (and catppuccin-lavender, which shares its style) may land on the
    // default style; any other theme doing so would mean its row is missing.
    if (style == "catppuccin-mocha") {
      EXPECT_TRUE(name == "catppuccin-mocha" || name == "catppuccin-lavender") << name;
    }
    EXPECT_NE(highlighter::FindStyle(style), nullptr) << name << " -> " << style;
  }
}

// Asks again after changing the returned list: the edit must reach neither a later call nor the
// lookup, where "changed" is still unknown.
TEST(Names, ReturnsACopyTheCallerMayChange) {
  auto names = Names();
  names[0] = "changed";
  names.pop_back();
  EXPECT_EQ(Names().front(), "catppuccin-mocha");
  EXPECT_EQ(Names().size(), 19u);
  EXPECT_EQ(HighlightStyle("catppuccin-mocha"), "catppuccin-mocha");
  EXPECT_EQ(HighlightStyle("changed"), "catppuccin-mocha");
}

// The light themes stand beside the built-in table without changing it: the library's own
// entry points keep their names and their fallback.
TEST(LightThemes, AreTheirOwnStylesAndLeaveTheTableAsItIs) {
  const auto light = LightNames();
  ASSERT_EQ(light.size(), 5u);
  EXPECT_EQ(light.front(), DefaultLightTheme);
  for (const auto& name : light) {
    EXPECT_EQ(LightStyle(name), name);
    EXPECT_EQ(HighlightStyle(name), "catppuccin-mocha") << name;
    for (const auto& dark : Names()) EXPECT_NE(dark, name);
  }
  EXPECT_EQ(LightStyle("  Solarized-LIGHT "), "solarized-light");
  EXPECT_EQ(LightStyle("nord"), "");
  EXPECT_EQ(LightStyle("auto"), "");
  EXPECT_EQ(LightStyle(""), "");
}

}  // namespace
}  // namespace orva::theme
