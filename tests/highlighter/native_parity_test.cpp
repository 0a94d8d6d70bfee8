// The native engine against the lexing library it stands in for: the same definitions
// found for the same names, and the same formats for the same lines, format by format. Texts are
// real files of this machine (sources, scripts, build files of the installed packages) and, for
// every definition, lines made from the definition's own words and characters mixed with
// numbers, quotes, escapes, spaces and characters from beyond ASCII, so that each definition's
// rules and the contexts they lead into are exercised, including those no file here is
// written in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "highlighter/ksyntax/module_build.h"
#include "highlighter/ksyntax/module_loader.h"
#include "highlighter/native/definition_pack.h"
#include "highlighter/native/repository.h"
#include "highlighter/parity_inputs.h"

namespace orva::highlighter::native {
namespace {

using detail::LexingModule;
using engine::Span;

// Runs two tokenizing engines side by side and fails wherever their answers differ. The fixture
// loads the lexing module once for the suite and gives each test a fresh repository from either
// engine; the tests then ask both for names, or pass lines through Compare, which stops at the
// first line whose spans are unequal. Inputs come from files on disk, written samples and random
// lines that Vocabulary assembles from a definition's rules. Neither engine is checked against
// fixed expectations, so an answer on which both are wrong in the same way passes.
class NativeParity : public ::testing::Test {
 protected:
  // A failed load is not reported here: the Expected keeps the error, and SetUp asserts on it
  // before each test.
  static void SetUpTestSuite() {
    module_ = new Expected<LexingModule>(LexingModule::Load({ORVA_LEXING_BUILD_TREE}));
  }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(module_->ok()) << module_->error().message();
    ASSERT_TRUE(DefinitionPack::Builtin().ok()) << DefinitionPack::Builtin().error().message();
    // Reached only when both assertions above hold, since a fatal failure returns from SetUp and
    // gtest then skips the test body. The repository comes from the module's engine; gtest
    // destroys each fixture before TearDownTestSuite deletes the module, so the repository goes
    // first.
    library_ = (*module_)->engine().NewRepository();
    native_ = std::make_unique<NativeRepository>(*DefinitionPack::Builtin());
  }

  // Runs `lines` through both engines as one text of `definition`; the first line where their
  // formats differ, described, or empty when they agree throughout.
  std::string Compare(const std::string& definition, const std::vector<std::u16string>& lines) {
    // New tokenizers for every call, so no context left open by one text leaks into the next.
    auto lib = library_->NewTokenizer(definition);
    auto own = native_->NewTokenizer(definition);
    // A null tokenizer counts as a difference even when both are null, so a misspelt definition
    // name in a sample cannot pass unnoticed.
    if (lib == nullptr || own == nullptr) {
      return definition + ": known to " + (lib ? "the library only" : "neither or us only");
    }
    std::vector<Span> a, b;
    for (size_t i = 0; i < lines.size(); ++i) {
      a.clear();
      b.clear();
      // Both tokenizers get every line in order, because a line's formats can depend on what
      // earlier lines opened, such as a here-document. For the same reason the comparison stops at
      // the first mismatch: later ones may only follow from it.
      lib->Line(lines[i], a);
      own->Line(lines[i], b);
      if (a != b) {
        return definition + ", line " + std::to_string(i + 1) + " \"" + ToUtf8(lines[i]) +
               "\"\n  library: " + describe(a) + "\n  ours:    " + describe(b);
      }
    }
    return {};
  }

  // Writes each span as offset+length:type, so a span of three units at the start of a line begins
  // "0+3:".
  static std::string describe(const std::vector<Span>& spans) {
    std::string out;
    for (const Span& s : spans) {
      out += std::to_string(s.offset) + "+" + std::to_string(s.length) + ":" +
             std::string(TokenTypeName(s.type)) + " ";
    }
    return out;
  }

  static Expected<LexingModule>* module_;
  std::unique_ptr<engine::Repository> library_;
  std::unique_ptr<NativeRepository> native_;
};

Expected<LexingModule>* NativeParity::module_ = nullptr;

// Splits at '\n' and drops it; a '\r' stays in its line. The `<=` lets the loop run once more at
// the very end, so "a\n" gives "a" and an empty line, and an empty text gives one empty line.
// Setting pos to one past the size then ends the loop.
std::vector<std::u16string> splitLines(const std::string& text) {
  std::vector<std::u16string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(ToUtf16(std::string_view(text).substr(pos, nl - pos)));
    pos = nl + 1;
  }
  return lines;
}

// ---- names -------------------------------------------------------------------------------------

TEST_F(NativeParity, TheSameDefinitionsByNameAndFileName) {
  std::vector<std::string> libNames = library_->Names();
  std::vector<std::string> ownNames = native_->Names();
  // The order in which an engine lists its names is not part of the comparison, so both lists are
  // sorted first.
  std::sort(libNames.begin(), libNames.end());
  std::sort(ownNames.begin(), ownNames.end());
  ASSERT_EQ(libNames, ownNames);
  // Guards against two equally empty or truncated lists passing as equal.
  ASSERT_GT(ownNames.size(), 300u);

  for (const std::string& name : ownNames) {
    std::string upper = name, lower = name;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes beyond ASCII have where char is signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The changed spellings need not be found; the engines only have to agree on whether, and as
    // what, they are found.
    for (const std::string& asked : {name, upper, lower, name + " "}) {
      EXPECT_EQ(native_->NameOf(asked), library_->NameOf(asked)) << asked;
      EXPECT_EQ(native_->VisibleNameIgnoringCase(asked), library_->VisibleNameIgnoringCase(asked))
          << asked;
    }
  }

  // Every file name pattern of every definition, filled in several ways, and names of files
  // people have: where several definitions claim a name, the same one must win.
  std::set<std::string> fileNames = {
      "Makefile",
      "makefile",
      "CMakeLists.txt",
      "main.cpp",
      "main.c",
      "x.h",
      "setup.py",
      ".bashrc",
      "Dockerfile",
      "index.html",
      "a.md",
      "README",
      "notes.txt",
      "x.hpp",
      "x.inc",
      "x.m",
      "x.pl",
      "x.t",
      "x.sql",
      "x.json",
      "x.xml",
      "x.v",
      "x.d",
      "x.pro",
      "x.tex",
      "x.ml",
      "x.fs",
      "x.asm",
      "x.s",
      "x.y",
      "Kconfig",
      "meson.build",
      "x.build",
      "PKGBUILD",
      "x.spec",
      "x.l",
      "dir/main.rs",
      "a/b/c.go",
      "x.",
      ".",
      "",
      "*",
      "\xc3\xa9t\xc3\xa9.py",
      "x.R",
      "x.r",
      "x.S",
      "x.C",
      "x.H",
  };
  for (const auto& d : DefinitionPack::Builtin()->Definitions()) {
    // A definition holds no patterns itself, only a begin and a count into the pack's shared
    // pattern table.
    for (uint32_t p = d.patternsBegin; p < d.patternsBegin + d.patternsCount; ++p) {
      const std::string pattern =
          ToUtf8(DefinitionPack::Builtin()->Text(DefinitionPack::Builtin()->Patterns()[p]));
      // For a pattern "*.py" the fills give ".py", "x.py", "a.b.py" and "foo-bar.py". Characters
      // other than '*' and '?' are copied as they stand. The set drops names that several patterns
      // produce.
      for (const char* fill : {"", "x", "a.b", "foo-bar"}) {
        std::string name;
        for (char c : pattern) {
          if (c == '*') {
            name += fill;
          } else if (c == '?') {
            name += 'q';
          } else {
            name += c;
          }
        }
        fileNames.insert(name);
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        fileNames.insert(upper);
      }
    }
  }
  int differ = 0;
  for (const std::string& name : fileNames) {
    const std::string want = library_->NameForFileName(name);
    const std::string got = native_->NameForFileName(name);
    // The && order matters: differ goes up only for a real mismatch, and goes on counting after
    // the first 20 have been printed, so the final message has the full number.
    if (want != got && ++differ <= 20) {
      ADD_FAILURE() << "\"" << name << "\": library " << want << ", ours " << got;
    }
  }
  EXPECT_EQ(differ, 0) << "of " << fileNames.size() << " names";
}

// ---- texts -------------------------------------------------------------------------------------

TEST_F(NativeParity, TheSameFormatsForFilesOfThisMachine) {
  // The library, not the native engine, decides which definition a file belongs to, so a fault in
  // native file name matching cannot change what is compared here. At most 4 files per definition,
  // each cut to 24 KiB.
  const auto texts = machineTexts(*library_, 4, 24 * 1024);
  ASSERT_GE(texts.size(), 10u) << "too few files of known languages on this machine";
  int failures = 0;
  size_t compared = 0;
  for (const auto& [definition, files] : texts) {
    for (const std::string& text : files) {
      ++compared;
      const std::string diff = Compare(definition, splitLines(text));
      if (!diff.empty() && ++failures <= 25) ADD_FAILURE() << diff;
    }
  }
  EXPECT_EQ(failures, 0) << "of " << compared << " files";
}

// The written texts: captured delimiters, nested languages, line continuations.
TEST_F(NativeParity, TheSameFormatsForCapturedDelimitersAndNestedLanguages) {
  int failures = 0;
  for (const SampleText& sample : writtenTexts()) {
    const std::string diff = Compare(sample.definition, splitLines(sample.text));
    if (!diff.empty()) {
      ++failures;
      ADD_FAILURE() << diff;
    }
  }
  EXPECT_EQ(failures, 0);
}

// Lines made of a definition's own vocabulary: the strings, words, keywords and characters its
// rules look for, and pieces every language has.
class Vocabulary {
 public:
  Vocabulary(const DefinitionPack& pack, uint32_t definition) {
    const pack::Definition& d = pack.Definitions()[definition];
    for (uint32_t c = d.contextsBegin; c < d.contextsBegin + d.contextsCount; ++c) {
      const pack::Context& ctx = pack.Contexts()[c];
      for (uint32_t i = ctx.rulesBegin; i < ctx.rulesBegin + ctx.rulesCount; ++i) {
        // Two steps of indirection: a context's range indexes RuleRefs, and each entry there
        // indexes Rules.
        add(pack, pack.Rules()[pack.RuleRefs()[i]]);
      }
    }
    // These pieces also keep pieces_ from being empty when a definition's rules yield nothing,
    // which Lines relies on: its `size() - 1` would otherwise wrap around.
    for (const char* common : {" ",
                               "  ",
                               "\t",
                               "x",
                               "foo",
                               "_bar9",
                               "42",
                               "3.14",
                               "1e10",
                               ".5",
                               "0x1F",
                               "0755",
                               "'",
                               "\"",
                               "\\",
                               "\\n",
                               "\\x4f",
                               "'a'",
                               "'\\''",
                               "(",
                               ")",
                               "{",
                               "}",
                               "[",
                               "]",
                               "<",
                               ">",
                               ";",
                               ",",
                               ".",
                               ":",
                               "=",
                               "+",
                               "-",
                               "*",
                               "/",
                               "#",
                               "%",
                               "$",
                               "@",
                               "!",
                               "?",
                               "&",
                               "|",
                               "~",
                               "^",
                               "`",
                               "\xc3\xa9",
                               "\xe6\x97\xa5\xe6\x9c\xac",
                               "\xf0\x9f\x98\x80",
                               "\xc2\xa0",
                               "// c",
                               "/* c */",
                               "-- c",
                               "# c",
                               "<!-- c -->",
                               "TODO",
                               "FIXME",
                               "\xef\xbc\x91"}) {
      pieces_.push_back(ToUtf16(common));
    }
  }

  // The lines depend only on the generator's state and the pieces, so one seed repeats them with
  // the same standard library; another library's distributions may draw differently.
  std::vector<std::u16string> Lines(std::mt19937& rng, int count) const {
    std::vector<std::u16string> lines;
    std::uniform_int_distribution<size_t> piece(0, pieces_.size() - 1);
    std::uniform_int_distribution<int> length(0, 14);
    for (int i = 0; i < count; ++i) {
      std::u16string line;
      // Two separate draws: the first makes one line in fifteen empty, the second gives the others
      // 1 to 15 pieces.
      const int n = length(rng) == 0 ? 0 : length(rng) + 1;
      for (int k = 0; k < n; ++k) line += pieces_[piece(rng)];
      lines.push_back(std::move(line));
    }
    return lines;
  }

 private:
  // The meaning of r.a and r.b depends on the rule's type: a text reference, one or two
  // characters, or the index of a keyword list. Types not named here add nothing.
  void add(const DefinitionPack& pack, const pack::Rule& r) {
    using T = pack::RuleType;
    switch (r.type) {
      case T::StringDetect:
      case T::WordDetect:
        pieces_.emplace_back(pack.Text(pack::Str{r.a, r.b}));
        break;
      case T::AnyChar:
        for (char16_t c : pack.Text(pack::Str{r.a, r.b})) pieces_.emplace_back(1, c);
        break;
      case T::DetectChar:
        // Only for a rule without the dynamic flag is r.a taken as a literal character.
        if ((r.flags & pack::kDynamic) == 0) pieces_.emplace_back(1, static_cast<char16_t>(r.a));
        break;
      case T::Detect2Chars:
      case T::RangeDetect:
        // The pair and its two halves are added separately, so lines hold complete matches as well
        // as an opening character without its partner.
        pieces_.push_back(std::u16string{static_cast<char16_t>(r.a), static_cast<char16_t>(r.b)});
        pieces_.emplace_back(1, static_cast<char16_t>(r.a));
        pieces_.emplace_back(1, static_cast<char16_t>(r.b));
        break;
      case T::LineContinue:
        pieces_.emplace_back(1, static_cast<char16_t>(r.a));
        break;
      case T::Keyword:
        // kNone marks a rule without a list and must not be used as an index.
        if (r.a != pack::kNone) {
          const pack::KeywordList& kl = pack.KeywordLists()[r.a];
          // A few words of each list, in their own case and in another.
          for (uint32_t k = kl.begin; k < kl.begin + std::min<uint32_t>(kl.count, 6); ++k) {
            std::u16string w(pack.Text(pack.Keywords()[k]));
            pieces_.push_back(w);
            // Raises ASCII letters only, 'a' (97) to 'A' (65), so "if" is also tried as "IF" and
            // case sensitivity is exercised.
            for (char16_t& c : w) c = (c >= u'a' && c <= u'z') ? c - 32 : c;
            pieces_.push_back(w);
          }
        }
        break;
      default:
        break;
    }
  }

  std::vector<std::u16string> pieces_;
};

TEST_F(NativeParity, TheSameFormatsForEveryDefinitionsOwnVocabulary) {
  const DefinitionPack& pack = *DefinitionPack::Builtin();
  int failures = 0;
  for (uint32_t d = 0; d < pack.Definitions().size(); ++d) {
    if ((pack.Definitions()[d].flags & pack::kInvalid) != 0) continue;
    const std::string name = ToUtf8(pack.Text(pack.Definitions()[d].name));
    const Vocabulary vocabulary(pack, d);
    for (uint32_t seed = 0; seed < 2; ++seed) {
      // The seed is fixed by the definition's index and the round, so a failure can be repeated: d
      // = 2 with seed = 1 gives 15838 + 1000003 + 17 = 1015858.
      std::mt19937 rng(d * 7919u + seed * 1000003u + 17u);
      const std::string diff = Compare(name, vocabulary.Lines(rng, 120));
      if (!diff.empty()) {
        if (++failures <= 25) ADD_FAILURE() << diff;
        // Leaves the seed loop only, so a definition counts as one failure at most and the next is
        // still tested.
        break;
      }
    }
  }
  EXPECT_EQ(failures, 0) << "of " << pack.Definitions().size() << " definitions";
}

}  // namespace
}  // namespace orva::highlighter::native
