// The native engine's repository over the definition pack: a repository of the lexing library's
// definitions that runs them without the library, Qt or the forty shared libraries behind them,
// and gives the same formats for the same lines (tests/highlighter/native_parity_test.cpp holds
// it to that). A definition is loaded when first used, and the rules each context includes from
// others are resolved then, in the order the library resolves them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "highlighter/engine_interface.h"
#include "highlighter/native/definition_pack.h"
#include "highlighter/native/regex.h"

namespace orva::highlighter::native {

// A context as the engine runs it: its rules with every include replaced by the included rules
// (as rule numbers of the pack), and its format, which an include may have taken from another.
struct ResolvedContext {
  enum class State : uint8_t { Unresolved, Resolving, Resolved };
  std::vector<uint32_t> rules;
  pack::Format format{};
  State state = State::Unresolved;
  // Whether a rule here is dynamic: a pattern that leads into the context keeps what its groups
  // captured for it.
  bool usesCaptures = false;
};

// The words of a keyword list, as a set (a list holds up to thousands of words, and a keyword
// rule asks for every word of a text); the lengths bound what can be in it.
struct KeywordSet {
  std::unordered_set<std::u16string_view> words;
  size_t shortest = 0;
  size_t longest = 0;
};

// One repository, used by one thread at a time (as the library's own).
class NativeRepository final : public engine::Repository {
 public:
  explicit NativeRepository(const DefinitionPack& pack) : pack_(pack) {}

  std::string NameForFileName(std::string_view fileName) override;
  std::string NameOf(std::string_view name) override;
  std::string VisibleNameIgnoringCase(std::string_view name) override;
  std::unique_ptr<engine::LineTokenizer> NewTokenizer(std::string_view name) override;
  std::vector<std::string> Names() override;

  const DefinitionPack& pack() const { return pack_; }

  // Loads a definition and every definition its contexts switch to or include; false when the
  // pack's data for any of them is broken (the definition then highlights nothing).
  bool Load(uint32_t definition);
  // Whether a definition failed its check: then no context of this repository may be used.
  bool broken() const { return broken_; }
  // A context of a loaded definition, its includes resolved.
  const ResolvedContext& Context(uint32_t context);

  // A keyword list of a loaded definition as a set, made on first use: its words as they are, or
  // with their case folded.
  const KeywordSet& Keywords(uint32_t list, bool folded);

  // A definition's regex, compiled on first use; with groups that capture or without.
  const Regex& RegexOf(uint32_t regex, bool captures);
  // Whether RegexOf has compiled that regex already.
  bool HasRegex(uint32_t regex, bool captures) const {
    const size_t i = 2 * size_t{regex} + (captures ? 1 : 0);
    return i < regexes_.size() && regexes_[i] != nullptr;
  }
  // A pattern made from a dynamic rule's template and the captures it names, compiled once.
  const Regex& DynamicRegex(const std::u16string& pattern, uint32_t flags, bool captures);
  const RegexScratch& scratch() const { return scratch_; }

  // The definition of exactly that name; pack::kNone when there is none.
  uint32_t IndexOf(std::u16string_view name) const;

 private:
  struct Loaded {
    std::vector<ResolvedContext> contexts;
  };

  ResolvedContext& slot(uint32_t context);
  void loadSwitchTarget(const pack::Switch& s);
  void resolve(uint32_t context);

  const DefinitionPack& pack_;
  std::vector<std::unique_ptr<Loaded>> loaded_;  // by definition; null until loaded
  std::vector<std::unique_ptr<Regex>>
      regexes_;  // by regex, twice (captures second); null until used
  std::vector<std::unique_ptr<KeywordSet>> keywordSets_;  // by list, twice (folded second)
  std::map<std::tuple<std::u16string, uint32_t, bool>, std::unique_ptr<Regex>> dynamicRegexes_;
  RegexScratch scratch_;
  bool broken_ = false;
};

// Whether a file name matches a definition's pattern: "*" any run of characters, "?" any one,
// everything else itself, as the library matches them.
bool MatchesFileNamePattern(std::u16string_view name, std::u16string_view pattern);

std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);

}  // namespace orva::highlighter::native
