// Colour in the orva command: when it is used, and that it never brings anything but SGR colour
// sequences to the terminal.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orva/base/process.h"
#include "orva/theme/theme.h"
#include "preview/text_test_util.h"
#include "support/tree.h"

namespace orva {
namespace {

using orva::testing::TempTree;
using orva::testing::Tree;

// The comment line carries an escape sequence that would set a terminal's title, so one source
// serves both to show colours and to show that the file's own control bytes do not get through.
constexpr const char* kSource =
    "int total = 0;\n"
    "// steer \x1b]0;pwned\x07 the title\n"
    "int add(int v) { return v + 1; }\n";

// Two things can fail and both are recorded: the program not starting, and an error in its run.
// The empty string then returned would pass a check that something is absent, so the failure
// recorded here is what counts.
std::string runPiped(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ORVA_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = RunProgram(Context::Background(), argv, {});
  EXPECT_TRUE(r.ok()) << r.error().message();
  if (!r.ok()) return {};
  EXPECT_FALSE(r->Err()) << r->Err().message();
  return r->Output;
}

// Runs orva with its standard output on a pseudo-terminal and answers what it wrote there.
std::string runOnTerminal(const std::vector<std::string>& args) {
  // O_NOCTTY keeps the new terminal from becoming the test process's own controlling terminal. The
  // other end can be opened only after grantpt and unlockpt.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master, 0);
  EXPECT_EQ(::grantpt(master), 0);
  EXPECT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(slave, 0);
  std::vector<std::string> argv = {ORVA_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // Only standard output is the terminal here. The parent must close its own copy right after,
  // since the reading below ends only when nobody holds that side open.
  auto child = Child::Spawn(argv, {-1, slave, -1});
  ::close(slave);
  std::string out;
  if (child.ok()) {
    char buf[4096];
    // Reading the master ends with EIO once the child has exited and closed the terminal.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);) {
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    // The exit status is collected after everything has been read: a child with more output than
    // the terminal buffers would otherwise wait for a reader.
    EXPECT_EQ(child->Wait(), 0);
  } else {
    ADD_FAILURE() << child.error().message();
  }
  ::close(master);
  return out;
}

// 38;2 opens a 24-bit foreground colour, the only form looked for: a sequence that only sets bold
// does not count as colour.
bool hasColour(const std::string& s) { return s.find("\x1b[38;2;") != std::string::npos; }

TEST(OrvaColor, AlwaysColoursAndNeverOrAPipeDoNot) {
  TempTree tree(Tree().File("main.c", kSource));
  const std::string always =
      runPiped({"--color=always", "--theme", "dracula", tree.Path("main.c")});
  EXPECT_TRUE(hasColour(always)) << always;
  // The output is taken line by line and without the newline, which is a control byte itself.
  for (size_t pos = 0, nl; (nl = always.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    const std::string line = always.substr(pos, nl - pos);
    EXPECT_FALSE(texttest::HasRawControl(line, true)) << ::testing::PrintToString(line);
  }
  for (const auto& params : texttest::SgrParams(always)) {
    // A background colour would paint over the one the user's terminal has, so a theme may set
    // only the text's colours.
    EXPECT_FALSE(texttest::HasBackgroundParam(params)) << params;
  }
  EXPECT_EQ(always.find('\x07'), std::string::npos);
  EXPECT_NE(always.find("\u241B]0;pwned\u2407"), std::string::npos) << always;

  EXPECT_EQ(runPiped({"--color=never", tree.Path("main.c")}).find('\x1b'), std::string::npos);
  EXPECT_EQ(runPiped({"--color=auto", tree.Path("main.c")}).find('\x1b'), std::string::npos);
  EXPECT_EQ(runPiped({tree.Path("main.c")}).find('\x1b'), std::string::npos);
}

TEST(OrvaColor, ThemesPickTheirStyleAndUnknownOnesFallBack) {
  TempTree tree(Tree().File("main.c", kSource));
  const std::string dracula = runPiped({"--color=always", "--theme=dracula", tree.Path("main.c")});
  const std::string nord = runPiped({"--color=always", "--theme=nord", tree.Path("main.c")});
  const std::string unknown = runPiped({"--color=always", "--theme=no-such", tree.Path("main.c")});
  const std::string mocha =
      runPiped({"--color=always", "--theme=catppuccin-mocha", tree.Path("main.c")});
  EXPECT_NE(dracula, nord);
  // An unknown theme is not an error: the output equals that of catppuccin-mocha byte for byte.
  EXPECT_EQ(unknown, mocha);
  // 98;114;164 is #6272a4 in decimal, dracula's colour for comments. It stands directly before the
  // slashes, so the comment is coloured from its first character.
  EXPECT_NE(dracula.find("\x1b[38;2;98;114;164m// steer"), std::string::npos) << dracula;
}

TEST(OrvaColor, AutoColoursATerminalUnlessNoColorIsSet) {
  TempTree tree(Tree().File("main.c", kSource));
  ::unsetenv("NO_COLOR");
  EXPECT_TRUE(hasColour(runOnTerminal({tree.Path("main.c")})));
  ::setenv("NO_COLOR", "", 1);  // an empty value does not count
  EXPECT_TRUE(hasColour(runOnTerminal({"--color=auto", tree.Path("main.c")})));
  ::setenv("NO_COLOR", "1", 1);
  // The variable is set in the test process and inherited by the command. It has to be removed
  // again at the end, because later tests expect colour without asking for it.
  EXPECT_FALSE(hasColour(runOnTerminal({tree.Path("main.c")})));
  // An explicit --color=always wins over NO_COLOR, which has a say only in the automatic choice.
  EXPECT_TRUE(hasColour(runOnTerminal({"--color=always", tree.Path("main.c")})));
  EXPECT_FALSE(hasColour(runOnTerminal({"--color=never", tree.Path("main.c")})));
  ::unsetenv("NO_COLOR");
  EXPECT_FALSE(hasColour(runOnTerminal({"--color=never", tree.Path("main.c")})));
}

// `orva ARGS` on a terminal it controls that answers the terminal query with `replies`; what
// the terminal was sent.
std::string runOnAnsweringTerminal(const std::vector<std::string>& args,
                                   const std::string& replies) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master, 0);
  EXPECT_EQ(::grantpt(master), 0);
  EXPECT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(slave, 0);
  // A session of its own whose controlling terminal is this one, as a shell's command has.
  std::vector<std::string> argv = {"setsid", "--ctty", "--wait", ORVA_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // Standard input has to be the terminal too, since setsid --ctty takes the controlling terminal
  // from there and the answers are read from it. With --wait, the status collected below is that
  // of orva, not of setsid.
  auto child = Child::Spawn(argv, {slave, slave, -1});
  ::close(slave);
  std::string out;
  if (child.ok()) {
    char buf[4096];
    bool answered = false;
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);) {
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      // The search covers all output so far because the query may arrive split over two reads. The
      // flag makes the answer go out once, as the query stays in the collected text.
      if (!answered && out.find("\x1b[c") != std::string::npos) {
        answered = true;
        EXPECT_EQ(::write(master, replies.data(), replies.size()),
                  static_cast<ssize_t>(replies.size()));
      }
    }
    EXPECT_EQ(child->Wait(), 0);
  } else {
    ADD_FAILURE() << child.error().message();
  }
  ::close(master);
  return out;
}

// The keyword colours of the default dark style (catppuccin-mocha, #cba6f7) and of the default
// light one (github-light, #d73a49).
constexpr std::string_view kDarkKeyword = "38;2;203;166;247";
// The numbers are the hex pairs in decimal: d7, 3a and 49 give 215, 58 and 73. The escape's start
// is left out, so a sequence that sets another attribute first also matches.
constexpr std::string_view kLightKeyword = "38;2;215;58;73";

TEST(OrvaColor, TheBackgroundTheTerminalAnswersPicksALightOrADarkStyle) {
  TempTree tree(Tree().File("main.c", kSource));
  // The two answers end their colour report differently, one with ESC and a backslash and the
  // other with BEL; both endings are in use among terminals. The device attributes reply follows
  // in each.
  const std::string white = "\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b[?62;c";
  const std::string black = "\x1b]11;rgb:0000/0000/0000\x07\x1b[?62;c";
  const std::string light = runOnAnsweringTerminal({tree.Path("main.c")}, white);
  EXPECT_NE(light.find(kLightKeyword), std::string::npos) << light;
  EXPECT_EQ(light.find(kDarkKeyword), std::string::npos);
  const std::string dark = runOnAnsweringTerminal({tree.Path("main.c")}, black);
  EXPECT_NE(dark.find(kDarkKeyword), std::string::npos);
  EXPECT_EQ(dark.find(kLightKeyword), std::string::npos);
  // A theme named is kept whatever the background; a light one by name on a dark terminal too.
  const std::string named = runOnAnsweringTerminal({"--theme", "nord", tree.Path("main.c")}, white);
  EXPECT_EQ(named.find(kLightKeyword), std::string::npos);
  EXPECT_EQ(named.find("\x1b[c"), std::string::npos) << "a named theme asks nothing";
  // The name is written with capitals to show that case does not matter when a theme is looked up.
  EXPECT_NE(runPiped({"--color=always", "--theme", "GitHub-Light", tree.Path("main.c")})
                .find(kLightKeyword),
            std::string::npos);
  // Piped output asks no terminal and takes the dark default.
  EXPECT_NE(runPiped({"--color=always", tree.Path("main.c")}).find(kDarkKeyword),
            std::string::npos);
}

TEST(OrvaColor, ListThemesPrintsTheNineteenNamesThenTheLightOnes) {
  std::string want;
  // The expected list is built from the theme library, so a theme added there needs no change
  // here, and the order is checked along with the names.
  for (const auto& name : theme::Names()) want += name + "\n";
  for (const auto& name : theme::LightNames()) want += name + "\n";
  EXPECT_EQ(runPiped({"--list-themes"}), want);
}

TEST(OrvaColor, ABadColorValueIsAUsageError) {
  // The program is run directly because runPiped records a failure for a run that goes wrong. A
  // result that is ok here says only that it started and ended; the exit status is checked
  // separately.
  auto r = RunProgram(Context::Background(), {ORVA_CLI_PATH, "--color=sometimes", "x"}, {});
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(WIFEXITED(r->Status));
  EXPECT_EQ(WEXITSTATUS(r->Status), 2);
}

}  // namespace
}  // namespace orva
