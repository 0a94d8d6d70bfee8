// The token stream over an engine's line tokenizer (either engine's: engine_interface.h): lines
// go in as UTF-16, formats come back as UTF-16 ranges, and tokens go out as byte ranges of the
// original text, so the values always add up to the input even when it is not valid UTF-8.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "highlighter/engine_choice.h"
#include "highlighter/repository_pool.h"
#include "highlighter/token_stream_access.h"
#include "orva/base/utf8.h"
#include "orva/highlighter/lexer.h"

namespace orva::highlighter {

namespace {

// The largest text a tokenizer takes: its offsets are ints, and a line grows to at most one
// UTF-16 unit per byte.
constexpr size_t kMaxText = size_t{1} << 30;

using Clock = std::chrono::steady_clock;

}  // namespace

struct TokenStream::Impl {
  Impl(detail::Lease l, std::unique_ptr<engine::LineTokenizer> tok, std::string_view t,
       size_t maxLine, uint64_t w, Clock::duration b, detail::SteadyClock n)
      : lease(std::move(l)),
        hl(std::move(tok)),
        text(t),
        maxLineUnits(maxLine),
        work(w),
        budget(b),
        now(std::move(n)) {}

  // Highlights the next line into `queue`; false once the text is used up.
  bool fillLine();
  // Converts `line` into `buf` (the first `len16` units), recording in `offs` the byte offset of
  // every unit when the line is not plain ASCII (left empty when it is).
  void toUtf16(std::string_view line);
  size_t byteAt(size_t unit) const { return offs.empty() ? unit : offs[unit]; }

  detail::Lease lease;  // first member: the tokenizer below, the repository's, goes first
  std::unique_ptr<engine::LineTokenizer> hl;
  std::string_view text;
  size_t maxLineUnits;
  uint64_t work;
  Clock::duration budget;
  detail::SteadyClock now;
  // When no more is lexed: set at the first line (see fillLine).
  std::optional<Clock::time_point> deadline;
  bool selfBounded = false;  // the tokenizer counts its work and looks at the clock itself
  size_t pos = 0;
  bool finished = false;
  std::vector<Token> queue;
  size_t head = 0;
  std::vector<engine::Span> spans;
  std::u16string buf;
  size_t len16 = 0;
  std::vector<uint32_t> offs;
};

void TokenStream::Impl::toUtf16(std::string_view line) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const size_t n = line.size();
  buf.resize(n);
  char16_t* out = buf.data();
  size_t i = 0;
  for (; i < n && p[i] < 0x80; ++i) out[i] = static_cast<char16_t>(p[i]);
  offs.clear();
  if (i == n) {
    len16 = n;
    return;
  }
  offs.resize(n + 1);
  for (size_t k = 0; k < i; ++k) offs[k] = static_cast<uint32_t>(k);
  size_t u = i;
  while (i < n) {
    if (p[i] < 0x80) {
      offs[u] = static_cast<uint32_t>(i);
      out[u++] = static_cast<char16_t>(p[i++]);
      continue;
    }
    char32_t cp = 0;
    const size_t used = Utf8Sequence(line.substr(i), cp);
    offs[u] = static_cast<uint32_t>(i);
    if (used == 0) {
      out[u++] = char16_t{0xFFFD};
      i += 1;
    } else if (cp < 0x10000) {
      out[u++] = static_cast<char16_t>(cp);
      i += used;
    } else {
      out[u++] = HighSurrogate(cp);
      // A range that ended between the two halves would cut the character; the low half maps to
      // the character's end, so such a cut moves to the character boundary.
      offs[u] = static_cast<uint32_t>(i + used);
      out[u++] = LowSurrogate(cp);
      i += used;
    }
  }
  offs[u] = static_cast<uint32_t>(n);
  len16 = u;
}

bool TokenStream::Impl::fillLine() {
  if (finished) return false;
  // A tokenizer that bounds itself (the native engine's) looks at the clock as it counts its
  // work; only the KSyntaxHighlighting engine's time is looked at here, between its lines.
  if (hl->Exhausted() || (deadline && !selfBounded && now() >= *deadline)) {
    // Out of work or time: the rest of the text, line feeds and all, is one unlexed piece.
    if (pos < text.size()) queue.push_back(Token{TokenType::Normal, text.substr(pos), false});
    finished = true;
    return true;
  }
  const size_t nl = text.find('\n', pos);
  const size_t end = nl == std::string_view::npos ? text.size() : nl;
  const std::string_view line = text.substr(pos, end - pos);
  toUtf16(line);
  // Only the head of a long line goes to the tokenizer (not splitting a surrogate pair); its tail
  // stays unlexed, like the rest of a line the tokenizer leaves without a format.
  size_t lexed = std::min(len16, maxLineUnits);
  if (lexed < len16 && lexed > 0 && IsHighSurrogate(buf[lexed - 1])) {
    --lexed;
  }
  spans.clear();
  // The native engine can stop inside a line: it counts its work from the start of the first
  // line, with the budget behind it, and stops where either runs out. The KSyntaxHighlighting
  // engine cannot, and loads a language's definitions during its first line: its budget starts
  // when that line is done.
  if (!deadline) {
    const Clock::time_point start = now();
    selfBounded = hl->Bound(work, start + budget, now);
    if (selfBounded) deadline = start + budget;
  }
  hl->Line(std::u16string_view(buf.data(), lexed), spans);
  if (!deadline) deadline = now() + budget;

  auto push = [&](size_t from16, size_t to16, TokenType type) {
    const size_t a = byteAt(from16), b = byteAt(to16);
    if (b > a) queue.push_back(Token{type, line.substr(a, b - a), false});
  };
  size_t cursor = 0;
  TokenType endType = TokenType::Normal;
  for (const engine::Span& s : spans) {
    if (s.offset < 0 || s.length < 0) continue;
    const size_t from = std::max(cursor, std::min(static_cast<size_t>(s.offset), lexed));
    const size_t to =
        std::min(static_cast<size_t>(s.offset) + static_cast<size_t>(s.length), lexed);
    if (from > cursor) push(cursor, from, TokenType::Normal);
    if (to > from) {
      push(from, to, s.type);
      cursor = to;
    }
    if (to >= lexed && static_cast<size_t>(s.offset) <= lexed) endType = s.type;
  }
  if (cursor < len16) {
    push(cursor, len16, TokenType::Normal);
    endType = TokenType::Normal;
  }
  if (nl == std::string_view::npos) {
    finished = true;
  } else {
    queue.push_back(Token{endType, text.substr(nl, 1), false});
    pos = nl + 1;
  }
  return true;
}

TokenStream::TokenStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TokenStream::TokenStream(TokenStream&&) noexcept = default;
TokenStream& TokenStream::operator=(TokenStream&&) noexcept = default;
TokenStream::~TokenStream() = default;

Token TokenStream::Next() {
  Impl& s = *impl_;
  while (s.head == s.queue.size()) {
    s.queue.clear();
    s.head = 0;
    if (!s.fillLine()) return Token{TokenType::Normal, {}, true};
  }
  return s.queue[s.head++];
}

Expected<TokenStream> detail::TokenStreamAccess::Tokenise(const Lexer& lexer, std::string_view text,
                                                          TokenLimits limits, SteadyClock now) {
  if (limits.MaxLineUnits == 0) limits.MaxLineUnits = TokenLimits::kDefaultMaxLineUnits;
  if (limits.Work == 0) limits.Work = TokenLimits::kDefaultWork;
  if (limits.Budget <= std::chrono::nanoseconds::zero())
    limits.Budget = TokenLimits::kDefaultBudget;
  if (text.size() >= kMaxText) {
    return Error::New("highlighter: text of " + std::to_string(text.size()) +
                      " bytes is too large to tokenise");
  }
  auto lease = detail::RepositoryPool::Shared().Acquire(lexer.Name());
  if (!lease.ok()) return lease.error();
  auto tokenizer = (*lease)->repository().NewTokenizer(lexer.Name());
  if (tokenizer == nullptr) {
    return Error::New("highlighter: no lexer named \"" + lexer.Name() + "\"");
  }
  (*lease)->NoteUsed(lexer.Name());
  return TokenStream(std::make_unique<TokenStream::Impl>(
      std::move(lease).value(), std::move(tokenizer), text, limits.MaxLineUnits, limits.Work,
      std::chrono::duration_cast<Clock::duration>(limits.Budget), std::move(now)));
}

Expected<TokenStream> Tokenise(const Lexer& lexer, std::string_view text, TokenLimits limits) {
  return detail::TokenStreamAccess::Tokenise(lexer, text, limits,
                                             [] { return std::chrono::steady_clock::now(); });
}

std::jthread StartPrewarm(std::string fileName, Prewarm depth) {
  detail::RepositoryPool::Shared().ExpectWarmUp();
  return std::jthread([fileName = std::move(fileName), depth](std::stop_token stop) {
    detail::RepositoryPool::Shared().WarmUp([&](detail::PooledRepository& repo) {
      const std::string name = repo.repository().NameForFileName(fileName);
      if (!name.empty()) repo.Load(name);
    });
    // The packed definitions load in a millisecond or two when first used; loading all of them
    // ahead would only cost memory (some 10 MB). The lexing library's take up to 0.2 s each.
    if (depth == Prewarm::EveryDefinition && detail::ProcessUsesLexingModule()) {
      detail::RepositoryPool::Shared().LoadEveryDefinition(std::move(stop));
    }
  });
}

Token MergingStream::Next() {
  if (!havePending_) {
    pending_ = inner_.Next();
    havePending_ = true;
  }
  if (pending_.end) return pending_;
  Token cur = pending_;
  for (;;) {
    const Token t = inner_.Next();
    if (!t.end && t.type == cur.type && t.value.data() == cur.value.data() + cur.value.size()) {
      cur.value = std::string_view(cur.value.data(), cur.value.size() + t.value.size());
      continue;
    }
    pending_ = t;
    return cur;
  }
}

}  // namespace orva::highlighter
