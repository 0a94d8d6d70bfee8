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

// One table serves every mode; each row says which modes take it. A word a mode does not take is
// refused as it always was (the server's words as unexpected arguments, shown with its usage),
// and is told apart from a value a row refuses.
TEST(Usage, EachModeTakesItsOwnRowsAndRefusesTheRest) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    std::string error;  // empty: taken
    bool notTaken = true;
  } cases[] = {
      {{"--clear"}, Mode::Preview, ""},
      {{"--clear", "x"}, Mode::OneShot, "unknown option \"--clear\""},
      {{"--no-server"}, Mode::Browse, "unknown option \"--no-server\""},
      {{"--tty=/dev/pts/3", "x"}, Mode::OneShot, "unknown option \"--tty\""},
      {{"--colors", "216", "x"}, Mode::Preview, ""},
      {{"--colors", "216", "x"}, Mode::OneShot, "unknown option \"--colors\""},
      {{"--colors=16", "x"},
       Mode::Preview,
       "--colors: expected 24bit, 256 or 216, not \"16\"",
       false},
      {{"--clear=yes"}, Mode::Preview, "--clear takes no value"},
      {{"--tty"}, Mode::Preview, "--tty needs a value"},
      {{"x"}, Mode::Preview, ""},
      {{}, Mode::Preview, "no path given", false},
      {{}, Mode::Browse, ""},
      {{"--idle", "1s", "x"}, Mode::OneShot, "unknown option \"--idle\""},
      {{"--idle", "30s"}, Mode::Serve, ""},
      {{"--idle=5"},
       Mode::Serve,
       "--idle: not a duration such as 500ms, 3s or 1m30s: \"5\"",
       false},
      {{"--idle"}, Mode::Serve, "unexpected argument \"--idle\""},
      {{"--help=x"}, Mode::Serve, "unexpected argument \"--help=x\""},
      {{"-h"}, Mode::Serve, ""},
      {{"-V"}, Mode::Serve, "unexpected argument \"-V\""},
      {{"--json"}, Mode::Serve, "unexpected argument \"--json\""},
      {{"--bogus=3"}, Mode::Serve, "unexpected argument \"--bogus=3\""},
      // The server takes no positions, so "--" ends nothing there.
      {{"x"}, Mode::Serve, "unexpected argument \"x\""},
      {{"--"}, Mode::Serve, "unexpected argument \"--\""},
      {{"-"}, Mode::Serve, "unexpected argument \"-\""},
      // Elsewhere an empty helper command line stands for the default; the server's is given on
      // purpose.
      {{"--ueberzug-cmd", "", "x"}, Mode::OneShot, ""},
      {{"--ueberzug-cmd", " \t"}, Mode::Serve, "--ueberzug-cmd: empty command line", false},
      {{"--ueberzug-cmd=ueberzugpp layer"}, Mode::Serve, ""},
  };
  for (const Case& c : cases) {
    auto o = parseArgs(c.args, c.mode);
    const std::string what =
        ::testing::PrintToString(c.args) + " in mode " + std::to_string(static_cast<int>(c.mode));
    if (c.error.empty()) {
      EXPECT_TRUE(o.ok()) << what << ": " << o.error().message();
      continue;
    }
    ASSERT_FALSE(o.ok()) << what;
    EXPECT_EQ(o.error().message(), c.error) << what;
    EXPECT_EQ(Is(o.error(), ErrNotTaken), c.notTaken) << what;
  }
}

// The rows land in the record the mode reads.
TEST(Usage, TheModesOwnRowsFillTheirFields) {
  auto preview = parseArgs({"--clear", "--no-server", "--tty", "/dev/pts/4", "--colors=256",
                            "--backend", "none", "--", "-f", "80", "24"},
                           Mode::Preview);
  ASSERT_TRUE(preview.ok()) << preview.error().message();
  EXPECT_TRUE(preview->clear);
  EXPECT_TRUE(preview->noServer);
  EXPECT_EQ(preview->ttyPath, "/dev/pts/4");
  EXPECT_TRUE(preview->palette256);
  EXPECT_FALSE(preview->fewColourPairs);
  EXPECT_EQ(preview->backend, inlay::Backend::None);
  EXPECT_EQ(preview->paths, (std::vector<std::string>{"-f", "80", "24"}));

  auto serve = parseArgs({"--idle=1m30s", "--ueberzug-cmd", "ueberzug layer"}, Mode::Serve);
  ASSERT_TRUE(serve.ok()) << serve.error().message();
  EXPECT_EQ(serve->idle, std::chrono::seconds(90));
  EXPECT_EQ(serve->ueberzugCmd, "ueberzug layer");
  auto quiet = parseArgs({}, Mode::Serve);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet->idle, std::chrono::minutes(10));
}

// The one-shot help lists the rows the one-shot command takes, and only those; the previewer's
// own rows are listed in its help, lined up and wrapped as they always were.
TEST(Usage, EachHelpListsTheRowsOfItsMode) {
  for (const char* own : {"--clear", "--tty", "--colors", "--no-server", "--idle"}) {
    EXPECT_EQ(usage().find(std::string("  ") + own + " "), std::string::npos) << own;
  }
  EXPECT_EQ(ownOptionsHelp(Mode::Preview),
            "  --clear        remove the picture the previewer drew\n"
            "  --tty PATH     draw pictures on PATH (default /dev/tty)\n"
            "  --colors N     24bit (default), 256 for panes that know only the 256-colour\n"
            "                 palette, or 216: that palette, and pictures in character cells\n"
            "                 as one colour of its 6x6x6 cube a cell, in at most 216 colour\n"
            "                 pairs (ranger's curses mixes up pairs past its 256th)\n"
            "  --no-server    do not use or start the preview server\n");
  EXPECT_EQ(ownOptionsHelp(Mode::Browse), "");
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
