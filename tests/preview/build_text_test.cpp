// Text previews end to end: Build on real files on the local volume.
#include <gtest/gtest.h>

#include <string>

#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "support/tree.h"
#include "text_test_util.h"

namespace orva::preview {
namespace {

using orva::testing::TempTree;
using orva::testing::Tree;

// A maxLines of 0 does not ask for no lines: the first test passes it and gets all six of its
// lines. The tree must stay alive through the call, since Build reads the real file.
Result build(const TempTree& tree, const std::string& rel, std::string theme, int maxLines = 0) {
  Request req;
  req.Loc = {localfs::New(), tree.Path(rel)};
  req.Theme = std::move(theme);
  req.MaxLines = maxLines;
  return Build(Context::Background(), req);
}

TEST(BuildText, ASourceFileComesBackColouredLineForLine) {
  TempTree tree(Tree().File("main.c",
                            "int total = 0;\n"
                            "\n"
                            "// add a value\n"
                            "int add(int v) {\n"
                            "\tprintf(\"%d\\n\", 42);\n"
                            "}\n"));
  const Result r = build(tree, "main.c", "dracula");
  ASSERT_EQ(r.Kind, Kind::Text) << r.Err.message();
  // The source ends in a line feed, and that opens no seventh line.
  ASSERT_EQ(r.Plain.size(), 6u);
  ASSERT_EQ(r.Lines.size(), r.Plain.size());
  // The tab that starts this source line has become four spaces, in the plain list too.
  EXPECT_EQ(r.Plain[4], "    printf(\"%d\\n\", 42);");
  EXPECT_EQ(r.Lines[2], "\x1b[38;2;98;114;164m// add a value\x1b[0m");  // dracula's comment
  for (const auto& l : r.Lines) {
    for (const auto& params : texttest::SgrParams(l)) {
      EXPECT_FALSE(texttest::HasBackgroundParam(params)) << params;
    }
  }
  EXPECT_FALSE(r.Truncated);
}

// A host that shows no colour gets its lines as they are: the same source, no sequence at all.
TEST(BuildText, AnUncolouredRequestGivesThePlainLinesTwice) {
  TempTree tree(
      Tree().File("main.c", "int total = 0;\n// add a value\nint add(int v) { return v; }\n"));
  Request req;
  req.Loc = {localfs::New(), tree.Path("main.c")};
  req.Theme = "dracula";
  // Theme is set as well, so the equal lists below show that this flag outranks it.
  req.Uncoloured = true;
  const Result r = Build(Context::Background(), req);
  ASSERT_EQ(r.Kind, Kind::Text) << r.Err.message();
  ASSERT_EQ(r.Plain.size(), 3u);
  ASSERT_EQ(r.Lines.size(), r.Plain.size());
  for (size_t i = 0; i < r.Lines.size(); ++i) EXPECT_EQ(r.Lines[i], r.Plain[i]);
  EXPECT_EQ(r.Lines[1], "// add a value");
}

TEST(BuildText, AFileHoldingTerminalCommandsIsShownNotObeyed) {
  // Obeyed, these would set the window title (ESC ]0;) or clear the screen (ESC [2J). The byte 9b
  // is the one-byte form of ESC [, and its literal is split because the digits 31 would otherwise
  // be read as part of the hex escape.
  TempTree tree(Tree()
                    .File("evil.txt", "\x1b]0;pwned\x07\n")
                    .File("evil.sh", "echo \x1b]0;pwned\x07\n")
                    .File("evil.zz",
                          "\x1b]0;pwned\x07 \x9b"
                          "31m \x1b[2J\r\n"));
  for (const char* name : {"evil.txt", "evil.sh", "evil.zz"}) {
    const Result r = build(tree, name, "nord");
    ASSERT_EQ(r.Kind, Kind::Text) << name << ": " << r.Err.message();
    ASSERT_EQ(r.Lines.size(), r.Plain.size());
    for (const auto& l : r.Plain) {
      EXPECT_FALSE(texttest::HasRawControl(l)) << name << ": " << ::testing::PrintToString(l);
    }
    for (const auto& l : r.Lines) {
      // With true the check tolerates colour sequences, which the plain lines must not hold; the
      // bell is looked for separately.
      EXPECT_FALSE(texttest::HasRawControl(l, true)) << name << ": " << ::testing::PrintToString(l);
      EXPECT_EQ(l.find('\x07'), std::string::npos);
    }
  }
}

TEST(BuildText, ManyLinesAreCutAtMaxLinesInBothLists) {
  std::string src;
  for (int i = 0; i < 5000; ++i) src += "v" + std::to_string(i) + " = 1\n";
  TempTree tree(Tree().File("lines.py", src));
  const Result r = build(tree, "lines.py", "", 100);
  ASSERT_EQ(r.Kind, Kind::Text);
  EXPECT_EQ(r.Plain.size(), 100u);
  EXPECT_EQ(r.Lines.size(), 100u);
  EXPECT_TRUE(r.Truncated);
}

}  // namespace
}  // namespace orva::preview
