// The previewer's pictures of videos and PDFs (a frame, a page): the header, the picture drawn in
// the rows below it, then the table or the text, with every backend, alone and through the
// server; nothing made where nothing is drawn.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "preview_server_fixture.h"
#include "previewer/previewer.h"
#include "previewer_run.h"
#include "support/env_scope.h"
#include "support/make_media.h"
#include "support/make_pdf.h"
#include "support/tree.h"

namespace orva::cli {
namespace {

using orva::testing::EnvScope;
using orva::testing::RunPreviewProgram;
using orva::testing::TempDir;

std::vector<std::string> linesOf(std::string_view s) {
  std::vector<std::string> out;
  for (size_t at; (at = s.find('\n')) != std::string_view::npos; s.remove_prefix(at + 1)) {
    out.emplace_back(s.substr(0, at));
  }
  return out;
}

// The index of the first line that begins with `prefix`, or -1.
int lineStarting(const std::vector<std::string>& lines, std::string_view prefix) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return static_cast<int>(i);
  }
  return -1;
}

class PreviewerMediaPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orva::testing::MakeVideo(video_, 96, 64).ok());
    orva::testing::WriteFileOrDie(pdf_, orva::testing::MakePDF({"first page words"}));
  }

  // The previewer alone, for a pane of 40 x 20 cells at column 3, row 4.
  orva::testing::PreviewRun run(const std::string& backend, const std::string& file,
                                const std::string& tty) {
    return RunPreviewProgram({ORVA_CLI_PATH, "preview", "--no-server", "--color", "never",
                              "--backend", backend, "--cell", "8x16", file, "40", "20", "3", "4"},
                             tty);
  }

  TempDir dir_;
  EnvScope cache_{"XDG_CACHE_HOME", dir_.Path("cache")};
  EnvScope tmux_{"TMUX", nullptr};
  const std::string video_ = dir_.Path("clip.mkv");
  const std::string pdf_ = dir_.Path("doc.pdf");
};

// On the terminal the picture goes to the row below the header (row 4 + 1, 1-based 6), and the
// text keeps those rows blank, so that the table or the text follows below the picture.
TEST_F(PreviewerMediaPictures, TheFrameOrPageGoesBetweenTheHeaderAndTheText) {
  struct Case {
    const char* backend;
    std::string_view drawn;  // what begins the picture on the terminal
  } backends[] = {{"kitty", "\x1b_G"}, {"sixel", "\x1bP"}, {"iterm2", "\x1b]1337;File="}};
  struct File {
    std::string path;
    const char* label;
    const char* below;  // the first line of the text after the picture
  } files[] = {{video_, "mkv", "Duration:"}, {pdf_, "pdf", "Pages: 1"}};
  for (const Case& c : backends) {
    for (const File& f : files) {
      SCOPED_TRACE(std::string(c.backend) + " " + f.label);
      const std::string tty = dir_.Path(std::string("tty-") + c.backend);
      const auto r = run(c.backend, f.path, tty);
      EXPECT_EQ(r.exit, kPreviewPictureDrawn) << r.err;
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "escapes in the pane's text";
      const auto lines = linesOf(r.out);
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(lines[0].starts_with(f.label)) << r.out;
      const int text = lineStarting(lines, f.below);
      ASSERT_GT(text, 1) << r.out;
      for (int i = 1; i < text; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)], "") << i;
      // Half the pane at most; the video's 96 x 64 frame is never enlarged: 4 rows of 16.
      EXPECT_LE(text - 1, 10) << r.out;
      if (f.path == video_) {
        EXPECT_EQ(text - 1, 4) << r.out;
      }
      EXPECT_LE(lines.size(), 20u);
      const size_t at = r.tty.find("\x1b[6;4H");
      ASSERT_NE(at, std::string::npos) << r.tty.substr(0, 80);
      EXPECT_NE(r.tty.find(std::string(c.drawn), at), std::string::npos);
    }
  }
}

// Character cells are text: the frame's rows go into the pane's output between the header and
// the table, and nothing goes to the terminal.
TEST_F(PreviewerMediaPictures, SymbolsPutTheFrameIntoThePanesText) {
  const std::string tty = dir_.Path("tty");
  const auto r = run("symbols", video_, tty);
  EXPECT_EQ(r.exit, kPreviewShown) << r.err;
  EXPECT_EQ(r.tty, "");
  const auto lines = linesOf(r.out);
  const int table = lineStarting(lines, "Duration:");
  ASSERT_EQ(table, 5) << r.out;  // the header, then 4 rows of cells
  EXPECT_TRUE(lines[0].starts_with("mkv")) << r.out;
  for (int i = 1; i < table; ++i) {
    EXPECT_NE(lines[static_cast<size_t>(i)].find("\x1b[38;2;"), std::string::npos) << i;
  }
  EXPECT_NE(r.out.find("Resolution: 96x64"), std::string::npos) << r.out;
}

// A caller that draws no picture (no terminal, or none that speaks a picture protocol) gets the
// table alone, as before, and no tool runs for a picture it would not see.
TEST_F(PreviewerMediaPictures, NoPictureIsMadeWhereNoneIsDrawn) {
  for (const char* backend : {"none", "kitty"}) {
    SCOPED_TRACE(backend);
    // kitty without a terminal to draw on: the caller has none.
    const auto r =
        RunPreviewProgram({ORVA_CLI_PATH, "preview", "--no-server", "--color", "never", "--backend",
                           backend, "--tty", "/nonexistent/tty", video_, "40", "20", "3", "4"});
    EXPECT_EQ(r.exit, kPreviewShown) << r.err;
    const auto lines = linesOf(r.out);
    EXPECT_EQ(lineStarting(lines, "Duration:"), 1) << r.out;
    struct stat st {};
    EXPECT_NE(::stat(dir_.Path("cache/thumbnails").c_str(), &st), 0) << "a thumbnail was made";
  }
  // An empty tool name turns the frame off where it would be drawn.
  const std::string tty = dir_.Path("tty");
  const auto off = RunPreviewProgram({ORVA_CLI_PATH, "preview", "--no-server", "--backend", "kitty",
                                      "--ffmpeg=", video_, "40", "20", "3", "4"},
                                     tty);
  EXPECT_EQ(off.exit, kPreviewShown) << off.err;
  EXPECT_EQ(off.tty, "");
  EXPECT_EQ(lineStarting(linesOf(off.out), "Duration:"), 1) << off.out;
}

// Alone on an X window that only a helper draws on (the server keeps the helpers), a video or a
// PDF is shown as its text, and lf is told to keep none of it, as for a picture: the next visit,
// which the server serves, has the picture. A plain text is kept as usual.
TEST_F(PreviewerMediaPictures, AloneOnAHelpersWindowTheTextOfAVideoIsNotKeptByTheFileManager) {
  EnvScope display("DISPLAY", ":99");
  EnvScope window("WINDOWID", "4242");
  const std::string text = dir_.Path("notes.txt");
  orva::testing::WriteFileOrDie(text, "plain words\n");
  struct Case {
    std::string path;
    int exit;
  } cases[] = {{video_, kPreviewPictureDrawn}, {pdf_, kPreviewPictureDrawn}, {text, kPreviewShown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string tty = dir_.Path("tty");
    const auto r = run("ueberzug", c.path, tty);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_EQ(r.tty, "");
    EXPECT_FALSE(r.out.empty());
  }
}

}  // namespace

namespace server_test {

// The server draws the frame as the previewer alone does: the same text and the same picture.
TEST_F(PreviewServerTest, AVideosFrameIsServedAsItIsDrawnAlone) {
  ASSERT_TRUE(orva::testing::MakeVideo(scratch_.Path("clip.mkv"), 96, 64).ok());
  EnvScope tmux("TMUX", nullptr);
  startServer();
  for (const char* backend : {"kitty", "symbols"}) {
    SCOPED_TRACE(backend);
    const std::vector<std::string> args = {
        "--backend", backend, "--cell", "8x16", scratch_.Path("clip.mkv"), "40", "20", "0", "1"};
    const std::string tty = scratch_.Path("tty");
    const PreviewRun alone = preview(args, "off", tty);
    const PreviewRun served = preview(args, "require", tty);
    EXPECT_EQ(served.exit, alone.exit) << served.err;
    EXPECT_EQ(served.out, alone.out);
    EXPECT_EQ(served.tty, alone.tty);
    EXPECT_NE(served.out.find("Duration:"), std::string::npos) << served.out;
    // Drawn in either case: on the terminal, or as cells in the text.
    EXPECT_TRUE(served.tty.find("\x1b_G") != std::string::npos ||
                served.out.find("\x1b[38;2;") != std::string::npos)
        << served.out;
  }
  EXPECT_TRUE(server_.Running() && !server_.Exited());
}

}  // namespace server_test
}  // namespace orva::cli
