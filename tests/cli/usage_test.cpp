// What the command tells a user about itself: the help with every option's default, the version,
// the usage errors, and the manual page and shell completions that must name the same options.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/options.h"
#include "pictures/picture_backend.h"
#include "support/tree.h"

namespace orva::cli {
namespace {

struct HelpRow {
  std::string name;  // "--max-bytes"
  bool takesValue = false;
  std::string line;
};

// The option rows of the help text: "  --name [VALUE] description", with the indented line
// that may follow (a default too long for the first) joined to it.
std::vector<HelpRow> helpRows() {
  std::vector<HelpRow> rows;
  std::istringstream in(usage());
  static const std::regex row(R"(^  (--[a-z-]+)( \S+)?\s.*)");
  static const std::regex continued(R"(^ {6,}\S.*)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row)) {
      rows.push_back({m[1].str(), m[2].matched, line});
    } else if (std::regex_match(line, continued) && !rows.empty()) {
      rows.back().line += line;
    }
  }
  return rows;
}

TEST(Usage, HelpGivesEveryOptionWithTheDefaultOfEachValue) {
  const auto rows = helpRows();
  ASSERT_GE(rows.size(), 20u) << usage();
  for (const HelpRow& r : rows) {
    if (r.takesValue) {
      EXPECT_NE(r.line.find("(default "), std::string::npos) << r.line;
    }
    // Every row is an option the parser knows.
    std::vector<std::string> args = {r.name};
    if (r.takesValue) args.push_back(r.name == "--color" ? "never" : "1");
    if (r.name == "--theme") args.back() = "dracula";
    if (r.name == "--backend") args.back() = "none";
    if (r.name == "--place") args.back() = "10x5@0,0";
    if (r.name == "--cell") args.back() = "8x16";
    if (r.name == "--tool-timeout") args.back() = "2s";
    args.push_back("path");
    auto o = parseOptions(args);
    EXPECT_TRUE(o.ok()) << r.name << ": " << (o.ok() ? "" : o.error().message());
  }
  for (const char* name : {"--help", "--version", "--json", "--theme", "--tool-timeout"}) {
    EXPECT_NE(usage().find(std::string("  ") + name), std::string::npos) << name;
  }
  EXPECT_NE(usage().find("(default auto)"), std::string::npos);
  EXPECT_NE(usage().find("(default 3s)"), std::string::npos);
  for (const char* sub :
       {"orva browse [options] [--] [DIR]", "orva preview [options]", "orva serve [--idle TIME]"}) {
    EXPECT_NE(usage().find(sub), std::string::npos) << sub;
  }
}

TEST(Usage, VersionIsTheProjectsOnOneLine) {
  EXPECT_EQ(versionLine(), "orva " ORVA_VERSION "\n");
  for (const char* flag : {"--version", "-V"}) {
    auto o = parseOptions({flag});
    ASSERT_TRUE(o.ok()) << flag;
    EXPECT_TRUE(o->version);
  }
}

TEST(Usage, ErrorsNameTheOptionAndTheBadValue) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--bogus", "x"}, "unknown option \"--bogus\""},
      {{"--max-lines"}, "--max-lines needs a value"},
      {{"--max-lines", "ten", "x"}, "--max-lines: not a valid number: \"ten\""},
      {{"--max-bytes=12k", "x"}, "--max-bytes: not a valid number: \"12k\""},
      {{"--hidden=yes", "x"}, "--hidden takes no value"},
      {{"--color", "blue", "x"}, "--color: expected auto, always or never, not \"blue\""},
      {{"--backend=sixels", "x"},
       "--backend: expected auto, kitty, sixel, iterm2, symbols, ueberzug or none, not "
       "\"sixels\""},
      {{"--place", "10x@1,1", "x"}, "--place: expected NxN, not \"10x\""},
      {{"--place", "10x5", "x"}, "--place: expected COLSxROWS@X,Y, not \"10x5\""},
      {{"--cell", "0x16", "x"}, "--cell: expected NxN, not \"0x16\""},
      {{"--tool-timeout", "5", "x"},
       "--tool-timeout: not a duration such as 500ms, 3s or 1m30s: \"5\""},
      {{"--json"}, "no path given"},
      // Limits count bytes, lines or entries: zero and below are refused, not taken as the
      // defaults.
      {{"--max-bytes", "0", "x"}, "--max-bytes: must be at least 1, not \"0\""},
      {{"--max-bytes", "-1", "x"}, "--max-bytes: must be at least 1, not \"-1\""},
      {{"--max-lines", "-1", "x"}, "--max-lines: must be at least 1, not \"-1\""},
      {{"--max-lines=0", "x"}, "--max-lines: must be at least 1, not \"0\""},
      {{"--dir-limit", "-1", "x"}, "--dir-limit: must be at least 1, not \"-1\""},
      {{"--dir-limit", "0", "x"}, "--dir-limit: must be at least 1, not \"0\""},
      {{"--max-remote-image-bytes", "-5", "x"},
       "--max-remote-image-bytes: must be at least 1, not \"-5\""},
  };
  for (const Case& c : cases) {
    auto o = parseOptions(c.args);
    ASSERT_FALSE(o.ok()) << ::testing::PrintToString(c.args);
    EXPECT_NE(o.error().message().find(c.want), std::string::npos)
        << "got: " << o.error().message() << "\nwant: " << c.want;
  }
}

TEST(Usage, BackendIsTakenWithoutRegardToCase) {
  auto o = parseOptions({"--backend", "KITTY", "x"});
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(o->backend, inlay::Backend::Kitty);
}

// The setting is parsed once: --backend when it names a backend, else ORVA_BACKEND when that
// names one (in any case), else the automatic choice. An ORVA_BACKEND that names nothing is
// passed over rather than refused: the environment is not the user's typing at this call.
TEST(Usage, BackendSettingTakesTheOptionThenTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::string env;
    inlay::BackendSetting want;
  } cases[] = {
      {{"x"}, "", std::nullopt},
      {{"--backend", "auto", "x"}, "", std::nullopt},
      {{"--backend", "AUTO", "x"}, "sixel", inlay::Backend::Sixel},
      {{"x"}, "Symbols", inlay::Backend::Symbols},
      {{"x"}, "ueberzugpp", inlay::Backend::Ueberzug},
      {{"x"}, "sixels", std::nullopt},
      {{"--backend", "none", "x"}, "kitty", inlay::Backend::None},
      {{"--backend=iterm2", "x"}, "none", inlay::Backend::ITerm2},
  };
  for (const Case& c : cases) {
    auto o = parseOptions(c.args);
    ASSERT_TRUE(o.ok()) << o.error().message();
    const EnvLookup env = [&](std::string_view name) {
      return name == "ORVA_BACKEND" ? c.env : std::string();
    };
    EXPECT_EQ(effectiveSetting(*o, env), c.want)
        << ::testing::PrintToString(c.args) << " ORVA_BACKEND=" << c.env;
  }
}

TEST(Usage, TheSmallestLimitsAreTaken) {
  auto o = parseOptions({"--max-bytes=1", "--max-lines", "1", "--dir-limit", "1",
                         "--max-remote-image-bytes", "1", "x"});
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(o->maxBytes, 1);
  EXPECT_EQ(o->maxLines, 1);
  EXPECT_EQ(o->dirLimit, 1);
  EXPECT_EQ(o->maxRemoteImageBytes, 1);
}

TEST(Usage, DirectoriesBecomeAbsoluteAgainstTheCallersDirectory) {
  struct Case {
    std::string cwd, dir, want;
  } cases[] = {
      {"/home/u", "tmpd", "/home/u/tmpd"},
      {"/home/u/", "a/b", "/home/u/a/b"},
      {"/", "tmpd", "/tmpd"},
      // Joined, not cleaned: ".." climbs from wherever a link in the way leads, as the kernel's.
      {"/home/u", "../x", "/home/u/../x"},
      {"/home/u", "/abs/dir", "/abs/dir"},
      {"", "tmpd", "tmpd"},  // the caller's directory is unknown: left as given
      {"/home/u", "", ""},   // not given: no directory at all
  };
  for (const Case& c : cases) {
    Options o;
    o.tmpDir = c.dir;
    o.imageCache = c.dir;
    resolveDirs(o, c.cwd);
    EXPECT_EQ(o.tmpDir, c.want) << c.cwd << " + " << c.dir;
    EXPECT_EQ(o.imageCache, c.want) << c.cwd << " + " << c.dir;
  }
}

// A new option must reach the manual page and the three completions as well as the help.
TEST(Usage, ManualPageAndCompletionsNameEveryOptionAndTheBrowser) {
  const std::string dir = ORVA_SOURCE_DIR "/tools/orva/";
  const std::string man = orva::testing::ReadFileOrDie(dir + "share/man/orva.1.in");
  const std::string bash = orva::testing::ReadFileOrDie(dir + "share/completions/orva.bash");
  const std::string zsh = orva::testing::ReadFileOrDie(dir + "share/completions/_orva");
  const std::string fish = orva::testing::ReadFileOrDie(dir + "share/completions/orva.fish");
  for (const HelpRow& r : helpRows()) {
    std::string roff;  // roff spells a dash "\-"
    for (char c : r.name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(man.find(roff), std::string::npos) << "orva.1.in lacks " << r.name;
    EXPECT_NE(bash.find(r.name), std::string::npos) << "orva.bash lacks " << r.name;
    EXPECT_NE(zsh.find(r.name), std::string::npos) << "_orva lacks " << r.name;
    EXPECT_NE(fish.find("-l " + r.name.substr(2) + " "), std::string::npos)
        << "orva.fish lacks " << r.name;
  }
  EXPECT_NE(man.find(".B orva browse"), std::string::npos);
  for (const std::string* completion : {&bash, &zsh, &fish}) {
    EXPECT_NE(completion->find("browse"), std::string::npos);
  }
}

}  // namespace
}  // namespace orva::cli
