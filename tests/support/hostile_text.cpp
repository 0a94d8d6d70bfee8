#include "support/hostile_text.h"

namespace orva::testing {

namespace {

constexpr size_t kSize = 65536;

std::string repeat(const std::string& unit) {
  std::string s;
  s.reserve(kSize);
  while (s.size() + unit.size() <= kSize) s += unit;
  s.append(unit, 0, kSize - s.size());
  return s;
}

}  // namespace

const std::vector<HostileText>& HostileTexts() {
  static const std::vector<HostileText> table = {
      {"tabs.properties", repeat("\t")},
      {"pairs.properties", repeat(" \t")},
      {"letters.properties", repeat("a")},
      {"percent.rb", repeat("%")},
      // No lexer by name, so the text is searched for a vim modeline: a marker every few bytes.
      {"modelines", repeat(" vi:")},
      // Many lines just below any cap on the line length: the whole text's time is what counts.
      {"lines.properties", repeat(std::string(1000, '\t') + "\n")},
      // A pattern of the definition backtracks without end on these: seconds for each line to a
      // search that is not bounded.
      {"dollars.fc", repeat(std::string(1000, '$') + "\n")},
  };
  return table;
}

}  // namespace orva::testing
