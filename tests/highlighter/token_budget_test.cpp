// How much of a text the engine colours is decided by the work it counts, not by the clock: the
// same text gives the same tokens on an idle machine and on one many times busier (a clock that
// runs many times too fast), and the default work covers 64 KiB of every real source of this
// machine; the clock stays a bound behind it, so a hostile text still ends in time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "highlighter/engine_choice.h"
#include "highlighter/native/definition_pack.h"
#include "highlighter/native/repository.h"
#include "highlighter/native/tokenizer.h"
#include "highlighter/parity_inputs.h"
#include "highlighter/token_stream_access.h"
#include "orva/highlighter/lexer.h"
#include "support/hostile_text.h"

namespace orva::highlighter {
namespace {

using Clock = std::chrono::steady_clock;

// The clock of a machine `factor` times busier than this one: from the moment it is made, each
// real millisecond reads as `factor` milliseconds.
detail::SteadyClock busierBy(int factor) {
  const Clock::time_point start = Clock::now();
  return [start, factor] { return start + factor * (Clock::now() - start); };
}

struct Piece {
  TokenType type;
  std::string value;
  bool operator==(const Piece&) const = default;
};

std::vector<Piece> tokens(const Lexer& lexer, std::string_view text, TokenLimits limits,
                          detail::SteadyClock now) {
  auto s = detail::TokenStreamAccess::Tokenise(lexer, text, limits, std::move(now));
  EXPECT_TRUE(s.ok()) << s.error().message();
  std::vector<Piece> out;
  if (!s.ok()) return out;
  for (auto t = s->Next(); !t.end; t = s->Next()) out.push_back({t.type, std::string(t.value)});
  return out;
}

// The offset just past the last coloured token.
size_t colouredUpTo(const std::vector<Piece>& pieces) {
  size_t offset = 0, end = 0;
  for (const Piece& p : pieces) {
    offset += p.value.size();
    if (p.type != TokenType::Normal) end = offset;
  }
  return end;
}

// 64 KiB of a shell script of the usual kinds of line.
std::string bashText() {
  const std::string block =
      "#!/bin/bash\n"
      "# Builds every package named on the command line.\n"
      "set -euo pipefail\n"
      "for pkg in \"$@\"; do\n"
      "  if [[ -d \"$pkg\" && ! -e \"$pkg/.skip\" ]]; then\n"
      "    (cd \"$pkg\" && make -j\"$(nproc)\" >\"${LOG:-/tmp/build.log}\" 2>&1) || exit 1\n"
      "  fi\n"
      "  case \"${pkg##*/}\" in\n"
      "    lib*) echo \"library: ${pkg#lib}\" ;;\n"
      "    *) printf '%s\\n' \"$pkg\" | tr a-z A-Z ;;\n"
      "  esac\n"
      "done\n"
      "cat <<EOF >>\"$HOME/.built\"\n"
      "built $(date +%F) on $HOSTNAME\n"
      "EOF\n"
      "count=$(( count + ${#pkgs[@]} )); export count\n";
  std::string text;
  while (text.size() + block.size() <= 65536) text += block;
  return text;
}

// Whether this build runs the engine at the speed the wall clock's safety net is sized for. An
// unoptimised build (the sanitizer suite's) is tens of times slower: there the clock, not the
// count, ends a text that a release build colours whole, so what these tests compare is not there.
constexpr bool kReleaseSpeed =
#ifdef __OPTIMIZE__
    true;
#else
    false;
#endif

class TokenBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    if (detail::ProcessUsesLexingModule()) {
      GTEST_SKIP() << "the lexing library highlights here (definitions of the user's own): it "
                      "has only the clock";
    }
  }
};

// A text cut by its work: at the same token whether the machine is idle or fifty times busier.
// (Cut by the clock, the busy machine's text stopped at a fiftieth of the idle one's.)
TEST_F(TokenBudget, TheSameTokensIdleAndOnAMachineFiftyTimesBusier) {
  if (!kReleaseSpeed) GTEST_SKIP() << "an unoptimised build is slower than the clock allows for";
  const std::string text = bashText();
  TokenLimits limits;
  // About 50 us of work: a few hundred bytes into the text, and well inside the Budget even at
  // fifty times the time on a slow machine under load.
  limits.Work = 20'000;
  const auto idle = tokens(Lexer("Bash"), text, limits, [] { return Clock::now(); });
  const auto busy = tokens(Lexer("Bash"), text, limits, busierBy(50));
  std::string joined;
  for (const Piece& p : busy) joined += p.value;
  ASSERT_EQ(joined, text);
  const size_t cut = colouredUpTo(idle);
  EXPECT_GT(cut, 200u) << "too little was coloured";
  EXPECT_LT(cut, text.size() / 2) << "the work should run out inside the text";
  EXPECT_EQ(colouredUpTo(busy), cut);
  EXPECT_TRUE(busy == idle) << "the busy machine's tokens differ from the idle one's";
}

// The same with the default limits, on a machine three times busier: the whole text coloured.
TEST_F(TokenBudget, ARealScriptIsColouredWholeIdleAndBusy) {
  if (!kReleaseSpeed) GTEST_SKIP() << "an unoptimised build is slower than the clock allows for";
  const std::string text = bashText();
  const auto idle = tokens(Lexer("Bash"), text, TokenLimits{}, [] { return Clock::now(); });
  const auto busy = tokens(Lexer("Bash"), text, TokenLimits{}, busierBy(3));
  EXPECT_GT(colouredUpTo(idle), text.size() - 100);
  EXPECT_TRUE(busy == idle);
}

// A text the engine takes long over still ends within its budget on a busy machine: the clock
// remains the bound behind the work.
TEST_F(TokenBudget, HostileTextsEndWithinTheBudgetOnABusyMachine) {
  for (const auto& text : testing::HostileTexts()) {
    const auto lexer = LexerForFileName(text.name);
    if (!lexer) continue;
    SCOPED_TRACE(text.name);
    TokenLimits limits;
    limits.Work = UINT64_MAX;  // only the clock bounds it
    const auto start = Clock::now();
    const auto pieces = tokens(*lexer, text.content, limits, busierBy(10));
    // A tenth of the budget in real time, with a wide margin for a slow or loaded machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    std::string joined;
    for (const Piece& p : pieces) joined += p.value;
    EXPECT_EQ(joined, text.content);
  }
}

// The default work covers 64 KiB of every language's files on this machine (those the parity
// test runs), counted as the engine counts it: the same on every machine and every run.
TEST(TokenBudgetWork, TheDefaultWorkCoversSixtyFourKiBOfEveryRealSource) {
  native::NativeRepository repo(native::DefinitionPack::Builtin().value());
  const auto texts = native::machineTexts(repo, 4, 24 * 1024);
  ASSERT_GE(texts.size(), 10u);
  for (const auto& [language, files] : texts) {
    std::string once;
    for (const std::string& file : files) once += file;
    if (once.empty()) continue;
    std::string text;
    while (text.size() < 65536) text += once;
    text.resize(65536);
    auto tok = repo.NewTokenizer(language);
    ASSERT_NE(tok, nullptr) << language;
    ASSERT_TRUE(tok->Bound(TokenLimits::kDefaultWork, Clock::time_point::max(), nullptr));
    std::vector<engine::Span> spans;
    size_t pos = 0, lines = 0;
    while (pos <= text.size() && !tok->Exhausted()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      std::u16string line = native::ToUtf16(std::string_view(text).substr(pos, nl - pos));
      line.resize(std::min(line.size(), TokenLimits::kDefaultMaxLineUnits));
      spans.clear();
      tok->Line(line, spans);
      pos = nl + 1;
      ++lines;
    }
    EXPECT_FALSE(tok->Exhausted()) << language << ": work ran out at line " << lines;
    const auto* own = dynamic_cast<const native::NativeTokenizer*>(tok.get());
    ASSERT_NE(own, nullptr);
    RecordProperty(language, std::to_string(own->Spent()));
  }
}

}  // namespace
}  // namespace orva::highlighter
