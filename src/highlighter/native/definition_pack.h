// A checked view of a definition pack (definition_pack_format.h): the language definitions the
// native engine runs. The pack this program was built with is linked into it; Open
// checks a pack's header and the bounds of its tables, and each definition's own references are
// checked when the native engine first uses it (CheckDefinition), so a program that highlights one
// language reads only that language's part of the pack.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "highlighter/native/definition_pack_format.h"
#include "orva/base/expected.h"

namespace orva::highlighter::native {

class DefinitionPack {
 public:
  // A view of `bytes` (borrowed: they must outlive the view), which must start at an address
  // aligned for the tables. Fails when the header or a table's bounds are wrong.
  static Expected<DefinitionPack> Open(std::span<const uint8_t> bytes);

  // The pack built into this program from the lexing library it was built with, and its bytes.
  static const Expected<DefinitionPack>& Builtin();
  static std::span<const uint8_t> BuiltinBytes();

  std::span<const pack::Definition> Definitions() const { return definitions_; }
  std::span<const pack::Str> Patterns() const { return patterns_; }
  std::span<const pack::Context> Contexts() const { return contexts_; }
  std::span<const uint32_t> RuleRefs() const { return ruleRefs_; }
  std::span<const pack::Rule> Rules() const { return rules_; }
  std::span<const pack::Delimiters> Delimiters() const { return delimiters_; }
  std::span<const pack::KeywordList> KeywordLists() const { return keywordLists_; }
  std::span<const pack::Str> Keywords() const { return keywords_; }
  std::span<const pack::Regex> Regexes() const { return regexes_; }

  // A string of the pack; empty when it lies outside the unit pool.
  std::u16string_view Text(pack::Str s) const;
  // A string that a definition's check has found inside the pool.
  std::u16string_view CheckedText(pack::Str s) const {
    return std::u16string_view(units_.data() + s.offset, s.length);
  }
  bool ValidText(pack::Str s) const {
    return s.offset <= units_.size() && s.length <= units_.size() - s.offset;
  }

  // Whether every reference of that definition's contexts and rules lies inside the pack.
  bool CheckDefinition(uint32_t definition) const;

  // The character classes of a UTF-16 unit (pack::CharFlags), as Qt tells them.
  uint8_t CharFlagsOf(char16_t unit) const {
    return charPages_[size_t{charPageIndex_[unit >> 8]} * 256 + (unit & 0xFF)];
  }
  // The code point with its case folded, as Qt folds it for comparing without case.
  char32_t Fold(char32_t cp) const;

 private:
  std::span<const char16_t> units_;
  std::span<const pack::Definition> definitions_;
  std::span<const pack::Str> patterns_;
  std::span<const pack::Context> contexts_;
  std::span<const uint32_t> ruleRefs_;
  std::span<const pack::Rule> rules_;
  std::span<const pack::Delimiters> delimiters_;
  std::span<const pack::KeywordList> keywordLists_;
  std::span<const pack::Str> keywords_;
  std::span<const pack::Regex> regexes_;
  std::span<const uint16_t> charPageIndex_;
  std::span<const uint8_t> charPages_;
  std::span<const pack::CaseFold> caseFolds_;
};

}  // namespace orva::highlighter::native
