// The previewer for file managers: text cut to the pane by cells, its arguments, pictures drawn
// on the terminal (not into the captured output) under the one id the cleaner removes.
#include "previewer/previewer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "orva/base/unique_fd.h"
#include "picture/make_picture.h"
#include "pictures/terminal_turns.h"
#include "previewer_run.h"
#include "support/env_scope.h"
#include "support/fake_tools.h"
#include "support/tree.h"
#include "text/sgr_palette.h"

namespace orva::cli {
namespace {

using orva::testing::EnvScope;
using orva::testing::RunPreviewProgram;
using orva::testing::TempDir;
using orva::testing::TempTree;
using orva::testing::Tree;

TEST(TerminalTurns, ACallDrawsUnlessALaterOneDrewOnItsTerminal) {
  TempDir dir;
  orva::testing::WriteFileOrDie(dir.Path("a"), "");
  orva::testing::WriteFileOrDie(dir.Path("b"), "");
  UniqueFd a(::open(dir.Path("a").c_str(), O_WRONLY | O_CLOEXEC));
  UniqueFd a2(::open(dir.Path("a").c_str(), O_WRONLY | O_CLOEXEC));  // the same terminal
  UniqueFd b(::open(dir.Path("b").c_str(), O_WRONLY | O_CLOEXEC));
  TerminalTurns turns;
  std::vector<std::string> drawn;
  const auto draw = [&](std::string name) {
    return [&drawn, name] {
      drawn.push_back(name);
      return Error{};
    };
  };
  // A later call that finished first: the older one, slower, must not cover it.
  const auto first = turns.Take(a.get());
  const auto onB = turns.Take(b.get());
  const auto second = turns.Take(a2.get());
  EXPECT_FALSE(turns.IfLatest(second, draw("second")));
  EXPECT_FALSE(turns.IfLatest(first, draw("first")));
  EXPECT_FALSE(turns.IfLatest(onB, draw("b")));  // another terminal
  EXPECT_FALSE(turns.IfLatest(turns.Take(-1), draw("no terminal")));
  EXPECT_EQ(drawn, (std::vector<std::string>{"second", "b", "no terminal"}));

  // Calls that only print text (lf's directory previews beside a picture) stop nothing: the
  // picture asked for before them still goes out, and so does a later one.
  drawn.clear();
  const auto picture = turns.Take(a.get());
  for (int i = 0; i < 3; ++i) (void)turns.Take(a2.get());
  const auto later = turns.Take(a.get());
  EXPECT_FALSE(turns.IfLatest(picture, draw("picture")));
  EXPECT_FALSE(turns.IfLatest(later, draw("later")));
  EXPECT_FALSE(turns.IfLatest(picture, draw("picture again")));
  EXPECT_EQ(drawn, (std::vector<std::string>{"picture", "later"}));

  // The drawing's own error comes back.
  const auto third = turns.Take(a.get());
  EXPECT_TRUE(turns.IfLatest(third, [] { return Error::New("write failed"); }));
}

// Every caller opens its terminal as /dev/tty, one file for every terminal: a terminal is told
// apart by the device behind it.
TEST(TerminalTurns, ATerminalOpenedAsDevTtyIsTheTerminalBehindIt) {
  UniqueFd one(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  UniqueFd two(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(one.valid() && two.valid());
  ASSERT_EQ(::grantpt(one.get()) | ::unlockpt(one.get()), 0);
  ASSERT_EQ(::grantpt(two.get()) | ::unlockpt(two.get()), 0);
  const std::string onePath = ::ptsname(one.get());
  const std::string twoPath = ::ptsname(two.get());
  UniqueFd twoSlave(::open(twoPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A session of its own whose controlling terminal is the first one.
    ::close(p[0]);
    ::setsid();
    const int slave = ::open(onePath.c_str(), O_WRONLY);
    (void)::ioctl(slave, TIOCSCTTY, 0);
    const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY);
    const std::pair<dev_t, ino_t> ids[2] = {terminalIdentity(slave), terminalIdentity(tty)};
    _exit(::write(p[1], ids, sizeof ids) == static_cast<ssize_t>(sizeof ids) && tty >= 0 ? 0 : 1);
  }
  ::close(p[1]);
  std::pair<dev_t, ino_t> ids[2];
  const ssize_t n = ::read(p[0], ids, sizeof ids);
  ::close(p[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof ids));
  EXPECT_EQ(ids[1], ids[0]);  // /dev/tty is the first terminal
  EXPECT_NE(terminalIdentity(twoSlave.get()), ids[0]);
}

TEST(Palette256, NearestEntriesAndRewrittenSequences) {
  EXPECT_EQ(nearestPalette256(0, 0, 0), 16);
  EXPECT_EQ(nearestPalette256(255, 255, 255), 231);
  EXPECT_EQ(nearestPalette256(255, 0, 0), 196);
  EXPECT_EQ(nearestPalette256(0, 95, 135), 24);
  EXPECT_EQ(nearestPalette256(128, 128, 128), 244);  // a grey is nearer than the cube's 102
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"\x1b[38;2;255;0;0mred\x1b[0m", "\x1b[38;5;196mred\x1b[0m"},
      {"\x1b[3;38;2;0;0;0;48;2;255;255;255mx", "\x1b[3;38;5;16;48;5;231mx"},
      {"plain text", "plain text"},
      {"\x1b[38;5;12mkept\x1b[1m", "\x1b[38;5;12mkept\x1b[1m"},
      {"\x1b[38;2;300;0;0mbad", "\x1b[38;2;300;0;0mbad"},  // not a colour: left alone
      {"\x1b[38;2;1;2mshort", "\x1b[38;2;1;2mshort"},
      {"cut \x1b[38;2;1", "cut \x1b[38;2;1"},
  };
  for (const Case& c : cases) EXPECT_EQ(toPalette256(c.in), c.want) << c.in;
}

TEST(PreviewerArgs, PositionsAndOptions) {
  auto lf = parsePreviewerArgs({"/x/file", "80", "24", "3", "4"});
  ASSERT_TRUE(lf.ok()) << lf.error().message();
  EXPECT_EQ(lf->Path, "/x/file");
  EXPECT_TRUE(lf->Area);
  EXPECT_EQ(lf->Width, 80);
  EXPECT_EQ(lf->Height, 24);
  EXPECT_EQ(lf->X, 3);
  EXPECT_EQ(lf->Y, 4);

  auto ranger = parsePreviewerArgs({"--backend", "none", "--", "-odd", "70", "20"});
  ASSERT_TRUE(ranger.ok()) << ranger.error().message();
  EXPECT_EQ(ranger->Path, "-odd");
  EXPECT_EQ(ranger->Width, 70);
  EXPECT_EQ(ranger->X, 0);
  EXPECT_EQ(ranger->Opts.backend, inlay::Backend::None);

  auto alone = parsePreviewerArgs({"file"});
  ASSERT_TRUE(alone.ok());
  EXPECT_FALSE(alone->Area);

  auto clear = parsePreviewerArgs({"--clear"});
  ASSERT_TRUE(clear.ok()) << clear.error().message();
  EXPECT_TRUE(clear->Opts.clear);
  auto clearLf = parsePreviewerArgs({"--clear", "/x/file", "80", "24", "3", "4"});
  ASSERT_TRUE(clearLf.ok()) << clearLf.error().message();

  auto palette = parsePreviewerArgs({"--colors", "256", "f"});
  ASSERT_TRUE(palette.ok());
  EXPECT_TRUE(palette->Opts.palette256);
  EXPECT_FALSE(palette->Opts.fewColourPairs);
  auto pairs = parsePreviewerArgs({"--colors=216", "f"});
  ASSERT_TRUE(pairs.ok());
  EXPECT_TRUE(pairs->Opts.palette256);
  EXPECT_TRUE(pairs->Opts.fewColourPairs);
  EXPECT_FALSE(parsePreviewerArgs({"--colors=88", "f"}).ok());

  auto tty = parsePreviewerArgs({"--tty=/dev/pts/9", "--no-server", "f"});
  ASSERT_TRUE(tty.ok());
  EXPECT_EQ(tty->Opts.ttyPath, "/dev/pts/9");
  EXPECT_TRUE(tty->Opts.noServer);

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"f", "80"}, {"f", "80", "x"}, {"f", "-1", "2"}, {"f", "1", "2", "3"}, {}, {"--tty"}}) {
    auto r = parsePreviewerArgs(bad);
    EXPECT_FALSE(r.ok()) << bad.size() << " arguments";
  }
  auto bad = parsePreviewerArgs({"f", "80", "2x4"});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("HEIGHT"), std::string::npos) << bad.error().message();
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(s.substr(start, nl - start));
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

TEST(Previewer, TextIsCutToThePaneAndColouredForTheFileManager) {
  std::string longText;
  for (int i = 0; i < 50; ++i) {
    longText += "int value_" + std::to_string(i) + " = " + std::string(100, '7') + ";\n";
  }
  TempTree tree(Tree().File("long.cpp", longText));
  auto r =
      RunPreviewProgram({ORVA_CLI_PATH, "preview", tree.Path("long.cpp"), "30", "6", "0", "0"});
  EXPECT_EQ(r.exit, 0) << r.err;
  const auto got = lines(r.out);
  ASSERT_EQ(got.size(), 6u) << r.out;
  EXPECT_NE(r.out.find("\x1b["), std::string::npos) << "auto colours for a file manager";
  for (const std::string& l : got) {
    // What is left when the colour sequences are taken out fits 30 cells.
    std::string plain;
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i] == '\x1b') {
        i = l.find('m', i);
        continue;
      }
      plain += l[i];
    }
    EXPECT_LE(plain.size(), 30u) << l;
  }
  EXPECT_NE(r.out.find("value_"), std::string::npos);
  EXPECT_EQ(r.out.find("value_5 "), std::string::npos) << "only the pane's rows";

  EnvScope noColor("NO_COLOR", "1");
  auto plain = RunPreviewProgram({ORVA_CLI_PATH, "preview", tree.Path("long.cpp"), "30", "6"});
  EXPECT_EQ(plain.exit, 0);
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
}

TEST(Previewer, RelativePathsListingsAndFailures) {
  TempTree tree(Tree().File("d/a.txt", "x").File("d/b.txt", "y").Dir("d/sub"));
  const std::string cwd = tree.path();
  auto listing = RunPreviewProgram(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" preview d 40 10", cwd, ORVA_CLI_PATH});
  EXPECT_EQ(listing.exit, 0) << listing.err;
  EXPECT_NE(listing.out.find("a.txt"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("sub/"), std::string::npos) << listing.out;

  // A failed preview says why in the pane (lf shows standard output only).
  auto missing = RunPreviewProgram({ORVA_CLI_PATH, "preview", tree.Path("none"), "60", "5"});
  EXPECT_EQ(missing.exit, kPreviewFailed);
  EXPECT_NE(missing.out.find("none"), std::string::npos) << missing.out;

  auto usage = RunPreviewProgram({ORVA_CLI_PATH, "preview", tree.Path("d"), "60"});
  EXPECT_EQ(usage.exit, kPreviewUsage);
  EXPECT_NE(usage.err.find("usage: orva-preview"), std::string::npos) << usage.err;
}

// The cells `line` takes once colour sequences are left out (tabs were expanded by the pane).
int cellsOf(const std::string& line) {
  int cells = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      i = line.find('m', i);
      continue;
    }
    // Counts UTF-8 lead bytes; the messages here hold no wide characters.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++cells;
  }
  return cells;
}

TEST(Previewer, AFailureIsWrappedOverThePaneUnderItsProgramsName) {
  TempDir dir;
  const std::string missing = dir.Path("no-such-file-with-a-rather-long-name.txt");
  const std::string message = "orva-preview: lstat " + missing + ": no such file or directory";
  for (const auto& [width, height] : {std::pair{40, 5}, std::pair{40, 2}, std::pair{300, 5}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    auto r = RunPreviewProgram({ORVA_CLI_PATH, "preview", missing, std::to_string(width),
                                std::to_string(height), "0", "0"});
    EXPECT_EQ(r.exit, kPreviewFailed);
    const auto got = lines(r.out);
    const size_t whole = (message.size() + width - 1) / width;  // all ASCII: a byte per cell
    ASSERT_EQ(got.size(), std::min(whole, static_cast<size_t>(height))) << r.out;
    std::string joined;
    for (const std::string& l : got) {
      EXPECT_LE(cellsOf(l), width) << l;
      joined += l;
    }
    // The message from its start, cut only where the pane has no more rows.
    EXPECT_EQ(joined, message.substr(0, joined.size()));
    if (whole <= static_cast<size_t>(height)) {
      EXPECT_EQ(joined, message);
    }
  }
}

TEST(Previewer, AnEmptyPathIsAFailureNotTheCurrentDirectory) {
  TempTree tree(Tree().File("listed.txt", "x"));
  auto r = RunPreviewProgram({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" preview '' 40 5 0 0",
                              tree.path(), ORVA_CLI_PATH});
  EXPECT_EQ(r.exit, kPreviewFailed) << r.out;
  EXPECT_EQ(r.out, "orva-preview: lstat : no such file or di\nrectory\n");
}

TEST(Previewer, AFailedToolShowsTheHeaderAndNamesTheFile) {
  TempDir dir;
  orva::testing::WriteFileOrDie(dir.Path("doc.pdf"), "%PDF-1.4 not really");
  const std::string failing = orva::testing::FailingTool(dir.path(), "failing", 1);
  auto r = RunPreviewProgram({ORVA_CLI_PATH, "preview", "--color", "never", "--pdftotext", failing,
                              dir.Path("doc.pdf"), "300", "5"});
  EXPECT_EQ(r.exit, kPreviewFailed);
  const auto got = lines(r.out);
  ASSERT_EQ(got.size(), 2u) << r.out;
  EXPECT_TRUE(got[0].starts_with("pdf  19 B  ")) << got[0];
  EXPECT_EQ(got[1], "orva-preview: " + dir.Path("doc.pdf") + ": " + failing + ": exit status 1");

  // A pane of one row has room for the cause alone.
  auto one = RunPreviewProgram(
      {ORVA_CLI_PATH, "preview", "--pdftotext", failing, dir.Path("doc.pdf"), "300", "1"});
  EXPECT_TRUE(one.out.starts_with("orva-preview: ")) << one.out;
}

TEST(Previewer, TabsInNamesGetStandIns) {
  TempTree tree(Tree().File("d/tab\there.txt", "x").Symlink("d/link", "to\tx"));
  auto r = RunPreviewProgram({ORVA_CLI_PATH, "preview", tree.Path("d"), "80", "5"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.find('\t'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tab\u2409here.txt"), std::string::npos) << r.out;
  auto link = RunPreviewProgram({ORVA_CLI_PATH, "preview", tree.Path("d/link"), "80", "3"});
  EXPECT_NE(link.out.find("-> to\u2409x"), std::string::npos) << link.out;
}

TEST(Previewer, AnOutputThatCannotBeWrittenIsSaid) {
  TempTree tree(Tree().File("a.txt", "some text\n"));
  for (const char* program : {ORVA_CLI_PATH, ORVA_PREVIEWER_PATH}) {
    SCOPED_TRACE(program);
    const bool cli = std::string(program) == ORVA_CLI_PATH;
    auto r = RunPreviewProgram({"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh", program,
                                cli ? "preview" : "--no-server", tree.Path("a.txt"), "80", "5"});
    EXPECT_EQ(r.exit, kPreviewFailed);
    EXPECT_EQ(r.err, "orva-preview: write standard output: no space left on device\n");
  }
}

TEST(Previewer, HostileNamesAndContentNeverReachTheOutputRaw) {
  TempTree tree(Tree().File("evil\x1b]0;t\x07.txt",
                            "a\x1b[2Jb\x07\x9b"
                            "c\n"));
  auto r =
      RunPreviewProgram({ORVA_CLI_PATH, "preview", tree.Path("evil\x1b]0;t\x07.txt"), "80", "5"});
  EXPECT_EQ(r.exit, 0) << r.err;
  for (char c : r.out) {
    if (c == '\x1b') continue;  // colour sequences only, checked below
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') << r.out;
  }
  EXPECT_EQ(r.out.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(r.out.find("\x1b]"), std::string::npos);
}

TEST(Previewer, PicturesGoToTheTerminalUnderTheCleanersId) {
  TempTree tree(Tree().File("p.png", orva::testing::MakePNG(64, 48)));
  TempDir scratch;
  const std::string tty = scratch.Path("tty");
  auto r = RunPreviewProgram({ORVA_CLI_PATH, "preview", "--backend", "kitty", "--cell", "8x16",
                              tree.Path("p.png"), "20", "10", "3", "4"},
                             tty);
  EXPECT_EQ(r.exit, kPreviewPictureDrawn) << r.err;
  // Nothing of the picture in the output the file manager keeps.
  EXPECT_EQ(r.out.find("\x1b_G"), std::string::npos);
  EXPECT_NE(r.out.find("64x48"), std::string::npos) << r.out;
  const std::string id = "i=" + std::to_string(kPreviewerPictureID);
  EXPECT_NE(r.tty.find("a=T"), std::string::npos);
  EXPECT_NE(r.tty.find(id), std::string::npos);
  // Below the two text rows of the pane at column 3, row 4 (1-based in the escape).
  EXPECT_NE(r.tty.find("\x1b[7;4H"), std::string::npos) << r.tty.substr(0, 80);

  auto cleared = RunPreviewProgram({ORVA_CLI_PATH, "preview", "--clear", "--backend", "kitty",
                                    tree.Path("p.png"), "20", "10", "3", "4"},
                                   tty);
  EXPECT_EQ(cleared.exit, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "");
  EXPECT_EQ(cleared.tty, "\x1b_Ga=d,d=I," + id + ",q=2;\x1b\\");

  // Without a terminal that speaks kitty, the picture is described and nothing is drawn.
  EnvScope term("TERM", "xterm");
  EnvScope kitty("KITTY_WINDOW_ID", nullptr);
  EnvScope tmux("TMUX", nullptr);
  auto none = RunPreviewProgram({ORVA_CLI_PATH, "preview", tree.Path("p.png"), "20", "10"}, tty);
  EXPECT_EQ(none.exit, 0) << none.err;
  EXPECT_EQ(none.tty, "");
}

TEST(Previewer, TheCleanerProgramClearsWithoutAServer) {
  TempDir scratch;
  const std::string tty = scratch.Path("tty");
  EnvScope off("ORVA_SERVER", "off");
  auto r =
      RunPreviewProgram({ORVA_CLEANER_PATH, "--backend", "kitty", "/any", "1", "2", "3", "4"}, tty);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.tty.find("a=d,d=I,i=" + std::to_string(kPreviewerPictureID)), std::string::npos);
}

// Sixel and iTerm2 pictures have no id: the previewer draws them at the pane's cells below the
// text, and the cleaner blanks the pane it is given.
TEST(Previewer, SixelAndITerm2PicturesGoToTheTerminalAndTheCleanerBlanksThePane) {
  TempTree tree(Tree().File("p.png", orva::testing::MakePNG(64, 48)));
  TempDir scratch;
  EnvScope tmux("TMUX", nullptr);
  struct Case {
    const char* backend;
    std::string_view drawn;
  } cases[] = {{"sixel", "\x1bP"}, {"iterm2", "\x1b]1337;File=inline=1;"}};
  for (const Case& c : cases) {
    const std::string tty = scratch.Path(std::string("tty-") + c.backend);
    auto r = RunPreviewProgram({ORVA_CLI_PATH, "preview", "--backend", c.backend, "--cell", "8x16",
                                tree.Path("p.png"), "20", "10", "3", "4"},
                               tty);
    EXPECT_EQ(r.exit, kPreviewPictureDrawn) << c.backend << ": " << r.err;
    EXPECT_EQ(r.out.find(std::string(c.drawn)), std::string::npos) << c.backend;
    // Below the two text rows of the pane at column 3, row 4 (1-based in the escape).
    EXPECT_NE(r.tty.find("\x1b[7;4H" + std::string(c.drawn)), std::string::npos)
        << c.backend << ": " << r.tty.substr(0, 80);

    auto cleared = RunPreviewProgram({ORVA_CLI_PATH, "preview", "--clear", "--backend", c.backend,
                                      tree.Path("p.png"), "20", "10", "3", "4"},
                                     tty);
    EXPECT_EQ(cleared.exit, 0) << cleared.err;
    EXPECT_EQ(cleared.out, "");
    const std::string blanks(20, ' ');
    EXPECT_NE(cleared.tty.find("\x1b[5;4H\x1b[0m" + blanks), std::string::npos)
        << c.backend << ": " << cleared.tty;
    EXPECT_NE(cleared.tty.find("\x1b[14;4H" + blanks), std::string::npos) << c.backend;
    EXPECT_EQ(cleared.tty.find("\x1b[15;4H"), std::string::npos) << c.backend;
  }
}

// Character cells are text: they go into the pane's output, which the file manager shows, and
// nothing goes to the terminal. --colors 256 keeps them in the palette.
TEST(Previewer, SymbolsAreTheTextOfThePane) {
  TempTree tree(Tree().File("p.png", orva::testing::MakePNG(64, 48)));
  TempDir scratch;
  const std::string tty = scratch.Path("tty");
  auto r = RunPreviewProgram({ORVA_CLI_PATH, "preview", "--backend", "symbols", "--cell", "8x16",
                              tree.Path("p.png"), "20", "10", "3", "4"},
                             tty);
  EXPECT_EQ(r.exit, kPreviewShown) << r.err;
  EXPECT_EQ(r.tty, "");
  // Header two rows, then 64 x 48 pixels at 8 x 16 cells: 8 columns by 3 rows.
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::string_view s = r.out;
    for (size_t at; (at = s.find('\n')) != std::string_view::npos; s.remove_prefix(at + 1)) {
      out.emplace_back(s.substr(0, at));
    }
    return out;
  }();
  ASSERT_EQ(lines.size(), 5u) << r.out;
  for (size_t i = 2; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find("\x1b[38;2;"), std::string::npos) << i;
    EXPECT_TRUE(lines[i].ends_with("\x1b[0m")) << i;
    // Eight narrow characters between the colour sequences.
    size_t chars = 0;
    for (size_t p = 0; p < lines[i].size(); ++p) {
      if (lines[i][p] == '\x1b') {
        p = lines[i].find('m', p);
        ASSERT_NE(p, std::string::npos);
      } else if ((static_cast<unsigned char>(lines[i][p]) & 0xC0) != 0x80) {
        ++chars;
      }
    }
    EXPECT_EQ(chars, 8u) << i;
  }
  auto indexed = RunPreviewProgram({ORVA_CLI_PATH, "preview", "--colors", "256", "--backend",
                                    "symbols", "--cell", "8x16", tree.Path("p.png"), "20", "10"},
                                   tty);
  EXPECT_EQ(indexed.exit, kPreviewShown) << indexed.err;
  EXPECT_NE(indexed.out.find(";5;"), std::string::npos);
  EXPECT_EQ(indexed.out.find("38;2;"), std::string::npos);
  // --colors 216: the picture's cells carry no foreground colour at all.
  auto cube = RunPreviewProgram({ORVA_CLI_PATH, "preview", "--colors", "216", "--backend",
                                 "symbols", "--cell", "8x16", tree.Path("p.png"), "20", "10"},
                                tty);
  EXPECT_EQ(cube.exit, kPreviewShown) << cube.err;
  const size_t picture = cube.out.find("48;5;");
  ASSERT_NE(picture, std::string::npos) << cube.out;
  EXPECT_EQ(cube.out.find("38;5;", picture), std::string::npos) << cube.out;
  EXPECT_EQ(cube.out.find("38;2;"), std::string::npos);
}

// The previewer asks no terminal: where the environment names a sixel or iTerm2 terminal, the
// automatic choice draws with it; ORVA_BACKEND chooses as --backend does.
TEST(Previewer, TheEnvironmentChoosesSixelOrITerm2) {
  TempTree tree(Tree().File("p.png", orva::testing::MakePNG(64, 48)));
  TempDir scratch;
  const std::string tty = scratch.Path("tty");
  EnvScope off("ORVA_SERVER", "off");
  EnvScope tmux("TMUX", nullptr);
  EnvScope kitty("KITTY_WINDOW_ID", nullptr);
  EnvScope term("TERM", "xterm-256color");
  struct Case {
    const char* name;
    const char* value;
    std::string_view drawn;
  } cases[] = {{"KONSOLE_VERSION", "221203", "\x1bP"},
               {"LC_TERMINAL", "iTerm2", "\x1b]1337;File="},
               {"ORVA_BACKEND", "sixel", "\x1bP"}};
  for (const Case& c : cases) {
    EnvScope env(c.name, c.value);
    (void)::unlink(tty.c_str());
    auto r = RunPreviewProgram(
        {ORVA_CLI_PATH, "preview", "--cell", "8x16", tree.Path("p.png"), "20", "10", "3", "4"},
        tty);
    EXPECT_EQ(r.exit, kPreviewPictureDrawn) << c.name << ": " << r.err;
    EXPECT_NE(r.tty.find(std::string(c.drawn)), std::string::npos) << c.name;
  }
  EnvScope symbols("ORVA_BACKEND", "symbols");
  auto r = RunPreviewProgram(
      {ORVA_CLI_PATH, "preview", "--cell", "8x16", tree.Path("p.png"), "20", "10", "3", "4"}, tty);
  EXPECT_EQ(r.exit, kPreviewShown) << r.err;
  EXPECT_NE(r.out.find("\x1b[38;2;"), std::string::npos);
}

// Under tmux the previewer asks tmux, never the terminal, what the terminal around it draws:
// tmux's account of its client (the terminal's name, its XTVERSION, its features) and whether it
// passes escapes through. Pictures go through the pass-through with the cursor moved inside it,
// to the pane's place in the outer terminal; where tmux passes none, or the terminal draws none,
// the picture is character cells in the pane's text.
TEST(Previewer, UnderTmuxTheClientTmuxReportsChoosesAndTextIsTheFallback) {
  TempTree tree(Tree().File("p.png", orva::testing::MakePNG(64, 48)));
  TempDir scratch;
  const std::string tty = scratch.Path("tty");
  // tmux answers what the case wrote, through a program of that name on PATH.
  TempDir bin;
  orva::testing::WriteFileOrDie(bin.Path("tmux"),
                                "#!/bin/sh\n"
                                "[ -s \"${0%/*}/answer\" ] || exit 1\n"
                                "cat \"${0%/*}/answer\"\n");
  ASSERT_EQ(::chmod(bin.Path("tmux").c_str(), 0755), 0);
  EnvScope off("ORVA_SERVER", "off");
  EnvScope path("PATH", bin.path() + ":" + std::getenv("PATH"));
  EnvScope tmux("TMUX", "/tmp/orva-test-tmux,1,0");
  EnvScope pane("TMUX_PANE", "%1");
  EnvScope term("TERM", "tmux-256color");
  EnvScope program("TERM_PROGRAM", "tmux");
  EnvScope kitty("KITTY_WINDOW_ID", nullptr);
  EnvScope konsole("KONSOLE_VERSION", nullptr);
  EnvScope lcTerminal("LC_TERMINAL", nullptr);
  // The pane at column 5, row 2 of the outer terminal; the picture below the two text rows of
  // the rectangle at 3, 4: column 9, row 9, 1-based, with the escapes doubled inside.
  constexpr std::string_view sixelThrough =
      "\x1bPtmux;\x1b\x1b"
      "7\x1b\x1b[9;9H\x1b\x1bP";
  constexpr std::string_view iterm2Through = "\x1b\x1b[9;9H\x1b\x1b]1337;File=";
  struct Case {
    const char* name;
    const char* answer;  // client_termname, allow-passthrough, pane_left, pane_top, termtype,
                         // termfeatures; empty: tmux fails
    const char* lcTerminal;
    std::string_view drawn;  // on the terminal; empty: character cells in the text
    bool deleteAll;          // the cleaner sends kitty's delete-all too
  } cases[] = {
      {"mlterm, by its name", "mlterm\t1\t5\t2\t\t256,RGB,title\n", "", sixelThrough, false},
      {"xterm listing sixel", "xterm\ton\t5\t2\tXTerm(379)\t256,RGB,sixel\n", "", sixelThrough,
       false},
      {"an answer beats a stale variable", "xterm\ton\t5\t2\tXTerm(379)\t256,sixel\n", "iTerm2",
       sixelThrough, false},
      {"Konsole", "xterm-256color\ton\t5\t2\tKonsole 22.12.3\t256,RGB\n", "", sixelThrough, true},
      {"WezTerm", "xterm-256color\t1\t5\t2\tWezTerm 20230712\t256,RGB\n", "", iterm2Through, false},
      {"iTerm2 by its variable", "xterm-256color\t1\t5\t2\t\t256\n", "iTerm2", iterm2Through,
       false},
      {"pass-through off", "mlterm\t0\t5\t2\t\t256,RGB\n", "", "", false},
      {"xterm without sixel", "xterm\t1\t5\t2\tXTerm(379)\t256,RGB\n", "", "", false},
      {"tmux does not answer", "", "", "", false},
  };
  for (const Case& c : cases) {
    orva::testing::WriteFileOrDie(bin.Path("answer"), c.answer);
    EnvScope lc("LC_TERMINAL", *c.lcTerminal ? c.lcTerminal : nullptr);
    auto r = RunPreviewProgram(
        {ORVA_CLI_PATH, "preview", "--cell", "8x16", tree.Path("p.png"), "20", "10", "3", "4"},
        tty);
    // Nothing asks the terminal: its answer would reach the file manager as keys.
    EXPECT_EQ(r.tty.find("a=q"), std::string::npos) << c.name;
    EXPECT_EQ(r.tty.find("\x1b[c"), std::string::npos) << c.name;
    EXPECT_EQ(r.tty.find("\x1b\x1b[c"), std::string::npos) << c.name;
    if (c.drawn.empty()) {
      EXPECT_EQ(r.exit, kPreviewShown) << c.name << ": " << r.err;
      EXPECT_EQ(r.tty, "") << c.name;
      EXPECT_NE(r.out.find("\x1b[38;"), std::string::npos) << c.name << ": " << r.out;
      continue;
    }
    EXPECT_EQ(r.exit, kPreviewPictureDrawn) << c.name << ": " << r.err;
    EXPECT_NE(r.tty.find(std::string(c.drawn)), std::string::npos)
        << c.name << ": " << r.tty.substr(0, 60);
    EXPECT_EQ(r.out.find("\x1b[38;"), std::string::npos) << c.name << ": no cells in the text";

    auto cleared = RunPreviewProgram(
        {ORVA_CLI_PATH, "preview", "--clear", tree.Path("p.png"), "20", "10", "3", "4"}, tty);
    EXPECT_EQ(cleared.exit, 0) << c.name << ": " << cleared.err;
    // The pane's first row blanked through the pass-through, at its place outside.
    EXPECT_NE(cleared.tty.find("\x1b\x1b[7;9H\x1b\x1b[0m" + std::string(20, ' ')),
              std::string::npos)
        << c.name << ": " << cleared.tty;
    EXPECT_EQ(cleared.tty.find("a=d,d=A") != std::string::npos, c.deleteAll) << c.name;
  }
}

}  // namespace
}  // namespace orva::cli
