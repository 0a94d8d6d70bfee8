// Runs a definition over a text line after line, as the lexing library's highlighter does: a
// stack of contexts carried from line to line, the rules of the top context tried in order at
// each position, the first that matches colouring what it took and switching contexts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "highlighter/lexing_backend.h"
#include "highlighter/native_repository.h"

namespace orva::highlighter::native {

class NativeTokenizer final : public backend::LineTokenizer {
 public:
  // `repo` is borrowed and must outlive the tokenizer.
  NativeTokenizer(NativeRepository& repo, uint32_t definition);

  void Line(std::u16string_view line, std::vector<backend::Span>& out) override;
  bool StopAt(std::chrono::steady_clock::time_point deadline) override {
    stopAt_ = deadline;
    return true;
  }

 private:
  using Captures = std::vector<std::u16string>;

  struct Frame {
    uint32_t context;
    Captures captures;  // what the rule that entered the context captured, for dynamic rules
  };

  // Where a rule left off: `offset` past what it matched (unchanged: no match), and `skip`, when
  // it knows, the first position it could match at in this line (-1: none; 0: it does not say).
  struct Outcome {
    int offset;
    int skip = 0;
  };

  const ResolvedContext& top() { return repo_.Context(stack_.back().context); }
  const pack::Context& topData() const { return pack_.Contexts()[stack_.back().context]; }
  bool switchContext(const pack::Switch& s, Captures&& captures);
  Outcome match(const pack::Rule& rule, std::u16string_view text, int offset);
  int& skipOffsetSlot(uint32_t rule, bool& found);
  bool delimiter(const pack::Rule& rule, char16_t c) const;
  bool sameText(std::u16string_view a, std::u16string_view b, bool caseless) const;
  bool keywordListHas(uint32_t list, std::u16string_view word, bool caseless);
  std::u16string withCaptures(std::u16string_view pattern, bool quote) const;

  // Whether the line has run past its deadline; looks at the clock only now and then.
  bool outOfTime();

  NativeRepository& repo_;
  const DefinitionPack& pack_;
  uint32_t definition_;
  bool usable_;
  std::vector<Frame> stack_;

  // Per line: the positions before which rules known not to match are skipped.
  std::vector<std::pair<uint32_t, int>> skipOffsets_;
  Captures capturesForLastDynamicSkip_;
  bool lineUtfValid_ = true;
  Captures regexCaptures_;  // what the last regex match captured
  std::u16string foldScratch_;
  std::chrono::steady_clock::time_point stopAt_ = std::chrono::steady_clock::time_point::max();
  unsigned clockCountdown_ = 0;
};

}  // namespace orva::highlighter::native
