// The browser's screen drawn into a model terminal: whatever the names and the preview hold, every
// row stays within its pane, the separator stays in its column, and nothing raw gets through.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "browse/frame.h"
#include "browse/layout.h"
#include "screen_model.h"

namespace orva::cli::browse {
namespace {

// Only the name and mode are set. The default 0644 carries no type bit, so the entry counts as a
// plain file unless the caller adds one such as vfs::TypeDir.
vfs::FileInfo entry(std::string name, vfs::FileMode mode = 0644) {
  vfs::FileInfo fi;
  fi.Name = std::move(name);
  fi.Mode = mode;
  return fi;
}

// The horizontal checks chain together: list, one separator column, then preview must add up to
// cols exactly, so a change to one width has to be taken from another. The first size, 24x4, is
// the smallest accepted; the checks after the loop go one column and one row below it.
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
    // Row 0 and the last row belong to neither pane. With 24 rows the list takes rows 1 to 22 and
    // the status line is row 23.
    EXPECT_EQ(l.List.H, rows - 2);
    EXPECT_EQ(l.StatusY, rows - 1);
    // The picture sits below the text and inside the pane.
    const inlay::Rect pic = PictureRect(l, 2);
    // Two lines of text already fill such a pane, so the result must equal an empty Rect, position
    // included, and the checks below would not apply.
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
  // Nine text lines are more than the whole six-row screen, so the space left must be clamped to
  // nothing instead of turning negative.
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
  // FrameInput takes the entries and the preview by pointer, so both are built outside the loops
  // and outlive every frame drawn from them.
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
    // The cursor stands on the directory, on the name with control bytes and on the last entry. At
    // 24x6 the list has four rows, so with Top at 0 cursor 8 lies below the view and the frame
    // must still come out whole.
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
      // Turns automatic wrapping off, so that text running too far counts as a write past the edge
      // and does not spill onto the next row.
      screen.Feed("\x1b[?7l");
      screen.Feed(RenderFrame(l, in));
      EXPECT_EQ(screen.WritesPastEdge, 0) << cols << "x" << rows;
      // The streamed message is evaluated only when the check fails, so front() is not called on
      // an empty Unknown.
      EXPECT_TRUE(screen.Unknown.empty()) << screen.Unknown.front();
      for (int y = l.List.Y; y < l.List.Y + l.List.H; ++y) {
        EXPECT_EQ(screen.Cell(l.SeparatorX, y), "\u2502") << "row " << y << ": " << screen.Row(y);
      }
      const std::string text = screen.Text();
      EXPECT_EQ(text.find('\x01'), std::string::npos);
      // At 24 columns the names and the header may be cut, so their full text is looked for only
      // on the wider screens.
      if (cols >= 61) {
        // A control byte in a name is shown as the character at U+2400 plus its value: 0x01 gives
        // U+2401, ESC (0x1B) gives U+241B and tab (0x09) gives U+2409. The "[2J" after the ESC is
        // then ordinary text.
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
  // Ten rows leave eight for the list, so screen row r shows entry Top + r - 1: row 8 is 20 + 7 =
  // 27, the cursor's entry on the last visible row.
  EXPECT_EQ(screen.Row(8).substr(0, 4), " f27");
  EXPECT_EQ(screen.Row(0).substr(0, 2), "/d");
}

TEST(BrowseFrame, TooSmallScreenSaysSo) {
  testing::ScreenModel screen(10, 2);
  screen.Feed("\x1b[?7l");
  screen.Feed(RenderFrame(MakeLayout(10, 2), FrameInput{}));
  EXPECT_EQ(screen.WritesPastEdge, 0);
  // The message is cut at the screen's width: "(terminal " is exactly ten cells.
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
  // The kept area is smaller than the picture's rectangle, so there are cells beside and below it
  // that the frame still has to write.
  in.Keep = inlay::Rect{picture.X, picture.Y, 4, 3};
  testing::ScreenModel screen(60, 12);
  // The picture's cells, as a picture made of text would stand there.
  for (int y = 0; y < 3; ++y) {
    // Cursor positions in the escape sequence count from one while the layout counts from zero,
    // hence the + 1 on both.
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

  // The same screen is used again with the P cells still on it, so this frame has to overwrite
  // them itself.
  in.Keep = {};
  screen.Feed(RenderFrame(l, in));
  EXPECT_EQ(screen.Text().find("PPPP"), std::string::npos) << "nothing kept: all written";
}

}  // namespace
}  // namespace orva::cli::browse

namespace orva::cli::browse {
namespace {

// Sizes and times beside the names once the listing is wide enough for them.
TEST(BrowseFrameColumns, SizeAndTimeWhereThereIsRoom) {
  vfs::FileInfo file;
  file.Name = "f";
  file.Size = 5 * 1024 * 1024 + 300 * 1024;
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 17;
  tm.tm_hour = 8;
  tm.tm_min = 14;
  // Leaves it to mktime to work out daylight saving. The time is built as local time, so the
  // expected 08:14 holds in whatever zone the test runs.
  tm.tm_isdst = -1;
  file.ModTime = Time(std::chrono::seconds(std::mktime(&tm)));
  // The copy keeps the file's size, so the blank size column expected below comes from the type
  // and not from a zero size.
  vfs::FileInfo dir = file;
  dir.Mode = vfs::TypeDir;
  vfs::FileInfo small = file;
  small.Size = 34;
  // The widths sit on both sides of each threshold: nothing at 27, size from 28, still only size
  // at 39, size and time from 40. The size takes 8 cells and the time 12, and the form with a year
  // ends in a blank to keep that width.
  EXPECT_EQ(EntryColumns(file, 27, 2026), "");
  EXPECT_EQ(EntryColumns(file, 28, 2026), "   5.3 M");
  EXPECT_EQ(EntryColumns(small, 39, 2026), "    34 B");
  EXPECT_EQ(EntryColumns(file, 40, 2026), "   5.3 M 12-17 08:14");
  EXPECT_EQ(EntryColumns(file, 40, 2027), "   5.3 M 2026-12-17 ");
  EXPECT_EQ(EntryColumns(dir, 40, 2026), "         12-17 08:14");  // no size for a directory
  vfs::FileInfo big = file;
  // The first factor is 64 bits wide because 700 * 1024^3 is about 7.5e11 and would overflow an
  // int.
  big.Size = int64_t{700} * 1024 * 1024 * 1024;
  EXPECT_EQ(EntryColumns(big, 28, 2026), "   700 G");
  // In a frame the columns end the row, and the name is cut before them.
  file.Name = std::string(60, 'n');
  const preview::DirEntries entries{std::vector<vfs::FileInfo>{file}};
  const Layout l = MakeLayout(120, 10);
  ASSERT_EQ(l.List.W, 40);
  const std::vector<std::string> none;
  FrameInput in;
  in.Dir = "/d";
  in.Entries = &entries;
  in.Preview = &none;
  // A fixed year keeps the expected month-and-time form independent of the day the test runs.
  in.ThisYear = 2026;
  const std::string frame = RenderFrame(l, in);
  // The 40 cells of the row are one leading blank, 19 of the 60 n's and 20 cells of columns.
  EXPECT_NE(frame.find(std::string(19, 'n') + "   5.3 M 12-17 08:14"), std::string::npos) << frame;
}

}  // namespace
}  // namespace orva::cli::browse

namespace orva::cli::browse {
namespace {

// The entries that match the search are underlined, whatever their case; the others are not.
TEST(BrowseFrameSearch, MatchesAreUnderlined) {
  std::vector<vfs::FileInfo> list(3);
  list[0].Name = "Alpha.txt";
  list[1].Name = "beta.txt";
  list[2].Name = "\xc3\x84LPHA";  // ÄLPHA
  const preview::DirEntries entries{std::move(list)};
  const std::vector<std::string> none;
  const NameSearch search("LPH");
  FrameInput in;
  in.Dir = "/d";
  in.Entries = &entries;
  // The cursor is put on the one entry that does not match, so reverse video (7) and underline (4)
  // must not appear together.
  in.Cursor = 1;
  in.Preview = &none;
  in.Search = &search;
  const std::string frame = RenderFrame(MakeLayout(60, 8), in);
  EXPECT_NE(frame.find("\x1b[4m Alpha.txt"), std::string::npos) << frame;
  EXPECT_NE(frame.find("\x1b[4m \xc3\x84LPHA"), std::string::npos) << frame;
  EXPECT_EQ(frame.find("\x1b[4m beta.txt"), std::string::npos) << frame;
  EXPECT_EQ(frame.find("\x1b[7m\x1b[4m"), std::string::npos) << "the cursor's row does not match";
  // Without a search no row may be underlined, which also shows that the underlines above came
  // from the search alone.
  in.Search = nullptr;
  EXPECT_EQ(RenderFrame(MakeLayout(60, 8), in).find("\x1b[4m"), std::string::npos);
}

}  // namespace
}  // namespace orva::cli::browse
