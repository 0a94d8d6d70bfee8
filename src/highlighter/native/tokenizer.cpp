#include "highlighter/native/tokenizer.h"

#include <algorithm>

#include "base/utf16.h"

namespace orva::highlighter::native {

namespace {

// A line that switches contexts this many times without moving on is abandoned, as the library
// abandons it: a definition may loop.
constexpr int kMaxStandingSwitches = 1024;

// The work a rule costs to try, in units of about one step of a pattern's search (a few
// nanoseconds); and what a search costs beyond that, before the characters it looks at.
constexpr uint64_t kRuleCost = 4;
constexpr uint64_t kSearchCost = 24;
// A search runs first under a bound of this many steps, which all but about one in ten thousand
// of real texts' searches stay within. One that does not is run again as the library runs every
// search, under PCRE2's default bound, with the same outcome as the library's: a search that
// runs past it has no match in the rest of the line. Under a bound of work (a preview), that
// second search stops at a hundredth of the library's bound, as a search cannot be stopped from
// outside and the time of its steps is anything but even: ten million steps of SELinux File
// Contexts' user pattern on a line of "$" take 2.3 s, two million 1.4 s; 1.8 million of Bash's
// command pattern 8 ms. Of the parity test's texts no search needs between a hundred thousand
// steps and ten million, so this changes the outcome only of searches that need more than a
// hundred thousand anyway (a few dozen lines in hundreds of thousands). As the second search
// does not say how far it went, it counts as `kLongSearchCost` units, as many as its bound.
constexpr uint32_t kQuickSearchSteps = 10'000;
constexpr uint32_t kLibrarySearchSteps = 10'000'000;
constexpr uint32_t kBoundedSearchSteps = 100'000;
constexpr uint64_t kLongSearchCost = kBoundedSearchSteps;
// The clock is looked at after about this much work (well under a millisecond), and after every
// long search.
constexpr uint64_t kClockLookEvery = 4096;

bool isStay(const pack::Switch& s) { return s.popCount == 0 && s.context == pack::kNone; }

// Numbers are written in ASCII digits only, whatever other scripts count as digits.
bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isOctal(char16_t c) { return c >= u'0' && c <= u'7'; }
bool isHex(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool utfValid(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsHighSurrogate(s[i])) {
      if (i + 1 == s.size() || !IsLowSurrogate(s[i + 1])) return false;
      ++i;
    } else if (IsLowSurrogate(s[i])) {
      return false;
    }
  }
  return true;
}

// A C escape at `offset` ("\n", "\x4F", "\012"): the offset after it, or `offset` when none.
int escapedChar(std::u16string_view text, int offset) {
  const int size = static_cast<int>(text.size());
  if (text[offset] != u'\\' || size < offset + 2) return offset;
  switch (text[offset + 1]) {
    case u'a':
    case u'b':
    case u'e':
    case u'f':
    case u'n':
    case u'r':
    case u't':
    case u'v':
    case u'"':
    case u'\'':
    case u'?':
    case u'\\':
      return offset + 2;
    case u'x':
      if (offset + 2 < size && isHex(text[offset + 2])) {
        if (offset + 3 < size && isHex(text[offset + 3])) return offset + 4;
        return offset + 3;
      }
      return offset;
    case u'0':
    case u'1':
    case u'2':
    case u'3':
    case u'4':
    case u'5':
    case u'6':
    case u'7':
      if (offset + 2 < size && isOctal(text[offset + 2])) {
        if (offset + 3 < size && isOctal(text[offset + 3])) return offset + 4;
        return offset + 3;
      }
      return offset + 2;
    default:
      return offset;
  }
}

// Every occurrence of `from` in `s` replaced by `to`, left to right.
void replaceAll(std::u16string& s, std::u16string_view from, std::u16string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::u16string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

NativeTokenizer::NativeTokenizer(NativeRepository& repo, uint32_t definition)
    : repo_(repo), pack_(repo.pack()), definition_(definition) {
  usable_ = repo_.Load(definition) && pack_.Definitions()[definition].contextsCount > 0;
}

void NativeTokenizer::push(uint32_t context, Captures&& captures) {
  stack_.push_back(
      Frame{context, &repo_.Context(context), &pack_.Contexts()[context], std::move(captures)});
}

bool NativeTokenizer::switchContext(const pack::Switch& s, Captures&& captures) {
  if (s.popCount == 0 && s.context == pack::kNone) return true;
  // The first context is never popped; popping it ends a line's switches.
  const bool firstSurvived = stack_.size() > s.popCount;
  stack_.resize(std::max<size_t>(1, stack_.size() - std::min<size_t>(s.popCount, stack_.size())));
  if (s.context != pack::kNone) {
    push(s.context, std::move(captures));
    return true;
  }
  return firstSurvived;
}

size_t NativeTokenizer::SkipOffsets::probe(uint32_t rule) const {
  const size_t mask = slots_.size() - 1;
  size_t i = (rule * 0x9E3779B1u) & mask;
  while (slots_[i].generation == generation_ && slots_[i].rule != rule) i = (i + 1) & mask;
  return i;
}

const int* NativeTokenizer::SkipOffsets::Find(uint32_t rule) const {
  const Slot& slot = slots_[probe(rule)];
  return slot.generation == generation_ ? &slot.skip : nullptr;
}

void NativeTokenizer::SkipOffsets::Set(uint32_t rule, int skip) {
  Slot* slot = &slots_[probe(rule)];
  if (slot->generation != generation_) {
    // Kept at most half full, so a probe always ends.
    if (2 * (used_ + 1) > slots_.size()) {
      grow();
      slot = &slots_[probe(rule)];
    }
    slot->rule = rule;
    slot->generation = generation_;
    ++used_;
  }
  slot->skip = skip;
}

void NativeTokenizer::SkipOffsets::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  used_ = 0;
  for (const Slot& slot : old) {
    if (slot.generation == generation_) Set(slot.rule, slot.skip);
  }
}

// Compares as Qt compares without case: unit by unit, a surrogate pair by its code point.
bool NativeTokenizer::sameText(std::u16string_view a, std::u16string_view b, bool caseless) const {
  if (a.size() != b.size()) return false;
  if (!caseless) return a == b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    char32_t x = a[i], y = b[i];
    if (IsLowSurrogate(x) && i > 0 && IsHighSurrogate(a[i - 1])) x = FromSurrogates(a[i - 1], x);
    if (IsLowSurrogate(y) && i > 0 && IsHighSurrogate(b[i - 1])) y = FromSurrogates(b[i - 1], y);
    if (pack_.Fold(x) != pack_.Fold(y)) return false;
  }
  return true;
}

bool NativeTokenizer::keywordListHas(uint32_t list, std::u16string_view word, bool caseless) {
  if (list == pack::kNone) return false;
  const KeywordSet& set = repo_.Keywords(list, caseless);
  if (word.size() < set.shortest || word.size() > set.longest) return false;
  if (caseless) {
    foldScratch_.assign(word);
    for (size_t i = 0; i < foldScratch_.size(); ++i) {
      const char16_t c = foldScratch_[i];
      if (IsHighSurrogate(c) && i + 1 < foldScratch_.size() &&
          IsLowSurrogate(foldScratch_[i + 1])) {
        const char32_t f = pack_.Fold(FromSurrogates(c, foldScratch_[i + 1]));
        foldScratch_[i] = HighSurrogate(f);
        foldScratch_[i + 1] = LowSurrogate(f);
        ++i;
      } else {
        foldScratch_[i] = static_cast<char16_t>(pack_.Fold(c));
      }
    }
    word = foldScratch_;
  }
  return set.words.contains(word);
}

// A dynamic rule's text with "%1", "%2", ... replaced by what the entering rule captured, the
// highest number first (so "%12" is not taken for "%1" followed by "2").
std::u16string NativeTokenizer::withCaptures(std::u16string_view pattern, bool quote) const {
  std::u16string out(pattern);
  const Captures& captures = stack_.back().captures;
  for (size_t i = captures.size(); i-- > 1;) {
    std::u16string marker = u"%";
    for (char c : std::to_string(i)) marker += static_cast<char16_t>(c);
    replaceAll(out, marker, quote ? QuoteForPattern(captures[i]) : captures[i]);
  }
  return out;
}

NativeTokenizer::Outcome NativeTokenizer::match(const pack::Rule& rule, std::u16string_view text,
                                                int offset) {
  using T = pack::RuleType;
  const int size = static_cast<int>(text.size());
  const char16_t c = text[offset];
  const bool caseless = (rule.flags & pack::kInsensitive) != 0;
  const bool dynamic = (rule.flags & pack::kDynamic) != 0;
  const pack::Delimiters& delims = pack_.Delimiters()[rule.delimiters];
  switch (rule.type) {
    case T::AnyChar: {
      const auto chars = pack_.CheckedText(pack::Str{rule.a, rule.b});
      return {chars.find(c) != std::u16string_view::npos ? offset + 1 : offset};
    }
    case T::DetectChar: {
      if (dynamic) {
        const Captures& captures = stack_.back().captures;
        const uint32_t index = rule.a;
        if (index == 0 || index == pack::kNone || captures.size() <= index ||
            captures[index].empty()) {
          return {offset};
        }
        return {c == captures[index][0] ? offset + 1 : offset};
      }
      return {c == rule.a ? offset + 1 : offset};
    }
    case T::Detect2Chars:
      if (size - offset < 2) return {offset};
      return {c == rule.a && text[offset + 1] == rule.b ? offset + 2 : offset};
    case T::DetectIdentifier: {
      const uint8_t f = pack_.CharFlagsOf(c);
      if ((f & pack::kLetter) == 0 && c != u'_') return {offset};
      for (int i = offset + 1; i < size; ++i) {
        if ((pack_.CharFlagsOf(text[i]) & pack::kLetterOrNumber) == 0 && text[i] != u'_') {
          return {i};
        }
      }
      return {size};
    }
    case T::DetectSpaces: {
      int i = offset;
      while (i < size && (pack_.CharFlagsOf(text[i]) & pack::kSpace) != 0) ++i;
      return {i};
    }
    case T::Float: {
      if (offset > 0 && !delimiter(delims, text[offset - 1])) return {offset};
      auto digit = [&](int i) { return isAsciiDigit(text[i]); };
      int i = offset;
      while (i < size && digit(i)) ++i;
      if (i >= size || text[i] != u'.') return {offset};
      ++i;
      while (i < size && digit(i)) ++i;
      if (i == offset + 1) return {offset};  // a point alone
      int e = i;
      if (e >= size || (text[e] != u'e' && text[e] != u'E')) return {i};
      ++e;
      if (e < size && (text[e] == u'+' || text[e] == u'-')) ++e;
      bool expDigit = false;
      while (e < size && digit(e)) {
        ++e;
        expDigit = true;
      }
      return {expDigit ? e : i};
    }
    case T::HlCChar: {
      if (size < offset + 3) return {offset};
      if (c != u'\'' || text[offset + 1] == u'\'') return {offset};
      int i = escapedChar(text, offset + 1);
      if (i == offset + 1) {
        if (text[i] == u'\\') return {offset};
        ++i;
      }
      if (i >= size) return {offset};
      return {text[i] == u'\'' ? i + 1 : offset};
    }
    case T::HlCHex: {
      if (offset > 0 && !delimiter(delims, text[offset - 1])) return {offset};
      if (size < offset + 3) return {offset};
      if (c != u'0' || (text[offset + 1] != u'x' && text[offset + 1] != u'X')) return {offset};
      if (!isHex(text[offset + 2])) return {offset};
      int i = offset + 3;
      while (i < size && isHex(text[i])) ++i;
      return {i};
    }
    case T::HlCOct: {
      if (offset > 0 && !delimiter(delims, text[offset - 1])) return {offset};
      if (size < offset + 2) return {offset};
      if (c != u'0' || !isOctal(text[offset + 1])) return {offset};
      int i = offset + 2;
      while (i < size && isOctal(text[i])) ++i;
      return {i};
    }
    case T::HlCStringChar:
      return {escapedChar(text, offset)};
    case T::IncludeRules:
      return {offset};
    case T::Int: {
      if (offset > 0 && !delimiter(delims, text[offset - 1])) return {offset};
      int i = offset;
      while (i < size && isAsciiDigit(text[i])) ++i;
      return {i};
    }
    case T::Keyword: {
      int i = offset;
      while (i < size && !delimiter(delims, text[i])) ++i;
      if (i == offset) return {offset};
      if (keywordListHas(rule.a, text.substr(offset, i - offset), caseless)) return {i};
      // No keyword starts inside this word.
      return {offset, i};
    }
    case T::LineContinue:
      return {offset == size - 1 && c == rule.a ? offset + 1 : offset};
    case T::RangeDetect: {
      if (size - offset < 2 || c != rule.a) return {offset};
      for (int i = offset + 1; i < size; ++i) {
        if (text[i] == rule.b) return {i + 1};
      }
      return {offset};
    }
    case T::RegExpr: {
      // Groups capture only for a context that has a dynamic rule to use what they took.
      const bool captures =
          rule.context.context != pack::kNone && repo_.Context(rule.context.context).usesCaptures;
      const Regex& regex = regexOf(rule, captures);
      // A search may start inside a surrogate pair (where a rule took half of one); PCRE2 then
      // reads the low half as a character of its own, as it does for the library. On a line of
      // valid UTF-16 that reads nothing outside the line. A line that is not valid is checked
      // by PCRE2, which refuses it: no pattern matches in it.
      RegexMatch m = regex.Search(text, offset, lineUtfValid_, repo_.scratch(), kQuickSearchSteps);
      if (m.gaveUp) {
        spend(kQuickSearchSteps);
        // The search the library runs, within what is left of the work.
        const uint64_t bound = bounded_ ? kBoundedSearchSteps : kLibrarySearchSteps;
        const auto limit =
            static_cast<uint32_t>(std::min(bound, std::max<uint64_t>(1, workLeft())));
        m = regex.Search(text, offset, lineUtfValid_, repo_.scratch(), limit);
        nextClockLook_ = spent_;  // a long search: the clock is looked at next
        if (m.gaveUp) {
          // Past the search's bound there is no match in the rest of the line, as in the
          // library past its own; past the work left, the line is given up where it is.
          spend(limit);
          return {offset, -1};
        }
        spend(kLongSearchCost);
      } else {
        const int reached = m.start < 0 ? size : std::max(m.end, m.start);
        spend(kSearchCost + static_cast<uint64_t>(std::max(0, reached - offset)));
      }
      if (m.start == offset) {
        // Only a context entered keeps what was captured, for its dynamic rules.
        if (m.end > offset && rule.context.context != pack::kNone) {
          regex.LastCaptures(text, regexCaptures_);
        } else {
          regexCaptures_.clear();
        }
        return {m.end};
      }
      return {offset, m.start};
    }
    case T::StringDetect: {
      const auto s = pack_.CheckedText(pack::Str{rule.a, rule.b});
      const std::u16string dyn = dynamic ? withCaptures(s, false) : std::u16string();
      const std::u16string_view pattern = dynamic ? std::u16string_view(dyn) : s;
      if (pattern.size() > static_cast<size_t>(size - offset)) return {offset};
      return {sameText(text.substr(offset, pattern.size()), pattern, caseless)
                  ? offset + static_cast<int>(pattern.size())
                  : offset};
    }
    case T::WordDetect: {
      const auto word = pack_.CheckedText(pack::Str{rule.a, rule.b});
      const int len = static_cast<int>(word.size());
      if (size - offset < len) return {offset};
      // A word is bounded by delimiters, or by its own first and last characters where they
      // are delimiters themselves ("</nav" after a quote, "Scenarios:" before a letter).
      if (offset > 0 && !delimiter(delims, text[offset - 1]) && !delimiter(delims, c)) {
        return {offset};
      }
      if (!sameText(text.substr(offset, len), word, caseless)) return {offset};
      if (size == offset + len || delimiter(delims, text[offset + len]) ||
          delimiter(delims, text[offset + len - 1])) {
        return {offset + len};
      }
      return {offset};
    }
    case T::Count:
      break;
  }
  return {offset};
}

const Regex& NativeTokenizer::regexOf(const pack::Rule& rule, bool captures) {
  const bool dynamic = (rule.flags & pack::kDynamic) != 0;
  auto get = [&]() -> const Regex& {
    if (!dynamic) return repo_.RegexOf(rule.a, captures);
    const pack::Regex& re = pack_.Regexes()[rule.a];
    return repo_.DynamicRegex(withCaptures(pack_.CheckedText(re.pattern), true), re.flags,
                              captures);
  };
  if (!now_ || (!dynamic && repo_.HasRegex(rule.a, captures))) return get();
  // The first text of a language compiles its patterns as it meets them (Bash's take some
  // milliseconds in all); a host that lives long does that once.
  const auto before = now_();
  const Regex& regex = get();
  const auto took = now_() - before;
  if (stopAt_ < std::chrono::steady_clock::time_point::max() - took) stopAt_ += took;
  return regex;
}

bool NativeTokenizer::Bound(uint64_t work, std::chrono::steady_clock::time_point deadline,
                            std::function<std::chrono::steady_clock::time_point()> now) {
  bounded_ = true;
  workLimit_ = work > UINT64_MAX - spent_ ? UINT64_MAX : spent_ + work;
  stopAt_ = deadline;
  now_ = std::move(now);
  nextClockLook_ = spent_;
  return true;
}

bool NativeTokenizer::spend(uint64_t cost) {
  if (exhausted_) return true;
  spent_ += cost;
  if (spent_ >= workLimit_) {
    exhausted_ = true;
  } else if (now_ && spent_ >= nextClockLook_) {
    // The clock is only a safety net far beyond the work's bound, for a machine many times
    // slower than this one; it is looked at rarely, so the count of work decides in all but
    // that case.
    nextClockLook_ = spent_ + kClockLookEvery;
    exhausted_ = now_() >= stopAt_;
  }
  return exhausted_;
}

void NativeTokenizer::Line(std::u16string_view text, std::vector<engine::Span>& out) {
  const int size = static_cast<int>(text.size());
  auto apply = [&](int offset, int length, const pack::Format& f) {
    out.push_back(engine::Span{offset, length, static_cast<TokenType>(f.style)});
  };
  if (!usable_ || repo_.broken()) {
    apply(0, size, pack::Format{});
    return;
  }
  if (stack_.empty()) push(pack_.Definitions()[definition_].contextsBegin, {});

  // An empty line takes the context's empty-line switch, and where it has none its line-end
  // switch; not both, so an empty line after a line continuation is not skipped over.
  if (text.empty()) {
    for (int guard = 0; !isStay(topData().lineEmpty) || !isStay(topData().lineEnd);) {
      const pack::Switch& s = isStay(topData().lineEmpty) ? topData().lineEnd : topData().lineEmpty;
      if (!switchContext(s, {})) break;
      if (++guard > kMaxStandingSwitches) break;
    }
    apply(0, 0, top().format);
    return;
  }

  lineUtfValid_ = utfValid(text);
  skipOffsets_.Clear();
  capturesForLastDynamicSkip_.clear();
  int offset = 0;
  int beginOffset = 0;
  bool lineContinuation = false;
  pack::Format currentFormat = top().format;
  int firstNonSpace = -1;
  int lastOffset = offset;
  int standing = 0;
  do {
    if (lastOffset == offset) {
      if (++standing > kMaxStandingSwitches) break;
    } else {
      lastOffset = offset;
      standing = 0;
    }

    bool lookedAhead = false;
    int newOffset = 0;
    pack::Format newFormat{};
    bool haveFormat = false;
    const ResolvedContext& context = top();
    for (const uint32_t ruleId : context.rules) {
      const pack::Rule& rule = pack_.Rules()[ruleId];
      if (rule.column >= 0 && rule.column != offset) continue;
      if ((rule.flags & pack::kFirstNonSpace) != 0) {
        if (firstNonSpace < 0) {
          firstNonSpace = 0;
          while (firstNonSpace < size &&
                 (pack_.CharFlagsOf(text[firstNonSpace]) & pack::kSpace) != 0) {
            ++firstNonSpace;
          }
        }
        if (offset > firstNonSpace) continue;
      }
      if ((rule.flags & pack::kDynamic) != 0 &&
          capturesForLastDynamicSkip_ != stack_.back().captures) {
        skipOffsets_.Clear();
      }
      if (const int* skip = skipOffsets_.Find(ruleId); skip && (*skip < 0 || *skip > offset)) {
        continue;
      }

      if (spend(kRuleCost)) {
        // Out of work or time: what was coloured stays, the rest of the line is left without a
        // format.
        if (offset > beginOffset) apply(beginOffset, offset - beginOffset, currentFormat);
        return;
      }
      const Outcome outcome = match(rule, text, offset);
      newOffset = outcome.offset;
      if (outcome.skip < 0 || outcome.skip > offset) {
        skipOffsets_.Set(ruleId, outcome.skip);
        if ((rule.flags & pack::kDynamic) != 0) {
          capturesForLastDynamicSkip_ = stack_.back().captures;
        }
      }
      if (newOffset <= offset) continue;

      Captures captures;
      if (rule.type == pack::RuleType::RegExpr) captures = std::move(regexCaptures_);
      if ((rule.flags & pack::kLookAhead) != 0) {
        switchContext(rule.context, std::move(captures));
        lookedAhead = true;
        break;
      }
      switchContext(rule.context, std::move(captures));
      newFormat = rule.format.id != 0 ? rule.format : top().format;
      haveFormat = true;
      if (newOffset == size && rule.type == pack::RuleType::LineContinue) lineContinuation = true;
      break;
    }
    if (lookedAhead) continue;

    if (!haveFormat) {
      if ((topData().flags & pack::kFallthrough) != 0) {
        switchContext(topData().fallthrough, {});
        continue;
      }
      newOffset = offset + 1;
      newFormat = top().format;
    }

    if (newFormat.id != currentFormat.id) {
      if (offset > 0) apply(beginOffset, offset - beginOffset, currentFormat);
      beginOffset = offset;
      currentFormat = newFormat;
    }
    offset = newOffset;
  } while (offset < size);

  if (beginOffset < offset) apply(beginOffset, size - beginOffset, currentFormat);

  for (int guard = 0; !isStay(topData().lineEnd) && !lineContinuation;) {
    if (!switchContext(topData().lineEnd, {})) break;
    if (++guard > kMaxStandingSwitches) break;
  }
}

}  // namespace orva::highlighter::native
