// The parts of the native engine that its parity with the lexing library does not
// show: a damaged pack is refused or leaves texts plain (never read out of bounds), file name
// patterns, the directories of the user's own definitions, and a line given up at its deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "highlighter/engine_choice.h"
#include "highlighter/native/definition_pack.h"
#include "highlighter/native/repository.h"
#include "support/tree.h"

namespace orva::highlighter::native {
namespace {

using detail::UserDefinitionDirectory;
using engine::Span;

// A copy of the built-in pack that a test may damage, aligned as the pack must be.
class PackCopy {
 public:
  PackCopy() {
    const auto bytes = DefinitionPack::BuiltinBytes();
    words_.resize((bytes.size() + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    std::memcpy(words_.data(), bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words_.data()); }
  std::span<const uint8_t> bytes(size_t size) const {
    return {reinterpret_cast<const uint8_t*>(words_.data()), size};
  }
  std::span<const uint8_t> bytes() const { return bytes(size_); }
  pack::Header& header() { return *reinterpret_cast<pack::Header*>(data()); }
  template <typename T>
  T& at(pack::Section section, size_t index) {
    return reinterpret_cast<T*>(data() + header().sections[section].offset)[index];
  }
  size_t size() const { return size_; }

 private:
  std::vector<uint64_t> words_;
  size_t size_ = 0;
};

TEST(DefinitionPack, TheBuiltInPackOpensAndEveryDefinitionPassesItsCheck) {
  const auto& pack = DefinitionPack::Builtin();
  ASSERT_TRUE(pack.ok()) << pack.error().message();
  ASSERT_GT(pack->Definitions().size(), 300u);
  for (uint32_t d = 0; d < pack->Definitions().size(); ++d) {
    EXPECT_TRUE(pack->CheckDefinition(d)) << ToUtf8(pack->Text(pack->Definitions()[d].name));
  }
  EXPECT_FALSE(pack->CheckDefinition(static_cast<uint32_t>(pack->Definitions().size())));
}

TEST(DefinitionPack, ADamagedHeaderOrTableIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::function<size_t(PackCopy&)> damage;  // the size of the damaged pack
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"empty", [](PackCopy&) { return size_t{0}; }, "shorter than its header"},
      {"cut inside the header", [](PackCopy&) { return sizeof(pack::Header) - 1; },
       "shorter than its header"},
      {"other magic",
       [](PackCopy& p) {
         p.header().magic[0] = 'X';
         return p.size();
       },
       "not a pack"},
      {"other version",
       [](PackCopy& p) {
         p.header().version += 1;
         return p.size();
       },
       "of another version"},
      {"cut short", [](PackCopy& p) { return p.size() / 2; }, "a table lies outside the pack"},
      {"a table past the end",
       [](PackCopy& p) {
         p.header().sections[pack::kRules].count = 0x7FFFFFFF;
         return p.size();
       },
       "a table lies outside the pack"},
      {"a misaligned table",
       [](PackCopy& p) {
         p.header().sections[pack::kRules].offset += 1;
         return p.size();
       },
       "a table lies outside the pack"},
      {"a missing character page",
       [](PackCopy& p) {
         p.at<uint16_t>(pack::kCharPageIndex, 3) = 0xFFFF;
         return p.size();
       },
       "names a missing page"},
      {"a definition's contexts outside",
       [](PackCopy& p) {
         p.at<pack::Definition>(pack::kDefinitions, 0).contextsCount = 0x7FFFFFFF;
         return p.size();
       },
       "a definition lies outside the pack"},
      {"a pattern outside",
       [](PackCopy& p) {
         p.at<pack::Str>(pack::kPatterns, 0).offset = 0xFFFFFFF0;
         return p.size();
       },
       "a file name pattern lies outside the pack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackCopy copy;
    const size_t size = c.damage(copy);
    const auto opened = DefinitionPack::Open(copy.bytes(size));
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().message().find("highlighter: definition pack: "), std::string::npos)
        << opened.error().message();
    EXPECT_NE(opened.error().message().find(c.reason), std::string::npos)
        << opened.error().message();
  }
}

// A definition whose tables point outside the pack is never run: its text comes out plain, and
// the repository trusts nothing of the pack from then on.
TEST(DefinitionPack, ADefinitionWithReferencesOutsideThePackHighlightsNothing) {
  PackCopy copy;
  auto opened = DefinitionPack::Open(copy.bytes());
  ASSERT_TRUE(opened.ok());
  NativeRepository lookup(*opened);
  const uint32_t cpp = lookup.IndexOf(u"C++");
  ASSERT_NE(cpp, pack::kNone);
  const pack::Definition d = opened->Definitions()[cpp];
  const pack::Context first = opened->Contexts()[d.contextsBegin];
  ASSERT_GT(first.rulesCount, 0u);
  copy.at<uint32_t>(pack::kRuleRefs, first.rulesBegin) = 0xFFFFFFF0;
  auto damaged = DefinitionPack::Open(copy.bytes());
  ASSERT_TRUE(damaged.ok());  // the tables' bounds are whole; one reference inside is not
  EXPECT_FALSE(damaged->CheckDefinition(cpp));

  NativeRepository repo(*damaged);
  auto tok = repo.NewTokenizer("C++");
  ASSERT_NE(tok, nullptr);
  std::vector<Span> spans;
  tok->Line(u"int main() { return 0; }", spans);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].offset, 0);
  EXPECT_EQ(spans[0].length, 24);
  EXPECT_EQ(spans[0].type, TokenType::Normal);
  EXPECT_TRUE(repo.broken());
}

TEST(FileNamePattern, StarsAndQuestionMarksAsTheLibraryMatchesThem) {
  struct Case {
    std::u16string name, pattern;
    bool match;
  } cases[] = {
      {u"main.cpp", u"*.cpp", true},
      {u".cpp", u"*.cpp", true},
      {u"main.cpp.orig", u"*.cpp", false},
      {u"main.CPP", u"*.cpp", false},  // case counts
      {u"Makefile", u"Makefile", true},
      {u"Makefile.am", u"Makefile", false},
      {u"Makefile.am", u"Makefile*", true},
      {u"a.b.c", u"*.*", true},
      {u"abc", u"*.*", false},
      {u"x1", u"x?", true},
      {u"x", u"x?", false},
      {u"x12", u"x?", false},
      {u"file_contexts_lo", u"file_contexts_*", true},
      {u"", u"*", true},
      {u"", u"?", false},
      {u"ab", u"a*b*", true},
      {u"aXbYc", u"a*b*c", true},
      {u"aXbY", u"a*b*c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesFileNamePattern(c.name, c.pattern), c.match)
        << ToUtf8(c.name) << " ~ " << ToUtf8(c.pattern);
  }
}

TEST(Utf16, InvalidUtf8BecomesReplacementCharactersAndBackAgain) {
  EXPECT_EQ(ToUtf16("a\xc3\xa9\xf0\x9f\x98\x80"), u"a\u00e9\U0001F600");
  EXPECT_EQ(ToUtf16("a\xff"
                    "b\xc3"),
            u"a\uFFFDb\uFFFD");
  EXPECT_EQ(ToUtf8(u"a\u00e9\U0001F600"), "a\xc3\xa9\xf0\x9f\x98\x80");
  const std::u16string lone = {u'x', char16_t{0xD800}, u'y'};
  EXPECT_EQ(ToUtf8(lone), "x\xef\xbf\xbdy");
}

// The directories where the lexing library finds definitions of the user's own, in its order.
TEST(UserDefinitions, FoundWhereTheLibraryLooksAndNowhereElse) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  auto make = [&](const std::string& rel) {
    fs::create_directories(dir.Path(rel));
    return dir.Path(rel);
  };
  std::map<std::string, std::string> env;
  static std::map<std::string, std::string>* current = nullptr;
  current = &env;
  auto getenv = [](std::string_view name) -> std::string {
    auto it = current->find(std::string(name));
    return it == current->end() ? std::string() : it->second;
  };

  env = {{"HOME", dir.Path("home")}, {"XDG_DATA_DIRS", dir.Path("sys")}};
  EXPECT_EQ(UserDefinitionDirectory(getenv), "") << "nothing there yet";
  make("home/.local/share");
  EXPECT_EQ(UserDefinitionDirectory(getenv), "");
  const std::string katepart = make("sys/katepart5/syntax");
  EXPECT_EQ(UserDefinitionDirectory(getenv), katepart);
  const std::string homeSyntax = make("home/.local/share/org.kde.syntax-highlighting/syntax");
  EXPECT_EQ(UserDefinitionDirectory(getenv), homeSyntax) << "the user's own data comes first";

  // XDG_DATA_HOME stands in for ~/.local/share; relative entries of XDG_DATA_DIRS count for
  // nothing, and the system's directories are looked at in their order.
  const std::string second = make("second/org.kde.syntax-highlighting/syntax");
  env = {{"HOME", dir.Path("home")},
         {"XDG_DATA_HOME", dir.Path("empty")},
         {"XDG_DATA_DIRS",
          "relative:" + dir.Path("none") + ":" + dir.Path("second") + ":" + dir.Path("sys")}};
  EXPECT_EQ(UserDefinitionDirectory(getenv), second);
  // A file where a directory is looked for is no directory of definitions.
  env = {{"XDG_DATA_HOME", dir.Path("filedata")}, {"XDG_DATA_DIRS", dir.Path("none")}};
  make("filedata/org.kde.syntax-highlighting");
  testing::WriteFileOrDie(dir.Path("filedata/org.kde.syntax-highlighting/syntax"), "x");
  EXPECT_EQ(UserDefinitionDirectory(getenv), "");
  current = nullptr;
}

// A line runs until its work is done or its deadline has passed, and no further: what was lexed
// by then keeps its formats, the rest of the line has none.
TEST(NativeTokenizer, GivesUpALineAtItsBound) {
  NativeRepository repo(DefinitionPack::Builtin().value());
  std::u16string line;
  for (int i = 0; i < 200; ++i) line += u"int v = 42; ";
  auto whole = repo.NewTokenizer("C++");
  std::vector<Span> all;
  whole->Line(line, all);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().offset + all.back().length, static_cast<int>(line.size()));
  EXPECT_FALSE(whole->Exhausted());

  const auto now = [] { return std::chrono::steady_clock::now(); };
  const struct {
    const char* name;
    uint64_t work;
    std::chrono::steady_clock::time_point deadline;
  } bounds[] = {
      {"deadline passed", UINT64_MAX, now() - std::chrono::seconds(1)},
      {"work spent", 200, now() + std::chrono::hours(1)},
  };
  for (const auto& bound : bounds) {
    SCOPED_TRACE(bound.name);
    auto late = repo.NewTokenizer("C++");
    EXPECT_TRUE(late->Bound(bound.work, bound.deadline, now));
    std::vector<Span> some;
    late->Line(line, some);
    EXPECT_TRUE(late->Exhausted());
    const int covered = some.empty() ? 0 : some.back().offset + some.back().length;
    EXPECT_LT(covered, static_cast<int>(line.size()));
    // Whatever was coloured is coloured as without a bound.
    for (const Span& s : some) {
      auto it = std::find_if(all.begin(), all.end(), [&](const Span& a) {
        return a.offset <= s.offset && s.offset + s.length <= a.offset + a.length;
      });
      ASSERT_NE(it, all.end());
      EXPECT_EQ(it->type, s.type);
    }
  }
}

}  // namespace
}  // namespace orva::highlighter::native
