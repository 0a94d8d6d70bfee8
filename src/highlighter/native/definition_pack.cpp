/*
 * Turns a block of bytes into typed spans over its tables without copying them, and refuses a
 * block whose layout does not hold together. Open runs first and settles the alignment, the
 * header, the table bounds, the character tables and the ranges of each definition.
 * CheckDefinition builds on that and follows one definition through its contexts and rules into
 * the tables they index. After it has returned true those references can be used as indexes
 * directly, while Text tests its range on each call. The spans point into the caller's bytes, so
 * the view owns none of that memory.
 */
#include "highlighter/native/definition_pack.h"

#include <algorithm>
#include <cstring>
#include <string>

// The pack this build wrote, included byte for byte by definition_pack_data.S.
extern "C" const uint8_t orva_definition_pack_begin[];
extern "C" const uint8_t orva_definition_pack_end[];

namespace orva::highlighter::native {

namespace {

Error packError(const std::string& what) {
  return Error::New("highlighter: definition pack: " + what);
}

// The count is compared after a division, so a huge one cannot overflow a multiplication. With 100
// bytes, an offset of 40 and elements of 8 bytes, at most (100 - 40) / 8 = 7 fit. On failure `out`
// is left as it was.
template <typename T>
bool table(std::span<const uint8_t> bytes, const pack::Header& h, pack::Section id,
           std::span<const T>& out) {
  const pack::SectionEntry& s = h.sections[id];
  if (s.offset > bytes.size() || s.offset % alignof(T) != 0) return false;
  if (s.count > (bytes.size() - s.offset) / sizeof(T)) return false;
  out = std::span<const T>(reinterpret_cast<const T*>(bytes.data() + s.offset), s.count);
  return true;
}

// Subtracts instead of adding, since begin + count could wrap in 32 bits. For a table of 10, begin
// 8 with count 3 fails because 3 > 2, while begin 10 with count 0 passes as an empty range.
bool inRange(uint32_t begin, uint32_t count, size_t size) {
  return begin <= size && count <= size - begin;
}

bool validSwitch(const pack::Switch& s, size_t contexts) {
  return s.context == pack::kNone || s.context < contexts;
}

}  // namespace

Expected<DefinitionPack> DefinitionPack::Open(std::span<const uint8_t> bytes) {
  // table() tests alignment only relative to the start of the pack, so the start itself has to be
  // aligned before anything is cast.
  if (reinterpret_cast<uintptr_t>(bytes.data()) % alignof(pack::Header) != 0) {
    return packError("misaligned");
  }
  // The length is settled before any header field is read, because the magic, the version and the
  // section entries all lie within these bytes.
  if (bytes.size() < sizeof(pack::Header)) return packError("shorter than its header");
  const auto& h = *reinterpret_cast<const pack::Header*>(bytes.data());
  if (std::memcmp(h.magic, pack::kMagic, sizeof h.magic) != 0) return packError("not a pack");
  if (h.version != pack::kVersion || h.sectionCount != pack::kSectionCount) {
    return packError("of another version (" + std::to_string(h.version) + ")");
  }
  DefinitionPack p;
  const bool ok = table(bytes, h, pack::kUnits, p.units_) &&
                  table(bytes, h, pack::kDefinitions, p.definitions_) &&
                  table(bytes, h, pack::kPatterns, p.patterns_) &&
                  table(bytes, h, pack::kContexts, p.contexts_) &&
                  table(bytes, h, pack::kRuleRefs, p.ruleRefs_) &&
                  table(bytes, h, pack::kRules, p.rules_) &&
                  table(bytes, h, pack::kDelimiters, p.delimiters_) &&
                  table(bytes, h, pack::kKeywordLists, p.keywordLists_) &&
                  table(bytes, h, pack::kKeywords, p.keywords_) &&
                  table(bytes, h, pack::kRegexes, p.regexes_) &&
                  table(bytes, h, pack::kCharPageIndex, p.charPageIndex_) &&
                  table(bytes, h, pack::kCharPages, p.charPages_) &&
                  table(bytes, h, pack::kCaseFolds, p.caseFolds_);
  if (!ok) return packError("a table lies outside the pack");
  // The character tables are read on every character, so they are checked whole here.
  if (p.charPageIndex_.size() != 256 || p.charPages_.size() % 256 != 0) {
    return packError("character tables of the wrong size");
  }
  // With 512 flags there are 2 pages, and the index may hold only 0 and 1. CharFlagsOf can then
  // look up any UTF-16 unit without a bounds test.
  const size_t pages = p.charPages_.size() / 256;
  if (std::any_of(p.charPageIndex_.begin(), p.charPageIndex_.end(),
                  [&](uint16_t page) { return page >= pages; })) {
    return packError("character table names a missing page");
  }
  // Because these ranges hold, CheckDefinition can walk from contextsBegin to its end without
  // testing each context number.
  for (const pack::Definition& d : p.definitions_) {
    if (!p.ValidText(d.name) || !inRange(d.patternsBegin, d.patternsCount, p.patterns_.size()) ||
        !inRange(d.contextsBegin, d.contextsCount, p.contexts_.size())) {
      return packError("a definition lies outside the pack");
    }
  }
  if (!std::all_of(p.patterns_.begin(), p.patterns_.end(),
                   [&](pack::Str s) { return p.ValidText(s); })) {
    return packError("a file name pattern lies outside the pack");
  }
  return p;
}

std::span<const uint8_t> DefinitionPack::BuiltinBytes() {
  return std::span<const uint8_t>(
      orva_definition_pack_begin,
      static_cast<size_t>(orva_definition_pack_end - orva_definition_pack_begin));
}

// Opened on the first call and kept for the life of the process, a failure included; concurrent
// first calls wait for the one initialisation.
const Expected<DefinitionPack>& DefinitionPack::Builtin() {
  static const Expected<DefinitionPack> pack = Open(BuiltinBytes());
  return pack;
}

std::u16string_view DefinitionPack::Text(pack::Str s) const {
  if (!ValidText(s)) return {};
  return std::u16string_view(units_.data() + s.offset, s.length);
}

bool DefinitionPack::CheckDefinition(uint32_t definition) const {
  if (definition >= definitions_.size()) return false;
  const pack::Definition& d = definitions_[definition];
  const size_t contexts = contexts_.size();
  for (uint32_t c = d.contextsBegin; c < d.contextsBegin + d.contextsCount; ++c) {
    const pack::Context& ctx = contexts_[c];
    // A context has to name the definition that lists it, so a range reaching into another
    // definition's contexts is refused.
    if (ctx.definition != definition ||
        !inRange(ctx.rulesBegin, ctx.rulesCount, ruleRefs_.size()) ||
        !validSwitch(ctx.lineEnd, contexts) || !validSwitch(ctx.lineEmpty, contexts) ||
        !validSwitch(ctx.fallthrough, contexts) || ctx.format.style >= 31) {
      return false;
    }
    for (uint32_t i = ctx.rulesBegin; i < ctx.rulesBegin + ctx.rulesCount; ++i) {
      if (ruleRefs_[i] >= rules_.size()) return false;
      const pack::Rule& r = rules_[ruleRefs_[i]];
      // The delimiter set is required of every rule, whatever its type, and is tested here before
      // the type decides what `a` and `b` mean.
      if (r.type >= pack::RuleType::Count || !validSwitch(r.context, contexts) ||
          r.delimiters >= delimiters_.size() || !ValidText(delimiters_[r.delimiters].others) ||
          r.format.style >= 31) {
        return false;
      }
      using T = pack::RuleType;
      switch (r.type) {
        case T::AnyChar:
        case T::StringDetect:
        case T::WordDetect:
          // A word is never empty: its bounds are read around it.
          if (!ValidText(pack::Str{r.a, r.b}) || r.b == 0) return false;
          break;
        case T::Keyword:
          // A keyword rule may come without a list. With one, its plain and its folded words are
          // two ranges of the same keyword table, each checked in full.
          if (r.a != pack::kNone) {
            if (r.a >= keywordLists_.size()) return false;
            const pack::KeywordList& kl = keywordLists_[r.a];
            if (!inRange(kl.begin, kl.count, keywords_.size()) ||
                !inRange(kl.foldedBegin, kl.foldedCount, keywords_.size())) {
              return false;
            }
            for (uint32_t k = kl.begin; k < kl.begin + kl.count; ++k) {
              if (!ValidText(keywords_[k])) return false;
            }
            for (uint32_t k = kl.foldedBegin; k < kl.foldedBegin + kl.foldedCount; ++k) {
              if (!ValidText(keywords_[k])) return false;
            }
          }
          break;
        case T::RegExpr:
          if (r.a >= regexes_.size() || !ValidText(regexes_[r.a].pattern)) return false;
          break;
        case T::IncludeRules:
          if (r.a != pack::kNone && r.a >= contexts) return false;
          break;
        // The remaining types keep characters or capture numbers in `a` and `b`, or nothing, so
        // they hold no table index to check.
        default:
          break;
      }
    }
  }
  return true;
}

char32_t DefinitionPack::Fold(char32_t cp) const {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  // The binary search depends on the table being sorted by `from`, which Open does not test. A
  // code point without an entry folds to itself.
  auto it = std::lower_bound(caseFolds_.begin(), caseFolds_.end(), cp,
                             [](const pack::CaseFold& f, char32_t v) { return f.from < v; });
  return it != caseFolds_.end() && it->from == cp ? it->to : cp;
}

}  // namespace orva::highlighter::native
