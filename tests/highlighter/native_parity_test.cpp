// The highlighter's own engine against the lexing library it stands in for: the same definitions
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

#include "highlighter/definition_pack.h"
#include "highlighter/lexing_build.h"
#include "highlighter/lexing_module.h"
#include "highlighter/native_repository.h"

namespace orva::highlighter::native {
namespace {

namespace fs = std::filesystem;
using backend::Span;
using detail::LexingModule;

// Holds both engines side by side for the tests. The loaded module is shared by the whole suite,
// while each test gets its own pair of repositories. `Compare` makes its tokenizers afresh, so
// nothing lexed in one text can leak into the next.
class NativeParity : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The result of the load is kept even when it is
  // an error, and `SetUp` reports it, so a library that can't be loaded shows up as failed tests
  // with a reason.
  static void SetUpTestSuite() {
    module_ = new Expected<LexingModule>(LexingModule::Load({ORVA_LEXING_BUILD_TREE}));
  }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }

  // The assertions are fatal, and GoogleTest skips a test's body after a fatal failure here. Test
  // bodies may therefore use `library_`, `native_` and the built-in pack without checking them
  // again.
  void SetUp() override {
    ASSERT_TRUE(module_->ok()) << module_->error().message();
    ASSERT_TRUE(DefinitionPack::Builtin().ok()) << DefinitionPack::Builtin().error().message();
    // The repository comes out of the loaded module and must not outlive it. That holds because a
    // test's fixture object is destroyed before `TearDownTestSuite` deletes the module.
    library_ = (*module_)->entry().NewRepository();
    native_ = std::make_unique<NativeRepository>(*DefinitionPack::Builtin());
  }

  // Runs `lines` through both engines as one text of `definition`; the first line where their
  // formats differ, described, or empty when they agree throughout.
  std::string Compare(const std::string& definition, const std::vector<std::u16string>& lines) {
    // A tokenizer carries its state from line to line, as an open comment or here-document needs.
    // New ones for each call make every text start from the beginning of its definition.
    auto lib = library_->NewTokenizer(definition);
    auto own = native_->NewTokenizer(definition);
    // A name that either engine doesn't know counts as a difference, so a misspelt definition in a
    // table of samples fails instead of being passed over.
    if (lib == nullptr || own == nullptr) {
      return definition + ": known to " + (lib ? "the library only" : "neither or us only");
    }
    std::vector<Span> a, b;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Emptied for each line, so the comparison covers this line's spans alone and the offsets
      // reported belong to it.
      a.clear();
      b.clear();
      lib->Line(lines[i], a);
      own->Line(lines[i], b);
      // The first difference ends the comparison. Both engines carry state forward, so later lines
      // could differ merely as a consequence and would hide the cause.
      if (a != b) {
        return definition + ", line " + std::to_string(i + 1) + " \"" + ToUtf8(lines[i]) +
               "\"\n  library: " + describe(a) + "\n  ours:    " + describe(b);
      }
    }
    return {};
  }

  // Writes each span as offset+length:type, so a span of 3 units starting at 4 begins with "4+3:".
  // Offsets count UTF-16 units, not bytes of the UTF-8 line printed beside them.
  static std::string describe(const std::vector<Span>& spans) {
    std::string out;
    for (const Span& s : spans) {
      out += std::to_string(s.offset) + "+" + std::to_string(s.length) + ":" +
             std::string(TokenTypeName(s.type)) + " ";
    }
    return out;
  }

  static Expected<LexingModule>* module_;
  std::unique_ptr<backend::Repository> library_;
  std::unique_ptr<NativeRepository> native_;
};

Expected<LexingModule>* NativeParity::module_ = nullptr;

// Splits at '\n' only, so a '\r' stays at the end of its line and both engines see it. The text
// after the last newline is a line too: "a\n" gives "a" and "", and an empty text gives one empty
// line.
std::vector<std::u16string> splitLines(const std::string& text) {
  std::vector<std::u16string> lines;
  size_t pos = 0;
  // The bound is inclusive so that the empty line after a final newline is kept. The loop still
  // ends, because a search without result sets `nl` to the size and `pos` then becomes size + 1.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    // Bytes that aren't valid UTF-8 turn into U+FFFD here, before either engine runs. Files in
    // other encodings can thus be compared as well, since both engines get the same units.
    lines.push_back(ToUtf16(std::string_view(text).substr(pos, nl - pos)));
    pos = nl + 1;
  }
  return lines;
}

// ---- names -------------------------------------------------------------------------------------

TEST_F(NativeParity, TheSameDefinitionsByNameAndFileName) {
  std::vector<std::string> libNames = library_->Names();
  std::vector<std::string> ownNames = native_->Names();
  // The order in which an engine lists its names is not compared. Sorting keeps duplicates, so a
  // name listed twice by one engine only would still be found.
  std::sort(libNames.begin(), libNames.end());
  std::sort(ownNames.begin(), ownNames.end());
  ASSERT_EQ(libNames, ownNames);
  // Two empty lists would be equal as well; the lower bound keeps the test from passing on
  // nothing.
  ASSERT_GT(ownNames.size(), 300u);

  for (const std::string& name : ownNames) {
    std::string upper = name, lower = name;
    // The cast to unsigned char is needed because `std::toupper` is undefined for negative values,
    // which the bytes of a non-ASCII name can be where char is signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // No expected answer is written down: whatever the library says to a change of case or a
    // trailing space is right, including that it knows no such name.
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
  // A definition's patterns are a slice of one table shared by the pack, from `patternsBegin` for
  // `patternsCount` entries. From "*.cpp" the loop makes ".cpp", "x.cpp", "a.b.cpp" and
  // "foo-bar.cpp", and then the same names in capitals.
  for (const auto& d : DefinitionPack::Builtin()->Definitions()) {
    for (uint32_t p = d.patternsBegin; p < d.patternsBegin + d.patternsCount; ++p) {
      const std::string pattern =
          ToUtf8(DefinitionPack::Builtin()->Text(DefinitionPack::Builtin()->Patterns()[p]));
      for (const char* fill : {"", "x", "a.b", "foo-bar"}) {
        std::string name;
        // Every star of a pattern gets the same filling, so "*.*" filled with "a.b" becomes
        // "a.b.a.b". Characters other than '*' and '?' are copied as they are.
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
        // Case counts in file name patterns, so the name in capitals may belong to another
        // definition or to none. The set drops it when it equals a name already there.
        fileNames.insert(upper);
      }
    }
  }
  int differ = 0;
  for (const std::string& name : fileNames) {
    const std::string want = library_->NameForFileName(name);
    const std::string got = native_->NameForFileName(name);
    // The counter moves only when the answers differ, because `&&` stops at the first false
    // operand. All differences are counted, but only the first 20 are printed.
    if (want != got && ++differ <= 20) {
      ADD_FAILURE() << "\"" << name << "\": library " << want << ", ours " << got;
    }
  }
  EXPECT_EQ(differ, 0) << "of " << fileNames.size() << " names";
}

// ---- texts -------------------------------------------------------------------------------------

// Up to `perDefinition` files of this machine for each definition that claims them, each cut to
// its first `maxBytes` bytes at a line end.
std::map<std::string, std::vector<std::string>> machineTexts(backend::Repository& repo,
                                                             size_t perDefinition,
                                                             size_t maxBytes) {
  std::map<std::string, std::vector<std::string>> out;
  const char* roots[] = {"/usr/include/c++/12/bits",
                         "/usr/include/linux",
                         "/usr/lib/python3.11",
                         "/usr/lib/python3/dist-packages",
                         "/usr/share/cmake-3.25/Modules",
                         "/usr/share/perl/5.36",
                         "/usr/share/perl5",
                         "/usr/bin",
                         "/etc",
                         "/usr/share/doc",
                         "/usr/share/xml",
                         "/usr/share/X11",
                         "/usr/lib/x86_64-linux-gnu/pkgconfig",
                         "/usr/share/bash-completion",
                         "/usr/share/vim",
                         "/usr/share/zsh",
                         "/usr/share/tmux",
                         "/usr/share/fish",
                         "/usr/lib/node_modules",
                         ORVA_SOURCE_DIR};
  for (const char* root : roots) {
    std::error_code ec;
    // With an error code the constructor doesn't throw: a root missing on this machine sets `ec`,
    // and the loop below doesn't run for it.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    size_t seen = 0;
    // At most 4000 non-empty regular files are looked at under each root, which bounds the time
    // spent in large trees. An error while advancing ends the walk of this root only.
    for (; !ec && it != fs::recursive_directory_iterator() && seen < 4000; it.increment(ec)) {
      // These queries may leave an error in `ec`, but `continue` goes through `it.increment(ec)`,
      // which sets it anew before the loop tests it. One unreadable entry therefore doesn't end
      // the walk.
      if (!it->is_regular_file(ec) || it->file_size(ec) == 0) continue;
      ++seen;
      const std::string path = it->path().string();
      // Matches any part of the path that begins with "build", be it a directory or a file such as
      // build.py. Such files have already been counted in `seen`.
      if (path.find("/build") != std::string::npos) continue;
      const std::string def = repo.NameForFileName(it->path().filename().string());
      // Tested before the file is opened, so nothing is read for a definition that has its share
      // of texts already.
      if (def.empty() || out[def].size() >= perDefinition) continue;
      std::ifstream in(path, std::ios::binary);
      std::string text(maxBytes, '\0');
      in.read(text.data(), static_cast<std::streamsize>(maxBytes));
      // A file shorter than `maxBytes` makes `read` fail at its end, yet the bytes it got are
      // valid. `gcount` tells how many there are, and the rest of the buffer must go, or its zeros
      // would make the text look binary below.
      text.resize(static_cast<size_t>(in.gcount()));
      if (text.find('\0') != std::string::npos) continue;  // binary
      // A full buffer probably stops in mid-line or within a UTF-8 sequence, so the text ends
      // after its last newline: "ab\ncd" with a limit of 5 becomes "ab\n". With no newline at all,
      // `npos + 1` is 0 and the text becomes empty.
      if (text.size() == maxBytes) text.resize(text.rfind('\n') + 1);
      out[def].push_back(std::move(text));
    }
  }
  return out;
}

TEST_F(NativeParity, TheSameFormatsForFilesOfThisMachine) {
  const auto texts = machineTexts(*library_, 4, 24 * 1024);
  // Without this floor the test would pass on a machine that has none of the roots, having
  // compared nothing.
  ASSERT_GE(texts.size(), 10u) << "too few files of known languages on this machine";
  int failures = 0;
  size_t compared = 0;
  for (const auto& [definition, files] : texts) {
    for (const std::string& text : files) {
      ++compared;
      const std::string diff = Compare(definition, splitLines(text));
      // `Compare` stops at a text's first difference, so this counts files, not lines. Only the
      // first 25 are printed, while the check at the end sees them all.
      if (!diff.empty() && ++failures <= 25) ADD_FAILURE() << diff;
    }
  }
  EXPECT_EQ(failures, 0) << "of " << compared << " files";
}

// Texts written for the rules that the files of a machine rarely reach: rules whose text comes
// from what another rule captured (here-documents, raw strings, long brackets), languages inside
// languages, and line continuations.
TEST_F(NativeParity, TheSameFormatsForCapturedDelimitersAndNestedLanguages) {
  // Each text goes through `Compare` as a whole, so what a rule captured on one line has to be
  // remembered on the next. The raw string that opens the first sample is not closed by the )" on
  // its first line, only by the )x" on its second.
  const struct {
    const char* definition;
    const char* text;
  } samples[] = {
      {"C++",
       "auto a = R\"x(raw \" )\" text\n still)x\";\nauto b = R\"(one)\"; int c = 1'000'000;\n"
       "#define M(x) \\\n  do { x; } while (0)\n#if 0\nint dead;\n#endif\nu8\"\\u00e9\" 0x1p-3 "
       "42ull\n"},
      // Bash's path pattern backtracks past a million steps from each of "ONBUILD"'s letters
      // before it matches at the "[": a search that gives up is taken up again.
      {"Bash", "echo ONBUILD[-\\ADDMAINTAINERONBUILD/}\nls foo[-\\ADDMAINTAINERONBUILD/}\n"},
      {"Bash",
       "cat <<EOF\nhello $name ${x:-y} $(date)\nEOF\ncat <<-'END'\n\t$literal\n\tEND\n"
       "cat <<\"Q\" | grep x\nq $y\nQ\nif [[ $a == b* ]]; then (( i++ )); fi\ncase $x in a) ;; "
       "esac\n"},
      {"Zsh", "cat <<EOF >out\n${(j:,:)arr}\nEOF\nfor f in **/*(.); do print $f; done\n"},
      {"Perl",
       "print <<\"END\";\n$x and @y\nEND\nprint <<'RAW';\n$not\nRAW\ns/a(b)/$1/g; my @w = qw(a "
       "b);\n"
       "=pod\n\ndoc\n\n=cut\nmy $h = { a => 1 };\n"},
      {"Ruby",
       "x = <<~EOS\n  #{interp} text\n  EOS\ny = <<-'RAW'\n #{no}\n RAW\n%w[a b] =~ /re#{1}/i\n"
       "def m(a, *b) = a\n"},
      {"PHP (HTML)",
       "<p><?php\n$a = <<<EOT\n{$x} text\nEOT;\n$b = <<<'NOW'\n$raw\nNOW;\necho \"$a\";\n?></p>\n"},
      {"Lua", "s = [==[\nlong ]] still\n]==]\n--[[ comment\n]] x = 1\n--[=[ c ]=] y = [[a]]\n"},
      {"Rust",
       "let s = r#\"raw \"quoted\" \"#;\nlet t = r##\"a\"#b\"##;\nfn f<'a>(x: &'a str) -> u8 { "
       "b'x' }\n"},
      {"D", "string s = q\"EOS\nheredoc\nEOS\";\nauto t = q{ token } ~ `wys` ~ x\"41 42\";\n"},
      {"Markdown",
       "# Title\n\n```python\ndef f():\n    return 1\n```\n\n~~~cpp\nint x;\n~~~\n\n"
       "* item `code` **bold** [link](http://x)\n> quote\n\n    indented\n"},
      {"HTML",
       "<!DOCTYPE html>\n<script>\nlet x = `a ${b} c`; // c\n</script>\n<style>\np { color: red; "
       "}\n"
       "</style>\n<!-- comment -->\n<p class=\"a\">&amp; text</p>\n"},
      {"JavaScript",
       "const t = `line ${a + `inner ${b}`}\nnext`;\nconst r = /ab+c/gi.test(s);\nx => x ** 2;\n"},
      {"Python",
       "s = f\"{x!r:>10} {{literal}}\"\nt = '''multi\nline'''\n@decorator\ndef f(*a, **k): ...\n"
       "b = rb'\\x00' + br\"\\d\"\n"},
      {"YAML", "key: |\n  block\n  text\nother: >-\n  folded\n- item: &anchor\n  ref: *anchor\n"},
      {"LaTeX",
       "\\begin{verbatim}\n$not math$ \\x\n\\end{verbatim}\n$a^2 + \\frac{1}{2}$ % comment\n"
       "\\begin{lstlisting}[language=C]\nint x;\n\\end{lstlisting}\n"},
      {"XML",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"x\">]>\n<a b='c'><![CDATA[ <raw> "
       "]]>&e;</a>\n"},
      {"Diff", "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-old\n+new\n context\n"},
      {"Makefile",
       "all: a.o \\\n  b.o\n\t$(CC) -o $@ $^ # c\nx := $(shell echo \"y\")\ndefine "
       "V\nbody\nendef\n"},
      {"CMake", "if(A AND NOT B)\n  set(X [=[raw ]] text]=])\nendif()\n#[[ block\ncomment ]]\n"},
      {"SQL", "SELECT a, 'it''s' FROM t WHERE x = 1 -- c\n/* block\n comment */ ORDER BY 2;\n"},
      {"Go", "s := `raw\nstring`\nfunc (r *T) M() error { return nil }\n"},
      {"TypeScript", "type A<T> = { [K in keyof T]?: T[K] };\nconst x = <const>[1, 2];\n"},
  };
  int failures = 0;
  for (const auto& sample : samples) {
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
  // Contexts name their rules through the table of references, so a rule is reached by two
  // lookups. One referred to by several contexts adds its pieces each time and is then drawn more
  // often.
  Vocabulary(const DefinitionPack& pack, uint32_t definition) {
    const pack::Definition& d = pack.Definitions()[definition];
    for (uint32_t c = d.contextsBegin; c < d.contextsBegin + d.contextsCount; ++c) {
      const pack::Context& ctx = pack.Contexts()[c];
      for (uint32_t i = ctx.rulesBegin; i < ctx.rulesBegin + ctx.rulesCount; ++i) {
        add(pack, pack.Rules()[pack.RuleRefs()[i]]);
      }
    }
    // These pieces also ensure that `pieces_` is never empty, which `Lines` relies on. The
    // non-ASCII ones include an emoji, which takes two UTF-16 units, a no-break space and a
    // full-width digit, where the engines could disagree on offsets, spaces or digits.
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

  std::vector<std::u16string> Lines(std::mt19937& rng, int count) const {
    std::vector<std::u16string> lines;
    // Both bounds are inclusive, hence the - 1; with no pieces it would wrap to a huge index.
    std::uniform_int_distribution<size_t> piece(0, pieces_.size() - 1);
    std::uniform_int_distribution<int> length(0, 14);
    for (int i = 0; i < count; ++i) {
      std::u16string line;
      // A first draw of 0, one in 15, gives an empty line; otherwise a second draw gives 1 to 15
      // pieces. Empty lines matter because a context may end or carry on there.
      const int n = length(rng) == 0 ? 0 : length(rng) + 1;
      // Pieces are joined without separators, so "foo" and "42" can become "foo42". This tests
      // where words and numbers begin and end; spaces come in only as pieces of their own.
      for (int k = 0; k < n; ++k) line += pieces_[piece(rng)];
      lines.push_back(std::move(line));
    }
    return lines;
  }

 private:
  // What `r.a` and `r.b` hold depends on the rule's type: together they locate a text in the pack,
  // or they are characters, or `r.a` is the index of a keyword list. A new case must read them as
  // its type stores them.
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
        // In a dynamic rule `r.a` is not the literal character to look for, so it must not be
        // added as one.
        if ((r.flags & pack::kDynamic) == 0) pieces_.emplace_back(1, static_cast<char16_t>(r.a));
        break;
      case T::Detect2Chars:
      case T::RangeDetect:
        // The pair satisfies a rule that wants both characters in a row. Each alone gives near
        // misses, and lets a range open and close with other pieces between.
        pieces_.push_back(std::u16string{static_cast<char16_t>(r.a), static_cast<char16_t>(r.b)});
        pieces_.emplace_back(1, static_cast<char16_t>(r.a));
        pieces_.emplace_back(1, static_cast<char16_t>(r.b));
        break;
      case T::LineContinue:
        pieces_.emplace_back(1, static_cast<char16_t>(r.a));
        break;
      case T::Keyword:
        // `kNone` marks a rule without a list and must not be used as an index.
        if (r.a != pack::kNone) {
          const pack::KeywordList& kl = pack.KeywordLists()[r.a];
          // A few words of each list, in their own case and in another.
          for (uint32_t k = kl.begin; k < kl.begin + std::min<uint32_t>(kl.count, 6); ++k) {
            // A copy is needed, as the word is changed below while the pack's own text must stay
            // as it is.
            std::u16string w(pack.Text(pack.Keywords()[k]));
            pieces_.push_back(w);
            // Capitalises ASCII letters only: 'a' is 97 and becomes 65, 'A', so "if" is added as
            // "if" and "IF". A word without small letters is simply added twice.
            for (char16_t& c : w) c = (c >= u'a' && c <= u'z') ? c - 32 : c;
            pieces_.push_back(w);
          }
        }
        break;
      // Other rule types add nothing of their own. Their rules are reached only as far as the
      // common pieces and the words of other rules happen to match them.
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
    // Definitions flagged invalid are not compared, though the total in the last message includes
    // them.
    if ((pack.Definitions()[d].flags & pack::kInvalid) != 0) continue;
    const std::string name = ToUtf8(pack.Text(pack.Definitions()[d].name));
    const Vocabulary vocabulary(pack, d);
    for (uint32_t seed = 0; seed < 2; ++seed) {
      // The seed depends only on the definition's index and the round, so a failure comes back on
      // the next run with the same pack and standard library. For d = 2 and seed = 1 it is 15838 +
      // 1000003 + 17 = 1015858.
      std::mt19937 rng(d * 7919u + seed * 1000003u + 17u);
      // The 120 lines form one text, so a context that one random line opens is still open for the
      // lines after it.
      const std::string diff = Compare(name, vocabulary.Lines(rng, 120));
      if (!diff.empty()) {
        if (++failures <= 25) ADD_FAILURE() << diff;
        // One failing round is enough for a definition, so `failures` counts definitions, as the
        // final message says.
        break;
      }
    }
  }
  EXPECT_EQ(failures, 0) << "of " << pack.Definitions().size() << " definitions";
}

}  // namespace
}  // namespace orva::highlighter::native
