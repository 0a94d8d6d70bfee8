// The browser's screen drawn into a model terminal: whatever the names and the preview hold, every
// row stays within its pane, the separator stays in its column, and nothing raw gets through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse/frame.h"
#include "browse/layout.h"
#include "screen_model.h"

namespace orva::cli::browse {
namespace {

vfs::FileInfo entry(std::string name, vfs::FileMode mode = 0644) {
  vfs::FileInfo fi;
  fi.Name = std::move(name);
  fi.Mode = mode;
  return fi;
}

TEST(BrowseLayout, PanesShareTheScreenWithoutOverlap) {
  for (const auto& [cols, rows] :
       std::vector<std::pair<int, int>>{{24, 4}, {80, 24}, {81, 25}, {200, 60}, {1000, 300}}) {
    const Layout l = MakeLayout(cols, rows);
    ASSERT_FALSE(l.TooSmall) << cols << "x" << rows;
    EXPECT_EQ(l.List.X, 0);
    EXPECT_GE(l.List.W, 12);
    EXPECT_LE(l.List.W, 40);
    EXPECT_EQ(l.SeparatorX, l.List.X + l.List.W);
    EXPECT_EQ(l.Preview.X, l.SeparatorX + 1);
    EXPECT_EQ(l.Preview.X + l.Preview.W, cols);
    EXPECT_EQ(l.List.Y, 1);
    EXPECT_EQ(l.Preview.Y, 1);
    EXPECT_EQ(l.List.H, rows - 2);
    EXPECT_EQ(l.StatusY, rows - 1);
    // The picture sits below the text and inside the pane.
    const inlay::Rect pic = PictureRect(l, 2);
    if (l.Preview.H <= 2) {
      EXPECT_EQ(pic, inlay::Rect{});
      continue;
    }
    EXPECT_EQ(pic.X, l.Preview.X);
    EXPECT_EQ(pic.Y, l.Preview.Y + 2);
    EXPECT_EQ(pic.W, l.Preview.W);
    EXPECT_EQ(pic.Y + pic.H, l.Preview.Y + l.Preview.H);
  }
  EXPECT_TRUE(MakeLayout(23, 24).TooSmall);
  EXPECT_TRUE(MakeLayout(80, 3).TooSmall);
  EXPECT_TRUE(MakeLayout(0, 0).TooSmall);
  // No row left for a picture: no rectangle at all.
  EXPECT_EQ(PictureRect(MakeLayout(80, 6), 4).H, 0);
  EXPECT_EQ(PictureRect(MakeLayout(80, 6), 9).W, 0);
}

TEST(BrowseFrame, HostileNamesAndTextStayInTheirPanes) {
  const std::vector<vfs::FileInfo> list = {
      entry("dir", vfs::TypeDir | 0755),
      entry("日本語のとても長いファイル名です.txt"),
      entry("ctl\x01name\x1b[2J"),
      entry("😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀"),
      entry("tab\tname"),
      entry("bad\xFF\xFEutf8"),
      entry("e\u0301\u0301\u0301accent"),
      entry(std::string(500, 'w')),
      entry("link", vfs::TypeSymlink | 0777),
  };
  const preview::DirEntries entries{std::vector<vfs::FileInfo>(list)};
  const std::vector<std::string> preview = {
      "header line",
      "\x1b[38;2;1;2;3m彩色の行がずっと続いてパネルの端を越えていくテキスト\x1b[0m",
      "\tindented\tand more\tand more\tand more\tand more",
      std::string(400, 'x'),
      "wide at the edge: " + std::string(40, ' ') + "日日日日日日日日日日日日日日日日",
  };
  for (const auto& [cols, rows] : std::vector<std::pair<int, int>>{{24, 6}, {61, 12}, {80, 24}}) {
    const Layout l = MakeLayout(cols, rows);
    for (int cursor : {0, 2, 8}) {
      const FrameInput in{.Dir = "/tmp/\x1b]0;title\x07dir/日本",
                          .Entries = &entries,
                          .Cursor = cursor,
                          .Top = 0,
                          .Hidden = true,
                          .Preview = &preview,
                          .Status = " 1/9  status",
                          .Colored = true};
      testing::ScreenModel screen(cols, rows);
      screen.Feed("\x1b[?7l");
      screen.Feed(RenderFrame(l, in));
      EXPECT_EQ(screen.WritesPastEdge, 0) << cols << "x" << rows;
      EXPECT_TRUE(screen.Unknown.empty()) << screen.Unknown.front();
      for (int y = l.List.Y; y < l.List.Y + l.List.H; ++y) {
        EXPECT_EQ(screen.Cell(l.SeparatorX, y), "\u2502") << "row " << y << ": " << screen.Row(y);
      }
      const std::string text = screen.Text();
      EXPECT_EQ(text.find('\x01'), std::string::npos);
      if (cols >= 61) {
        EXPECT_NE(text.find("ctl\u2401name\u241B[2J"), std::string::npos) << text;
        EXPECT_NE(text.find("tab\u2409name"), std::string::npos) << text;
        EXPECT_NE(text.find(" dir/"), std::string::npos);
        EXPECT_NE(text.find(" link@"), std::string::npos);
        EXPECT_NE(text.find("header line"), std::string::npos);
      }
    }
  }
}

TEST(BrowseFrame, ScrolledListingShowsTheRowsInView) {
  std::vector<vfs::FileInfo> list;
  for (int i = 0; i < 50; ++i) list.push_back(entry("f" + std::to_string(i)));
  const preview::DirEntries entries{std::move(list)};
  const Layout l = MakeLayout(40, 10);
  FrameInput in;
  in.Dir = "/d";
  in.Entries = &entries;
  in.Cursor = 27;
  in.Top = 20;
  testing::ScreenModel screen(40, 10);
  screen.Feed(RenderFrame(l, in));
  EXPECT_EQ(screen.Row(1).substr(0, 4), " f20");
  EXPECT_EQ(screen.Row(8).substr(0, 4), " f27");
  EXPECT_EQ(screen.Row(0).substr(0, 2), "/d");
}

TEST(BrowseFrame, TooSmallScreenSaysSo) {
  testing::ScreenModel screen(10, 2);
  screen.Feed("\x1b[?7l");
  screen.Feed(RenderFrame(MakeLayout(10, 2), FrameInput{}));
  EXPECT_EQ(screen.WritesPastEdge, 0);
  EXPECT_EQ(screen.Row(0), "(terminal ");
}

// A sixel or character-cell picture lies in the kept cells: a frame writes every other cell of
// the screen, and none of those (text written over a sixel would remove it).
TEST(BrowseFrame, KeptCellsAreLeftAsTheyAre) {
  const Layout l = MakeLayout(60, 12);
  const std::vector<std::string> text{"header", "second"};
  FrameInput in;
  in.Dir = "/d";
  in.Preview = &text;
  const inlay::Rect picture = PictureRect(l, 2);
  ASSERT_GT(picture.W, 4);
  ASSERT_GT(picture.H, 2);
  in.Keep = inlay::Rect{picture.X, picture.Y, 4, 3};
  testing::ScreenModel screen(60, 12);
  // The picture's cells, as a picture made of text would stand there.
  for (int y = 0; y < 3; ++y) {
    screen.Feed("\x1b[" + std::to_string(picture.Y + y + 1) + ";" + std::to_string(picture.X + 1) +
                "HPPPP");
  }
  screen.Feed(std::string(60, ' ') + "\x1b[" + std::to_string(picture.Y + 4) + ";" +
              std::to_string(picture.X + 1) + "HQQQQ");  // below the kept rows
  screen.Feed(RenderFrame(l, in));
  for (int y = 0; y < 3; ++y) {
    const std::string row = screen.Row(picture.Y + y);
    EXPECT_NE(row.find("PPPP"), std::string::npos) << y << ": " << row;
  }
  EXPECT_EQ(screen.Row(picture.Y + 3).find("QQQQ"), std::string::npos) << "not kept: written";
  EXPECT_NE(screen.Row(l.Preview.Y).find("header"), std::string::npos);
  EXPECT_TRUE(screen.Unknown.empty());

  in.Keep = {};
  screen.Feed(RenderFrame(l, in));
  EXPECT_EQ(screen.Text().find("PPPP"), std::string::npos) << "nothing kept: all written";
}

}  // namespace
}  // namespace orva::cli::browse
