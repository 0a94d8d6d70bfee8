// The orva command run as a program, on trees made for each test.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/options.h"
#include "orva/base/process.h"
#include "picture/make_picture.h"
#include "support/make_archive.h"
#include "support/run_command.h"
#include "support/tree.h"

namespace orva {
namespace {

using nlohmann::json;
using orva::testing::TempDir;
using orva::testing::TempTree;
using orva::testing::Tree;

using Outcome = orva::testing::CommandOutcome;

// The words go to the program as separate arguments with no shell between, so a tab, an escape
// byte or an empty word in a test needs no quoting. Exit status, standard output and standard
// error come back apart, which lets a test say which stream a message went to.
Outcome runOrva(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ORVA_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return orva::testing::RunCommand(argv);
}

// Each line must hold one whole JSON value: an object spread over several lines, or an empty line
// in between, makes the parse throw. Empty output gives an empty vector, so callers check the
// count before they index.
std::vector<json> jsonLines(const std::string& out) {
  std::vector<json> objs;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    objs.push_back(json::parse(line));  // throws, failing the test, on invalid JSON or UTF-8
  }
  return objs;
}

TEST(OrvaCli, JsonGivesOneObjectPerPathWithEveryKey) {
  TempTree tree(Tree()
                    .File("hello.go", "package main\n\nfunc main() {}\n")
                    .File("pic.png", orva::testing::MakePNG(7, 5))
                    .Dir("d")
                    .File("d/a", "x")
                    .Symlink("d/broken", "nowhere"));
  // The objects are told apart by position below: objs[0] is the source file, objs[1] the picture
  // and objs[2] the directory, in the order of the arguments.
  Outcome r = runOrva({"--json", tree.Path("hello.go"), tree.Path("pic.png"), tree.Path("d")});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto objs = jsonLines(r.out);
  ASSERT_EQ(objs.size(), 3u);
  // A key has to be there even where it does not apply, holding null as "image" does for the text
  // file. A reader of the JSON can then look up a key without asking first whether it exists.
  for (const json& o : objs) {
    for (const char* key :
         {"path", "kind", "label", "size", "mode", "mtime_ns", "link_target", "truncated", "error",
          "lines", "plain", "dir", "image", "media", "page_count"}) {
      EXPECT_TRUE(o.contains(key)) << key;
    }
    // "media" has to be an object with all its keys for the text file and the directory too:
    // contains() answers false on a null.
    for (const char* key : {"duration", "bitrate", "video_codec", "dimensions", "audio_codec",
                            "sample_rate", "channels"}) {
      EXPECT_TRUE(o["media"].contains(key)) << key;
    }
  }
  EXPECT_EQ(objs[0]["path"], tree.Path("hello.go"));
  EXPECT_EQ(objs[0]["kind"], "text");
  EXPECT_EQ(objs[0]["label"], "go");
  // 13 bytes for "package main" and its newline, 1 for the empty line and 15 for the last line
  // make 29. The same text counts as three lines below: the empty one is a line, and the final
  // newline does not open a fourth.
  EXPECT_EQ(objs[0]["size"], 29);
  EXPECT_TRUE(objs[0]["error"].is_null());
  EXPECT_EQ(objs[0]["plain"].size(), 3u);
  EXPECT_EQ(objs[0]["plain"][0], "package main");
  EXPECT_TRUE(objs[0]["image"].is_null());
  // The mask leaves only the nine permission bits, so the check does not depend on what else the
  // mode carries.
  EXPECT_EQ(objs[0]["mode"].get<uint32_t>() & 0777u, 0644u);
  EXPECT_GT(objs[0]["mtime_ns"].get<int64_t>(), 0);

  EXPECT_EQ(objs[1]["kind"], "image");
  EXPECT_EQ(objs[1]["image"]["format"], "png");
  EXPECT_EQ(objs[1]["image"]["width"], 7);
  EXPECT_EQ(objs[1]["image"]["height"], 5);
  EXPECT_EQ(objs[1]["image"]["local"], tree.Path("pic.png"));
  EXPECT_EQ(objs[1]["image"]["too_large"], false);

  EXPECT_EQ(objs[2]["kind"], "directory");
  // The broken link is still listed. Its trouble is told in its own link_error and does not fail
  // the directory, since the run exited 0 with nothing on standard error.
  ASSERT_EQ(objs[2]["dir"].size(), 2u);
  EXPECT_EQ(objs[2]["dir"][0]["name"], "a");
  EXPECT_EQ(objs[2]["dir"][0]["size"], 1);
  EXPECT_EQ(objs[2]["dir"][0]["navigable"], false);
  EXPECT_TRUE(objs[2]["dir"][0]["link_error"].is_null());
  EXPECT_EQ(objs[2]["dir"][1]["name"], "broken");
  EXPECT_TRUE(objs[2]["dir"][1]["link_error"].is_string());
}

TEST(OrvaCli, InvalidUtf8BecomesReplacementCharacters) {
  // 0xE9 and 0xE8 open a three-byte sequence in UTF-8, but a space and an "m" follow them, so each
  // is an invalid byte alone and becomes one U+FFFD. 0xFF is never valid in UTF-8.
  TempTree tree(Tree().File("latin1.txt", "caf\xE9 cr\xE8me\n").File("n\xFFme", "x\n"));
  Outcome r = runOrva({"--json", tree.Path("latin1.txt"), tree.Path("n\xFFme")});
  EXPECT_EQ(r.exit, 0) << r.err;
  auto objs = jsonLines(r.out);
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_EQ(objs[0]["plain"][0], "caf\xEF\xBF\xBD cr\xEF\xBF\xBDme");
  // The expected value is only text: no file of that name exists. A path that was not UTF-8
  // therefore cannot be opened again from what the JSON says.
  EXPECT_EQ(objs[1]["path"], tree.Path("n\xEF\xBF\xBDme"));
}

TEST(OrvaCli, LimitsAndHiddenReachTheRequest) {
  Tree t;
  for (int i = 0; i < 10; ++i) t.File("d/f" + std::to_string(i), "");
  t.File("d/.dot", "").File("long.txt", "1\n2\n3\n4\n5\n").File("wide.txt", "0123456789abc");
  TempTree tree(t);
  // The limits are given both as --name=value and as two words, so that both spellings are tried.
  Outcome r = runOrva({"--json", "--dir-limit=3", "--max-lines", "2", "--max-bytes", "10",
                       "--hidden", tree.Path("d"), tree.Path("long.txt"), tree.Path("wide.txt")});
  EXPECT_EQ(r.exit, 0) << r.err;
  auto objs = jsonLines(r.out);
  ASSERT_EQ(objs.size(), 3u);
  EXPECT_EQ(objs[0]["dir"].size(), 3u);
  // Eleven entries are cut to three. The dot file is there only because of --hidden, and it comes
  // first because "." sorts before "f".
  EXPECT_EQ(objs[0]["dir"][0]["name"], ".dot");
  EXPECT_EQ(objs[0]["truncated"], true);
  EXPECT_EQ(objs[1]["plain"].size(), 2u);
  EXPECT_EQ(objs[1]["truncated"], true);
  EXPECT_EQ(objs[2]["plain"][0], "0123456789");
  EXPECT_EQ(objs[2]["truncated"], true);
}

TEST(OrvaCli, AFailedPreviewExitsOneWithItsMessageOnStandardError) {
  TempTree tree(Tree().File("ok.txt", "fine\n"));
  // The failing path comes first, to show that the next one is still previewed. One failure is
  // enough to make the exit status 1.
  Outcome r = runOrva({"--json", tree.Path("missing"), tree.Path("ok.txt")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("no such file or directory"), std::string::npos) << r.err;
  auto objs = jsonLines(r.out);
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_EQ(objs[0]["kind"], "error");
  EXPECT_TRUE(objs[0]["error"].is_string());
  EXPECT_EQ(objs[1]["kind"], "text");

  // Without --json a failure leaves nothing on standard output. With it, the failed path still
  // gets an object of kind "error", so that objects and arguments keep matching.
  Outcome text = runOrva({tree.Path("missing")});
  EXPECT_EQ(text.exit, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_NE(text.err.find("no such file or directory"), std::string::npos);
}

TEST(OrvaCli, BadUsageExitsTwo) {
  // The cases cover no path at all, an unknown option, a value that is missing, not a number or
  // out of range, and a value given to a flag that takes none. 99999999999 does not fit in 32
  // bits. Zero is refused for --max-bytes; for the other two limits only -1 is tried.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--json"},
      {"--bogus", "x"},
      {"--max-lines"},
      {"--max-lines", "ten", "x"},
      {"--max-bytes=12k", "x"},
      {"--dir-limit", "99999999999", "x"},
      {"--json=yes", "x"},
      {"--max-bytes", "0", "x"},
      {"--max-bytes", "-1", "x"},
      {"--max-lines", "-1", "x"},
      {"--dir-limit", "-1", "x"},
  };
  for (const auto& args : cases) {
    Outcome r = runOrva(args);
    EXPECT_EQ(r.exit, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage: orva"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  Outcome help = runOrva({"--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_NE(help.out.find("--max-bytes"), std::string::npos);
}

TEST(OrvaCli, VersionAndHelpGoToStandardOutputAndUsageErrorsPointToHelp) {
  for (const char* flag : {"--version", "-V"}) {
    Outcome r = runOrva({flag});
    EXPECT_EQ(r.exit, 0) << flag;
    // ORVA_VERSION is a string literal from the build, joined to its neighbours at compile time.
    // The whole output is compared, so nothing may follow the version but one newline.
    EXPECT_EQ(r.out, "orva " ORVA_VERSION "\n") << flag;
    EXPECT_EQ(r.err, "");
  }
  Outcome help = runOrva({"-h"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_TRUE(help.out.starts_with("usage: orva")) << help.out;
  EXPECT_NE(help.out.find("(default 65536)"), std::string::npos);
  EXPECT_EQ(help.err, "");
  // An error shows the message and the synopsis, not the whole list of options.
  Outcome bad = runOrva({"--max-lines", "lots", "x"});
  EXPECT_EQ(bad.exit, 2);
  EXPECT_TRUE(bad.err.starts_with("orva: --max-lines: not a valid number: \"lots\"\n")) << bad.err;
  EXPECT_NE(bad.err.find("orva --help"), std::string::npos);
  // --dir-limit stands for the list of options here: it is not part of the message or the
  // synopsis, so finding it would mean that the whole help was printed.
  EXPECT_EQ(bad.err.find("--dir-limit"), std::string::npos) << bad.err;
}

// `orva browse` answers a usage error as `orva` does: the message, the synopsis and where the
// options are told, never the whole help.
TEST(OrvaCli, BrowseUsageErrorsAreAsShortAsTheCommands) {
  // The plain command's error is kept as the measure for the number of lines that each browse
  // error may have.
  const Outcome command = runOrva({"--bogus", "x"});
  ASSERT_EQ(command.exit, 2);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"browse", "--bogus"}, "unknown option \"--bogus\""},
      {{"browse", "--json"}, "--json: not for browse"},
      {{"browse", "a", "b"}, "browse takes one directory"},
      {{"browse", "--max-lines", "\x1b]0;pwn\x07"},
       "--max-lines: not a valid number: \"\u241b]0;pwn\u2407\""},
  };
  for (const Case& c : cases) {
    const Outcome r = runOrva(c.args);
    EXPECT_EQ(r.exit, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    // The synopsis comes from the function in the command's own options header, so a change to it
    // needs no change here. The message and the closing line are spelled out and must match byte
    // for byte.
    EXPECT_EQ(r.err, "orva browse: " + c.message + "\n" + cli::usageLine() +
                         "Run \"orva browse --help\" for the options.\n");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'),
              std::count(command.err.begin(), command.err.end(), '\n'))
        << r.err << "\n"
        << command.err;
  }
}

// `orva serve` answers a word it does not take with the word and its usage, a value it refuses
// with the reason alone, and its help on standard output.
TEST(OrvaCli, ServeUsageErrorsNameTheWordAsGiven) {
  // This output is also the expected tail of the errors below that show the usage, so it has to be
  // fetched before them.
  const Outcome help = runOrva({"serve", "--help"});
  ASSERT_EQ(help.exit, 0);
  EXPECT_TRUE(help.out.starts_with("usage: orva serve [--idle TIME] [--ueberzug-cmd")) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(runOrva({"serve", "-h"}).out, help.out);
  // An --idle with nothing after it is reported as an unexpected word, not as a missing value, and
  // so brings the usage. "--idle=5" is understood as the option but refused for having no unit,
  // and so brings the reason alone.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool withUsage;
  } cases[] = {
      {{"serve", "x"}, "unexpected argument \"x\"", true},
      {{"serve", "--json"}, "unexpected argument \"--json\"", true},
      {{"serve", "--bogus=3"}, "unexpected argument \"--bogus=3\"", true},
      {{"serve", "--idle"}, "unexpected argument \"--idle\"", true},
      {{"serve", "--"}, "unexpected argument \"--\"", true},
      {{"serve", "--idle", "1s", "\x1b]0;pwn\x07"},
       "unexpected argument \"\u241b]0;pwn\u2407\"",
       true},
      {{"serve", "--idle=5"}, "--idle: not a duration such as 500ms, 3s or 1m30s: \"5\"", false},
      {{"serve", "--ueberzug-cmd", ""}, "--ueberzug-cmd: empty command line", false},
  };
  for (const Case& c : cases) {
    const Outcome r = runOrva(c.args);
    EXPECT_EQ(r.exit, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orva serve: " + c.message + "\n" + (c.withUsage ? help.out : ""));
  }
}

TEST(OrvaCli, DoubleDashEndsTheOptions) {
  // The name has to be given relative to the directory, because an absolute path starts with a
  // slash and would never look like an option. Hence the change of directory below.
  TempTree tree(Tree().File("-json", "dash\n"));
  // Back where it was before the tree goes: the tests after this one run in the same process.
  const std::filesystem::path before = std::filesystem::current_path();
  // A destructor restores the directory so that it also happens when an ASSERT returns early. The
  // object is declared after the tree and after the path it refers to, so it is destroyed before
  // either of them.
  struct Back {
    const std::filesystem::path& to;
    ~Back() { std::filesystem::current_path(to); }
  } back{before};
  ASSERT_EQ(::chdir(tree.path().c_str()), 0);
  Outcome r = runOrva({"--json", "--", "-json"});
  EXPECT_EQ(r.exit, 0) << r.err;
  auto objs = jsonLines(r.out);
  ASSERT_EQ(objs.size(), 1u);
  EXPECT_EQ(objs[0]["path"], "-json");
  EXPECT_EQ(objs[0]["plain"][0], "dash");
}

TEST(OrvaCli, TerminalTextHasAHeaderAndNoRawControlBytes) {
  TempTree tree(Tree()
                    .File("evil.txt", "title\x1b]0;pwned\x07\n\x1b[2Jcleared\n", {0600})
                    .Symlink("link", "evil.txt")
                    .Dir("d")
                    .File("d/x", "1")
                    .Dir("d/sub"));
  Outcome r = runOrva({tree.Path("link"), tree.Path("d")});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  // The header describes the link itself: 8 B is the length of its target, "evil.txt". The text
  // shown further down is that of the file it points to.
  EXPECT_NE(r.out.find("symlink  8 B  lrwxrwxrwx"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-> evil.txt"), std::string::npos);
  EXPECT_NE(r.out.find("title\xE2\x90\x9B]0;pwned"), std::string::npos) << r.out;  // ␛ shown
  EXPECT_NE(r.out.find("directory"), std::string::npos);
  // Directories first, marked with a slash.
  const size_t sub = r.out.find("sub/"), x = r.out.find("  x\n");
  // find() answers npos, the largest size_t, when nothing is found, so both positions must be
  // known to be real before they are compared.
  ASSERT_NE(sub, std::string::npos) << r.out;
  ASSERT_NE(x, std::string::npos) << r.out;
  EXPECT_LT(sub, x);
}

TEST(OrvaCli, UsageErrorsShowControlCharactersAsStandIns) {
  // The literal with \x9b is cut in two because a hex escape takes every hex digit that follows:
  // written in one piece, the "2" would belong to the escape.
  const std::vector<std::vector<std::string>> cases = {
      {"--\x1b]0;pwn\x07", "x"},
      {"--max-lines", "\x1b]2;title\x07", "x"},
      {"--color=\x9b"
       "2J",
       "x"},
      {"--json=\x7f", "x"},
  };
  for (const auto& args : cases) {
    Outcome r = runOrva(args);
    EXPECT_EQ(r.exit, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x7f'), std::string::npos) << r.err;
    // The argument holds 0x9B as a single byte, which is not valid UTF-8. What is looked for here
    // is the same control character in its two-byte UTF-8 form, which must not come out of the
    // conversion either.
    EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: orva"), std::string::npos);
  }
  Outcome r = runOrva({"--\x1b]0;pwn\x07", "x"});
  EXPECT_NE(r.err.find("--\xE2\x90\x9B]0;pwn\xE2\x90\x87"), std::string::npos) << r.err;
}

TEST(OrvaCli, JsonEscapesDelAndC1Controls) {
  // The name is written in pieces because "b", "c" and "d" are hex digits and would otherwise be
  // read as part of the escape before them.
  const std::string name =
      "a\x7f"
      "b\xc2\x9b"
      "c\xc2\x80"
      "d";
  TempTree tree(Tree().Dir("d").File("d/" + name, "x").Symlink("d/link", "t\x7f\xc2\x85"));
  Outcome r = runOrva({"--json", tree.Path("d"), tree.Path("d/link")});
  EXPECT_EQ(r.exit, 0) << r.err;
  // JSON itself requires escapes only for controls below 0x20, so DEL and U+0080 to U+009F could
  // stand raw in valid output. A terminal may act on them, which is why they must be escaped as
  // well.
  EXPECT_EQ(r.out.find('\x7f'), std::string::npos) << r.out;
  // U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F, so this loop tries the entire
  // C1 range, not just the characters used in the names.
  for (int c = 0x80; c <= 0x9F; ++c) {
    EXPECT_EQ(r.out.find(std::string("\xc2") + static_cast<char>(c)), std::string::npos) << c;
  }
  EXPECT_NE(r.out.find("a\\u007fb\\u009bc\\u0080d"), std::string::npos) << r.out;
  auto objs = jsonLines(r.out);
  ASSERT_EQ(objs.size(), 2u);
  // Still valid JSON, meaning the same text.
  ASSERT_EQ(objs[0]["dir"].size(), 2u);
  EXPECT_EQ(objs[0]["dir"][0]["name"], name);
  EXPECT_EQ(objs[1]["link_target"], "t\x7f\xc2\x85");
}

TEST(OrvaCli, AnOutputThatCannotBeWrittenIsSaid) {
  TempTree tree(Tree().File("a.txt", "some text\n"));
  const std::vector<std::vector<std::string>> cases = {
      {tree.Path("a.txt")}, {"--json", tree.Path("a.txt")}, {"--version"}, {"--help"},
      {"--list-themes"},
  };
  for (const auto& args : cases) {
    // The shell only sets up the redirection: "sh" becomes $0 and the rest "$@", and exec replaces
    // the shell, so the exit status is the command's own. Every write to /dev/full fails with
    // ENOSPC, while standard error stays readable.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh",
                                     ORVA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome r = orva::testing::RunCommand(argv);
    EXPECT_EQ(r.exit, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "orva: write standard output: no space left on device\n")
        << ::testing::PrintToString(args);
  }
  // More than a buffer of output fails on the way, and is said once.
  std::string big;
  // The lines are 7 to 10 bytes long and add up to 18,890 bytes. The file is named twice below, so
  // output is still to come after the first failed write, and the exact comparison shows that the
  // message is not repeated.
  for (int i = 0; i < 2000; ++i) big += "line " + std::to_string(i) + "\n";
  TempTree bigTree(Tree().File("big.txt", big));
  Outcome r =
      orva::testing::RunCommand({"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh", ORVA_CLI_PATH,
                                 bigTree.Path("big.txt"), bigTree.Path("big.txt")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "orva: write standard output: no space left on device\n");
}

// Names are one line each: a tab in one gets a stand-in, while a file's text lays its tabs out.
TEST(OrvaCli, TabsInNamesGetStandIns) {
  TempTree tree(Tree()
                    .File("d/tab\there.txt", "x")
                    .Symlink("d/link\tname", "to\ttarget")
                    .File("text\t.txt", "col\tumn\n"));
  // The doubled backslash leaves \t for Python to read, which puts a real tab into the name of the
  // archive's member.
  orva::testing::PythonOrDie(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('in\\tzip.txt', 'zipped')\n",
      {tree.Path("a.zip")});
  Outcome r = runOrva({"--color=never", tree.Path("d"), tree.Path("d/link\tname"),
                       tree.Path("text\t.txt"), tree.Path("a.zip")});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.find('\t'), std::string::npos) << r.out;
  // The text's own tab is laid out as spaces, as before.
  EXPECT_NE(r.out.find("col    umn"), std::string::npos) << r.out;
  for (const std::string want : {"tab\u2409here.txt", "link\u2409name", "-> to\u2409target",
                                 "text\u2409.txt:", "in\u2409zip.txt"}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << " in\n" << r.out;
  }
  Outcome missing = runOrva({tree.Path("no\tsuch")});
  EXPECT_EQ(missing.exit, 1);
  EXPECT_EQ(missing.err.find('\t'), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("no\u2409such"), std::string::npos) << missing.err;
}

// Runs the command as the unprivileged user nobody; exit 126 from the child means it could not
// become that user.
Outcome runOrvaAsNobody(const std::vector<std::string>& args) {
  int out[2];
  // Close-on-exec keeps both original pipe ends out of the command. The copy that dup2 makes on
  // standard output does not inherit the flag and stays open.
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::vector<std::string> argv = {ORVA_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // The array is built before the fork, since allocating memory in the child is not safe there.
  // Its pointers lead into argv's strings, so argv must not change from here on.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    constexpr uid_t kNobody = 65534;
    // The user id is given up last: once it is no longer root's, changing the groups would be
    // refused.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(126);
    }
    ::dup2(out[1], STDOUT_FILENO);
    // Standard error is thrown away, so err stays empty in the outcome and callers can judge only
    // by exit status and standard output.
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDERR_FILENO);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  Outcome r;
  // The parent's write end had to be closed first, or this read would never see the end. Reading
  // comes before waitpid because a child that filled the pipe would wait for a reader and never
  // exit.
  r.out = orva::testing::DrainFd(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(OrvaCli, ADirectoryThatCanBeReadButNotSearchedListsItsNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the command as another user";
  // Mode 0644 on a directory lets others read its names but not reach the entries, so lstat on
  // each one fails. Root is not held to that, hence the other user.
  TempTree tree(
      Tree().Dir("d", {.mode = 0644}).File("d/y", "hello").Dir("d/sub").Symlink("d/link", "y"));
  ASSERT_EQ(::chmod(tree.path().c_str(), 0755), 0);  // let the other user reach d
  Outcome r = runOrvaAsNobody({"--json", tree.Path("d")});
  if (r.exit == 126) GTEST_SKIP() << "cannot become the user nobody here";
  // Entries that cannot be examined do not make the preview fail: each carries its own error, and
  // the directory counts as shown.
  EXPECT_EQ(r.exit, 0);
  auto objs = jsonLines(r.out);
  ASSERT_EQ(objs.size(), 1u) << r.out;
  EXPECT_EQ(objs[0]["kind"], "directory") << objs[0]["error"];
  ASSERT_EQ(objs[0]["dir"].size(), 3u) << r.out;
  // The directory says which entry is a directory, so the order still puts it first.
  EXPECT_EQ(objs[0]["dir"][0]["name"], "sub");
  // "link" would come before "sub" by name alone, so the order shows that the directory was
  // recognised without lstat.
  EXPECT_EQ(objs[0]["dir"][1]["name"], "link");
  EXPECT_EQ(objs[0]["dir"][2]["name"], "y");
  for (const json& e : objs[0]["dir"]) {
    ASSERT_TRUE(e["error"].is_string()) << e;
    EXPECT_NE(e["error"].get<std::string>().find("permission denied"), std::string::npos) << e;
    // The size is left at 0 when lstat fails, even for y, which holds five bytes.
    EXPECT_EQ(e["size"], 0);
  }
  EXPECT_EQ(objs[0]["dir"][0]["mode"].get<uint32_t>(), 0x80000000u);  // TypeDir, nothing else

  Outcome text = runOrvaAsNobody({tree.Path("d")});
  EXPECT_EQ(text.exit, 0);
  const size_t sub = text.out.find("  sub/  (lstat ");
  ASSERT_NE(sub, std::string::npos) << text.out;
  // The search goes back from the name to the newline before it, and the ten characters after that
  // are the mode column: "d" for the known type and nine question marks for the unknown
  // permissions.
  EXPECT_EQ(text.out.substr(text.out.rfind('\n', sub) + 1, 10), "d?????????") << text.out;
}

}  // namespace
}  // namespace orva
