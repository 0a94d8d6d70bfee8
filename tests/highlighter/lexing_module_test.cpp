#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <stop_token>
#include <string>
#include <vector>

#include "highlighter/ksyntax/module_build.h"
#include "highlighter/ksyntax/module_loader.h"
#include "highlighter/lexer_lookup.h"
#include "highlighter/repository_pool.h"
#include "orva/highlighter/lexer.h"
#include "support/run_command.h"
#include "support/tree.h"
#include "support/user_definitions.h"

namespace orva::highlighter::detail {
namespace {

using orva::testing::ReadFileOrDie;
using orva::testing::RunCommand;
using orva::testing::TempTree;
using orva::testing::Tree;
using orva::testing::WriteFileOrDie;

const std::string kNowhere = "/nonexistent/dir/liborva-lexing.so";

TEST(LexingModule, LoadsFromTheBuildTreeAndTokenises) {
  auto module = LexingModule::Load({ORVA_LEXING_BUILD_TREE});
  ASSERT_TRUE(module.ok()) << module.error().message();
  EXPECT_EQ(module->path(), ORVA_LEXING_BUILD_TREE);
  EXPECT_STREQ(module->engine().BuildId, ORVA_LEXING_BUILD_ID);

  auto repo = module->engine().NewRepository();
  ASSERT_NE(repo, nullptr);
  EXPECT_EQ(repo->NameForFileName("main.rs"), "Rust");
  EXPECT_EQ(repo->NameOf("C++"), "C++");
  EXPECT_EQ(repo->NameOf("no such language"), "");
  EXPECT_EQ(repo->VisibleNameIgnoringCase("pYtHoN"), "Python");
  EXPECT_EQ(repo->NewTokenizer("no such language"), nullptr);
  const std::vector<std::string> names = repo->Names();
  for (const char* name : {"C++", "LaTeX", "Alerts" /* hidden: only included by others */}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
  auto tok = repo->NewTokenizer("C++");
  ASSERT_NE(tok, nullptr);
  // The state carries over: the second line is still inside the comment the first one opened.
  std::vector<engine::Span> first, second;
  tok->Line(u"int x; /* open", first);
  tok->Line(u"still comment */", second);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().type, TokenType::DataType);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.front().type, TokenType::Comment);
  EXPECT_EQ(second.front().offset, 0);
}

// Every candidate that fails says why, in order, behind one line of context; a candidate that
// fails never stops the search for the next.
TEST(LexingModule, EachFailingCandidateIsNamedWithItsReason) {
  TempTree tree(
      Tree()
          .File("liborva-lexing.so", "not a shared object\n")
          .File("open/liborva-lexing.so", ReadFileOrDie(ORVA_LEXING_BUILD_TREE), {.mode = 0755})
          .Dir("open", {.mode = 0777})
          .Dir("kept")
          .File("shared/liborva-lexing.so", ReadFileOrDie(ORVA_LEXING_BUILD_TREE), {.mode = 0757}));
  const std::string notElf = tree.Path("liborva-lexing.so");
  // The real module, in a directory anyone may write to, and writable by anyone itself.
  const std::string inOpenDir = tree.Path("open/liborva-lexing.so");
  const std::string openFile = tree.Path("shared/liborva-lexing.so");
  const struct {
    std::vector<std::string> candidates;
    std::vector<std::string> wanted;  // in this order in the message
  } cases[] = {
      {{kNowhere}, {kNowhere, "No such file or directory"}},
      {{notElf}, {notElf}},
      {{ORVA_LEXING_ENTRYLESS_MODULE}, {ORVA_LEXING_ENTRYLESS_MODULE, "undefined symbol"}},
      {{ORVA_LEXING_UNBOUND_MODULE},
       {ORVA_LEXING_UNBOUND_MODULE, "undefined symbol", "orva_lexing_fixture_nowhere"}},
      {{ORVA_LEXING_STALE_MODULE},
       {ORVA_LEXING_STALE_MODULE, "made by another build (0.0.0-another-build",
        ORVA_LEXING_BUILD_ID}},
      {{kNowhere, ORVA_LEXING_STALE_MODULE}, {kNowhere, "; ", ORVA_LEXING_STALE_MODULE}},
      {{inOpenDir}, {inOpenDir, "not loaded: in a directory writable by every user"}},
      {{openFile}, {openFile, "not loaded: writable by every user"}},
      {{}, {"no place to look for it"}},
  };
  // The same copy of the module is taken from a place only its owner may write to.
  {
    const std::string kept = tree.Path("kept/liborva-lexing.so");
    WriteFileOrDie(kept, ReadFileOrDie(ORVA_LEXING_BUILD_TREE));
    ASSERT_EQ(::chmod(kept.c_str(), 0755), 0);
    auto module = LexingModule::Load({kept});
    EXPECT_TRUE(module.ok()) << module.error().message();
  }
  for (const auto& c : cases) {
    auto module = LexingModule::Load(c.candidates);
    ASSERT_FALSE(module.ok());
    const std::string& msg = module.error().message();
    EXPECT_TRUE(msg.starts_with("highlighter: cannot load the lexing module: ")) << msg;
    size_t at = 0;
    for (const std::string& w : c.wanted) {
      const size_t found = msg.find(w, at);
      ASSERT_NE(found, std::string::npos) << "\"" << w << "\" in order in: " << msg;
      at = found + w.size();
    }
  }
}

TEST(LexingModule, AModuleOfAnotherBuildIsPassedOverForTheNext) {
  auto module = LexingModule::Load(
      {kNowhere, ORVA_LEXING_STALE_MODULE, ORVA_LEXING_ENTRYLESS_MODULE, ORVA_LEXING_BUILD_TREE});
  ASSERT_TRUE(module.ok()) << module.error().message();
  EXPECT_EQ(module->path(), ORVA_LEXING_BUILD_TREE);
}

TEST(LexingModule, TheProcessFindsItsModule) {
  // First the installed layout next to this program (bin/ to lib/orva/), then the installed and
  // the build-tree places, each once (the first may coincide with the last: the test programs
  // lie one level below lib/orva/ of the build tree).
  const auto candidates = LexingModule::Candidates();
  ASSERT_FALSE(candidates.empty());
  EXPECT_TRUE(candidates.front().starts_with(ORVA_BUILD_DIR "/")) << candidates.front();
  EXPECT_TRUE(candidates.front().ends_with("/liborva-lexing.so")) << candidates.front();
  for (const char* fixed : {ORVA_LEXING_INSTALLED, ORVA_LEXING_BUILD_TREE}) {
    EXPECT_EQ(std::count(candidates.begin(), candidates.end(), fixed), 1) << fixed;
  }
  const Error err = NoEngineError();
  EXPECT_FALSE(err) << err.message();
  ASSERT_TRUE(LexingModule::Process().ok());
  EXPECT_EQ(&LexingModule::Process(), &LexingModule::Process());
}

// Without a module nothing crashes and nothing waits: there is no lexer (texts stay plain) and
// asking for a repository gives the loader's error.
TEST(RepositoryPool, WithoutAModuleThereIsNoLexerAndTheErrorSaysWhy) {
  const Expected<LexingModule> missing = LexingModule::Load({kNowhere});
  ASSERT_FALSE(missing.ok());
  RepositoryPool pool(4, missing);

  auto lease = pool.Acquire("C++");
  ASSERT_FALSE(lease.ok());
  EXPECT_EQ(lease.error(), missing.error());
  EXPECT_NE(lease.error().message().find(kNowhere), std::string::npos) << lease.error().message();

  EXPECT_FALSE(LexerForFileName(pool, "main.cpp"));
  EXPECT_FALSE(LexerByName(pool, "C++"));
  EXPECT_FALSE(LexerForContent(pool, "#!/usr/bin/env python3\nprint(1)\n"));

  // A warm-up announced and run without a module ends the wait of those who expect it.
  pool.ExpectWarmUp();
  bool prepared = false;
  pool.WarmUp([&](PooledRepository&) { prepared = true; });
  EXPECT_FALSE(prepared);
  EXPECT_FALSE(pool.Acquire().ok());
  pool.LoadEveryDefinition({});
  EXPECT_FALSE(pool.Acquire().ok());
}

TEST(RepositoryPool, WithTheModuleLendsRepositoriesThatKnowTheLanguages) {
  const Expected<LexingModule> module = LexingModule::Load({ORVA_LEXING_BUILD_TREE});
  ASSERT_TRUE(module.ok()) << module.error().message();
  RepositoryPool pool(2, module);
  EXPECT_EQ(LexerForFileName(pool, "main.cpp").value_or(Lexer("(none)")).Name(), "C++");
  EXPECT_EQ(LexerForContent(pool, "#!/usr/bin/env python3\n").value_or(Lexer("(none)")).Name(),
            "Python");
  auto lease = pool.Acquire();
  ASSERT_TRUE(lease.ok());
  EXPECT_EQ((*lease)->repository().NameOf("Go"), "Go");
}

// A definition that includes most others (OCaml includes LaTeX, which includes some 150 for its
// code listings) is loaded with them all; the complete repository then stands in for the ones
// that were idle, and is the one a caller gets for any language.
TEST(RepositoryPool, LoadEveryDefinitionReplacesTheIdleRepositoriesWithOneThatKnowsThemAll) {
  const Expected<LexingModule> module = LexingModule::Load({ORVA_LEXING_BUILD_TREE});
  ASSERT_TRUE(module.ok()) << module.error().message();
  RepositoryPool pool(4, module);
  {
    auto idle = pool.Acquire();
    ASSERT_TRUE(idle.ok());
    EXPECT_TRUE((*idle)->Load("Go"));
    EXPECT_FALSE((*idle)->Load("no such language"));
    EXPECT_TRUE((*idle)->HasUsed("Go"));
    EXPECT_FALSE((*idle)->HasUsed("LaTeX"));
  }
  pool.LoadEveryDefinition({});
  auto full = pool.Acquire("Objective Caml");
  ASSERT_TRUE(full.ok());
  for (const char* name : {"Objective Caml", "LaTeX", "R Markdown", "C++", "Go", "Alerts"}) {
    EXPECT_TRUE((*full)->HasUsed(name)) << name;
  }
  auto tokenizer = (*full)->repository().NewTokenizer("LaTeX");
  ASSERT_NE(tokenizer, nullptr);
  std::vector<engine::Span> spans;
  tokenizer->Line(u"\\section{Results} % done", spans);
  EXPECT_FALSE(spans.empty());
  // The repository that knew only Go is gone: with the complete one on loan, the next is new.
  auto next = pool.Acquire("Go");
  ASSERT_TRUE(next.ok());
  EXPECT_FALSE((*next)->HasUsed("Go"));
}

// A stop asked for ends the loading and leaves nothing half-loaded in the pool.
TEST(RepositoryPool, LoadEveryDefinitionStopsWhenAsked) {
  const Expected<LexingModule> module = LexingModule::Load({ORVA_LEXING_BUILD_TREE});
  ASSERT_TRUE(module.ok()) << module.error().message();
  RepositoryPool pool(4, module);
  std::stop_source stop;
  stop.request_stop();
  pool.LoadEveryDefinition(stop.get_token());
  auto lease = pool.Acquire();
  ASSERT_TRUE(lease.ok());
  EXPECT_FALSE((*lease)->HasUsed("C++"));
  EXPECT_FALSE((*lease)->HasUsed("LaTeX"));
}

// The orva command loads the lexing module (and with it the lexing library and Qt) only when it
// highlights. The dynamic loader's own trace lists every object it maps, at start-up and later.
// The command colours text with the definitions packed into it, and loads the lexing library
// only when the user keeps definitions of their own, which only the library reads; those then
// colour their files.
TEST(OrvaCommand, LoadsTheLexingLibraryOnlyForTheUsersOwnDefinitions) {
  TempTree tree(Tree()
                    .Dir("listing")
                    .File("listing/a.txt", "a\n")
                    .File("listing/main.cpp", "int main() {}\n")
                    .File("main.cpp", "int main() { return 0; }\n")
                    .File("notes.txt", "plain words\n")
                    .File("text.orvasample", "orvaword other\n"));
  auto traced = [](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"env", "LD_DEBUG=files"});
    return RunCommand(argv);
  };
  auto mapped = [](const std::string& trace, std::string_view what) {
    return trace.find(what) != std::string::npos;
  };
  const std::string sgr = "\x1b[38;2;";
  orva::testing::UserDefinitions data;
  const std::vector<std::vector<std::string>> commands = {
      {ORVA_CLI_PATH, "--version"},
      {ORVA_CLI_PATH, tree.Path("listing")},
      {ORVA_CLI_PATH, "--json", tree.Path("listing")},
      {ORVA_CLI_PATH, "--color", "always", tree.Path("main.cpp")},
      {ORVA_CLI_PATH, "--color", "always", tree.Path("notes.txt")},
  };
  for (const auto& argv : commands) {
    const auto r = traced(argv);
    EXPECT_EQ(r.exit, 0) << argv.back() << ": " << r.err.substr(0, 2000);
    // The trace is there at all (a loader that ignores LD_DEBUG would pass anything).
    EXPECT_TRUE(mapped(r.err, "calling init")) << r.err.substr(0, 2000);
    EXPECT_FALSE(mapped(r.err, "liborva-lexing")) << argv.back();
    EXPECT_FALSE(mapped(r.err, "libKF5SyntaxHighlighting")) << argv.back();
    EXPECT_FALSE(mapped(r.err, "libQt5Core")) << argv.back();
  }
  const auto packed = RunCommand({ORVA_CLI_PATH, "--color", "always", tree.Path("main.cpp")});
  EXPECT_NE(packed.out.find(sgr), std::string::npos) << "not coloured: " << packed.out;
  // A language of the user's own is unknown to the packed definitions.
  const auto unknown =
      RunCommand({ORVA_CLI_PATH, "--color", "always", tree.Path("text.orvasample")});
  EXPECT_EQ(unknown.out.find(sgr), std::string::npos) << unknown.out;

  data.AddSampleLanguage();
  const auto r = traced({ORVA_CLI_PATH, "--color", "always", tree.Path("text.orvasample")});
  EXPECT_EQ(r.exit, 0) << r.err.substr(0, 2000);
  EXPECT_TRUE(mapped(r.err, "liborva-lexing")) << r.err.substr(0, 2000);
  EXPECT_TRUE(mapped(r.err, "libKF5SyntaxHighlighting"));
  const size_t word = r.out.find("orvaword");
  ASSERT_NE(word, std::string::npos) << r.out;
  EXPECT_NE(r.out.rfind(sgr, word), std::string::npos)
      << "the user's keyword not coloured: " << r.out;
  // The library colours the packed languages just the same.
  const auto cpp = RunCommand({ORVA_CLI_PATH, "--color", "always", tree.Path("main.cpp")});
  EXPECT_EQ(cpp.out, packed.out);
}

}  // namespace
}  // namespace orva::highlighter::detail
