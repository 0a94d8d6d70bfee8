// Runs a definition over a text line after line, as the lexing library's highlighter does: a
// stack of contexts carried from line to line, the rules of the top context tried in order at
// each position, the first that matches colouring what it took and switching contexts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "highlighter/engine_interface.h"
#include "highlighter/native/repository.h"

namespace orva::highlighter::native {

class NativeTokenizer final : public engine::LineTokenizer {
 public:
  // `repo` is borrowed and must outlive the tokenizer.
  NativeTokenizer(NativeRepository& repo, uint32_t definition);

  void Line(std::u16string_view line, std::vector<engine::Span>& out) override;
  bool Bound(uint64_t work, std::chrono::steady_clock::time_point deadline,
             std::function<std::chrono::steady_clock::time_point()> now) override;
  bool Exhausted() const override { return exhausted_; }

  // The work done so far, in the units Bound counts: a rule tried costs a few, a pattern's
  // search a few more and one for each character it looked at, a search that backtracks far one
  // for each step (tens of thousands) it took. One unit is a few nanoseconds of this machine.
  uint64_t Spent() const { return spent_; }

 private:
  using Captures = std::vector<std::u16string>;

  struct Frame {
    uint32_t context;
    const ResolvedContext* resolved;  // borrowed from the repository, as `data` from the pack
    const pack::Context* data;
    Captures captures;  // what the rule that entered the context captured, for dynamic rules
  };

  // Per line: for rules known not to match before some position, that position (-1: nowhere in
  // the line). An open-addressing table keyed by rule, emptied by moving to a new generation.
  class SkipOffsets {
   public:
    void Clear() {
      ++generation_;
      used_ = 0;
    }
    // The rule's entry, or null when it has none.
    const int* Find(uint32_t rule) const;
    void Set(uint32_t rule, int skip);

   private:
    struct Slot {
      uint32_t rule = 0;
      uint32_t generation = 0;  // 0: never used
      int skip = 0;
    };
    size_t probe(uint32_t rule) const;
    void grow();

    std::vector<Slot> slots_ = std::vector<Slot>(64);
    uint32_t generation_ = 1;
    size_t used_ = 0;
  };

  // Where a rule left off: `offset` past what it matched (unchanged: no match), and `skip`, when
  // it knows, the first position it could match at in this line (-1: none; 0: it does not say).
  struct Outcome {
    int offset;
    int skip = 0;
  };

  const ResolvedContext& top() const { return *stack_.back().resolved; }
  const pack::Context& topData() const { return *stack_.back().data; }
  void push(uint32_t context, Captures&& captures);
  bool switchContext(const pack::Switch& s, Captures&& captures);
  Outcome match(const pack::Rule& rule, std::u16string_view text, int offset);
  bool delimiter(const pack::Delimiters& d, char16_t c) const {
    if (c < 128) return (d.ascii[c / 32] >> (c % 32) & 1u) != 0;
    return pack_.CheckedText(d.others).find(c) != std::u16string_view::npos;
  }
  bool sameText(std::u16string_view a, std::u16string_view b, bool caseless) const;
  bool keywordListHas(uint32_t list, std::u16string_view word, bool caseless);
  std::u16string withCaptures(std::u16string_view pattern, bool quote) const;
  // The rule's compiled pattern. Compiling it (once for an engine, on first use) is not work on
  // the text: the clock's bound moves on by the time it took.
  const Regex& regexOf(const pack::Rule& rule, bool captures);

  // Counts `cost` units of work; true when the bound is reached (by the work, or by the clock,
  // which it looks at only now and then), and from then on.
  bool spend(uint64_t cost);
  // The units left before the bound.
  uint64_t workLeft() const { return spent_ >= workLimit_ ? 0 : workLimit_ - spent_; }

  NativeRepository& repo_;
  const DefinitionPack& pack_;
  uint32_t definition_;
  bool usable_;
  std::vector<Frame> stack_;

  SkipOffsets skipOffsets_;
  Captures capturesForLastDynamicSkip_;
  bool lineUtfValid_ = true;
  Captures regexCaptures_;  // what the last regex match captured
  std::u16string foldScratch_;
  uint64_t spent_ = 0;
  uint64_t workLimit_ = UINT64_MAX;
  bool bounded_ = false;  // Bound was called: searches stop short of the library's bound
  bool exhausted_ = false;
  std::chrono::steady_clock::time_point stopAt_ = std::chrono::steady_clock::time_point::max();
  std::function<std::chrono::steady_clock::time_point()> now_;
  uint64_t nextClockLook_ = 0;  // the spent count at which the clock is looked at next
};

}  // namespace orva::highlighter::native
