// The regular expressions of the definitions, run on UTF-16 lines by PCRE2 with the options the
// lexing library gives its own (Qt's QRegularExpression): UTF and Unicode properties, minimal
// and caseless when the rule asks, JIT-compiled, and a JIT stack of up to 512 KiB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orva::highlighter::native {

// Where a search found its match.
struct RegexMatch {
  int start = -1;  // -1: no match
  int end = -1;
  // The search backtracked past its bound before deciding anything: not even whether there is a
  // match where it started.
  bool gaveUp = false;
};

// What every search of one thread shares: the JIT stack. One thread at a time.
class RegexScratch {
 public:
  RegexScratch();
  ~RegexScratch();
  RegexScratch(const RegexScratch&) = delete;
  RegexScratch& operator=(const RegexScratch&) = delete;

  void* matchContext() const { return context_; }

 private:
  void* stack_ = nullptr;    // pcre2_jit_stack_16
  void* context_ = nullptr;  // pcre2_match_context_16
};

// One compiled pattern; an invalid pattern compiles to one that never matches.
class Regex {
 public:
  // `minimal`: quantifiers are lazy unless marked greedy; `caseless`: ignores case; `captures`:
  // numbered groups capture. The library's groups capture only where a dynamic rule may use
  // what they took, and so do ours, so that a search backtracks as the library's does and costs
  // no more. A pattern that needs its groups (a back reference) keeps them.
  Regex(std::u16string_view pattern, bool minimal, bool caseless, bool captures = true);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool valid() const { return code_ != nullptr; }

  // The first match in `line` starting at or after `offset`. `checkedUtf` says the line is known
  // to be valid UTF-16, so PCRE2 need not check it (`offset` may then lie inside a surrogate
  // pair, whose low half PCRE2 reads as a character); otherwise PCRE2 checks it and finds no
  // match in a line that is not. The search gives up after `steps` steps (PCRE2's match
  // limit, which counts the steps of backtracking of a JIT-compiled pattern).
  RegexMatch Search(std::u16string_view line, int offset, bool checkedUtf,
                    const RegexScratch& scratch, uint32_t steps) const;
  // What the last Search that found a match captured in `line` (the same line): the whole
  // match and every group up to the last that took part (groups that did not are empty).
  void LastCaptures(std::u16string_view line, std::vector<std::u16string>& out) const;

 private:
  void* code_ = nullptr;       // pcre2_code_16
  void* matchData_ = nullptr;  // pcre2_match_data_16
  mutable int lastCount_ = 0;  // groups set by the last match, the whole match included
};

// "\" before everything but ASCII letters, digits and "_", as Qt quotes a capture before putting
// it into a dynamic pattern.
std::u16string QuoteForPattern(std::u16string_view text);

}  // namespace orva::highlighter::native
