/*
 * Compiles patterns with PCRE2 and searches UTF-16 lines with them. A Regex owns its compiled code
 * and one block of match data, which Search overwrites and LastCaptures reads, so captures have to
 * be taken before the next search. That shared block also means one Regex must not be searched
 * from two threads at once. RegexScratch holds the JIT stack and match context that searches
 * borrow.
 */
#include "highlighter/native/regex.h"

// Has to precede the include: it makes the generic pcre2_ names stand for the 16-bit library.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include "base/utf16.h"

namespace orva::highlighter::native {

namespace {

// Qt's sizes for the JIT stack of a thread.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 512 * 1024;
pcre2_jit_stack* jitStackOf(void* stack) { return static_cast<pcre2_jit_stack*>(stack); }

}  // namespace

RegexScratch::RegexScratch() {
  stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  // Without a stack of its own a search has the JIT's 32 KiB on the machine stack.
  if (context != nullptr && stack_ != nullptr) {
    // With a null callback, PCRE2 takes the last argument as the stack itself.
    pcre2_jit_stack_assign(context, nullptr, jitStackOf(stack_));
  }
  context_ = context;
}

// The context refers to the stack, so it goes first; both calls accept null.
RegexScratch::~RegexScratch() {
  pcre2_match_context_free(static_cast<pcre2_match_context*>(context_));
  pcre2_jit_stack_free(jitStackOf(stack_));
}

// A pattern that does not compile leaves `code_` unset, and Search then reports no match.
Regex::Regex(std::u16string_view pattern, bool minimal, bool caseless, bool captures) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (minimal) options |= PCRE2_UNGREEDY;
  if (caseless) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  auto compile = [&](uint32_t with) {
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), with, &error,
                         &errorOffset, nullptr);
  };
  pcre2_code* code = compile(captures ? options : options | PCRE2_NO_AUTO_CAPTURE);
  // Without numbered groups a back reference to one does not compile; the library then lets
  // the groups capture.
  if (code == nullptr && !captures) code = compile(options);
  if (code == nullptr) return;
  // The result can be ignored, since pcre2_match falls back to its interpreter when there is no
  // JIT code.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  matchData_ = pcre2_match_data_create_from_pattern(code, nullptr);
  if (matchData_ == nullptr) {
    pcre2_code_free(code);
    return;
  }
  code_ = code;
}

Regex::~Regex() {
  pcre2_match_data_free(static_cast<pcre2_match_data*>(matchData_));
  pcre2_code_free(static_cast<pcre2_code*>(code_));
}

RegexMatch Regex::Search(std::u16string_view line, int offset, bool checkedUtf,
                         const RegexScratch& scratch, uint32_t steps) const {
  if (code_ == nullptr || offset < 0 || static_cast<size_t>(offset) > line.size()) return {};
  auto* data = static_cast<pcre2_match_data*>(matchData_);
  // The limit is set before each search because the scratch context may serve many expressions.
  pcre2_set_match_limit(static_cast<pcre2_match_context*>(scratch.matchContext()), steps);
  // The whole line is passed with a start offset, not a cut string, so lookbehinds and anchors
  // still see the text before it. `checkedUtf` may be true only for valid UTF-16, as PCRE2 then
  // skips its own check.
  const int rc =
      pcre2_match(static_cast<const pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(line.data()),
                  line.size(), static_cast<PCRE2_SIZE>(offset), checkedUtf ? PCRE2_NO_UTF_CHECK : 0,
                  data, static_cast<pcre2_match_context*>(scratch.matchContext()));
  if (rc == PCRE2_ERROR_MATCHLIMIT) return RegexMatch{-1, -1, true};
  if (rc <= 0) return {};
  lastCount_ = rc;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  // With \K a match may end before it starts; the library then sees no length.
  const auto start = static_cast<int>(ov[0]);
  // A start of 5 and an end of 3 become {5, 5}.
  const auto end = static_cast<int>(ov[1] < ov[0] ? ov[0] : ov[1]);
  return RegexMatch{start, end};
}

void Regex::LastCaptures(std::u16string_view line, std::vector<std::u16string>& out) const {
  out.clear();
  if (matchData_ == nullptr) return;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(static_cast<pcre2_match_data*>(matchData_));
  // `lastCount_` is one more than the highest group that matched, so later groups get no entry,
  // while an unset group in between yields an empty string and keeps the numbering.
  for (int i = 0; i < lastCount_; ++i) {
    const PCRE2_SIZE from = ov[2 * i], to = ov[2 * i + 1];
    if (from == PCRE2_UNSET || to < from || to > line.size()) {
      out.emplace_back();
    } else {
      out.emplace_back(line.substr(from, to - from));
    }
  }
}

std::u16string QuoteForPattern(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == 0) {
      out += u"\\0";
    } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'_') {
      out += c;
    } else {
      out += u'\\';
      out += c;
      // The low surrogate is copied along with the high one, or the next round would put a
      // backslash inside the pair.
      if (IsHighSurrogate(c) && i + 1 < text.size()) out += text[++i];
    }
  }
  return out;
}

}  // namespace orva::highlighter::native
