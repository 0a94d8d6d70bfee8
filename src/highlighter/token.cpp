/*
 * Gives token types printable names from a fixed table indexed by the enum's numeric value.
 */
#include "orva/highlighter/token.h"

#include <array>

namespace orva::highlighter {

std::string_view TokenTypeName(TokenType t) {
  // The order must follow the enumerators' values: a type inserted in the enum needs its name at
  // the same position, or later types get wrong names.
  static constexpr std::array<std::string_view, kTokenTypeCount> kNames{
      "Normal",     "Keyword",        "Function",      "Variable",  "ControlFlow",   "Operator",
      "BuiltIn",    "Extension",      "Preprocessor",  "Attribute", "Char",          "SpecialChar",
      "String",     "VerbatimString", "SpecialString", "Import",    "DataType",      "DecVal",
      "BaseN",      "Float",          "Constant",      "Comment",   "Documentation", "Annotation",
      "CommentVar", "RegionMarker",   "Information",   "Warning",   "Alert",         "Error",
      "Others"};
  const auto i = static_cast<size_t>(t);
  return i < kNames.size() ? kNames[i] : std::string_view("?");
}

}  // namespace orva::highlighter
