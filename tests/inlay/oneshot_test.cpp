// A picture drawn once and removed later, perhaps by another process: what a previewer and the
// orva command do without a display actor. Public headers only, as a host sees them.
#include "orva/inlay/oneshot.h"

#include <string>

#include <gtest/gtest.h>

#include "orva/inlay/errors.h"
#include "picture/make_picture.h"
#include "support/tree.h"

namespace orva::inlay {
namespace {

class Recorder : public Writer {
 public:
  IOResult Write(std::string_view p) override {
    out += p;
    return {p.size(), {}};
  }
  std::string out;
};

size_t count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

class OneShotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    png_ = dir_.Path("a.png");
    testing::WriteFileOrDie(png_, testing::MakePNG(40, 20));
  }
  EncoderOptions options(int id = kittyImageID) {
    return {.TTY = NewSyncWriter(rec_), .CellW = 10, .CellH = 10, .KittyImageID = id};
  }

  testing::TempDir dir_;
  std::string png_;
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
};

TEST_F(OneShotTest, KittyDrawsUnderTheIdGivenAndAnotherProcessRemovesIt) {
  auto shot =
      OneShot::Load(Context::Background(), Backend::Kitty, options(4242), png_, Rect{0, 0, 8, 4});
  ASSERT_TRUE(shot.ok()) << shot.error().message();
  EXPECT_EQ(shot->Fitted(), (Size{40, 20})) << "never enlarged";
  EXPECT_TRUE(rec_->out.empty()) << "loading writes nothing";
  ASSERT_FALSE(shot->Draw(Rect{2, 1, 8, 4}));
  // The picture of the same id goes first, in the same write: a second draw replaces the first.
  EXPECT_EQ(rec_->out.find("\x1b_Ga=d,d=I,i=4242,q=2;\x1b\\"), 0u) << rec_->out.substr(0, 60);
  EXPECT_NE(rec_->out.find("\x1b[2;3H\x1b_Ga=T,f=32,s=40,v=20,i=4242"), std::string::npos);

  // The cleaner knows nothing of what was drawn: the id alone removes it.
  rec_->out.clear();
  ASSERT_FALSE(ClearOnce(Backend::Kitty, options(4242), std::nullopt));
  EXPECT_EQ(rec_->out, "\x1b_Ga=d,d=I,i=4242,q=2;\x1b\\");
}

TEST_F(OneShotTest, UnderTmuxEveryEscapeGoesThroughPassThrough) {
  EncoderOptions o = options(7);
  o.Tmux = true;
  o.Pane = PaneOffset{5, 3};
  auto shot = OneShot::Load(Context::Background(), Backend::Kitty, o, png_, Rect{0, 0, 8, 4});
  ASSERT_TRUE(shot.ok()) << shot.error().message();
  ASSERT_FALSE(shot->Draw(Rect{1, 1, 8, 4}));
  // The pane's place in the outer terminal is added to the rectangle (row 1 + 3, column 1 + 5).
  EXPECT_NE(rec_->out.find("\x1b[5;7H"), std::string::npos) << rec_->out.substr(0, 120);
  EXPECT_EQ(count(rec_->out, "\x1bPtmux;"), count(rec_->out, "\x1b\x1b_G"));
  rec_->out.clear();
  ASSERT_FALSE(ClearOnce(Backend::Kitty, o, std::nullopt));
  EXPECT_EQ(rec_->out, "\x1bPtmux;\x1b\x1b_Ga=d,d=I,i=7,q=2;\x1b\x1b\\\x1b\\");
}

TEST_F(OneShotTest, CellPicturesAreFittedToTheProtocolAndClearedByTheirCells) {
  auto shot =
      OneShot::Load(Context::Background(), Backend::Sixel, options(), png_, Rect{0, 0, 8, 4});
  ASSERT_TRUE(shot.ok()) << shot.error().message();
  EXPECT_EQ(shot->Fitted().H % 6, 0) << "whole bands of six rows";
  ASSERT_FALSE(shot->Draw(Rect{0, 0, 8, 4}));
  EXPECT_NE(rec_->out.find("\x1bP"), std::string::npos);

  // Without the cells it covered there is nothing to blank; with them, blanks are written there.
  rec_->out.clear();
  ASSERT_FALSE(ClearOnce(Backend::Sixel, options(), std::nullopt));
  EXPECT_TRUE(rec_->out.empty());
  ASSERT_FALSE(ClearOnce(Backend::Sixel, options(), Rect{3, 2, 4, 2}));
  EXPECT_NE(rec_->out.find("\x1b[3;4H\x1b[0m    \x1b[4;4H    "), std::string::npos) << rec_->out;
  EXPECT_EQ(rec_->out.find("\x1b_G"), std::string::npos) << "no kitty deletion asked for";
}

TEST_F(OneShotTest, NothingIsWrittenForWhatCannotBeDrawn) {
  // No room: nothing to draw, and no error.
  auto empty =
      OneShot::Load(Context::Background(), Backend::Kitty, options(), png_, Rect{0, 0, 0, 4});
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(empty->Fitted(), (Size{0, 0}));
  EXPECT_FALSE(empty->Draw(Rect{0, 0, 0, 4}));

  // Backends that draw nothing on the terminal, and a missing terminal.
  for (Backend b : {Backend::None, Backend::Ueberzug}) {
    auto shot = OneShot::Load(Context::Background(), b, options(), png_, Rect{0, 0, 8, 4});
    ASSERT_FALSE(shot.ok()) << String(b);
    EXPECT_NE(shot.error().message().find(String(b)), std::string::npos);
  }
  EncoderOptions none = options();
  none.TTY = nullptr;
  EXPECT_FALSE(
      OneShot::Load(Context::Background(), Backend::Kitty, none, png_, Rect{0, 0, 8, 4}).ok());
  EXPECT_TRUE(ClearOnce(Backend::Kitty, none, std::nullopt));

  // A header above the pixel limit is refused before any pixel is decoded; a missing file and
  // bytes that are no picture give their errors.
  testing::WriteFileOrDie(dir_.Path("bomb.png"), testing::MakePNGDeclaring(20000, 20000));
  auto bomb = OneShot::Load(Context::Background(), Backend::Kitty, options(), dir_.Path("bomb.png"),
                            Rect{0, 0, 8, 4});
  ASSERT_FALSE(bomb.ok());
  EXPECT_TRUE(Is(bomb.error(), ErrTooLarge)) << bomb.error().message();
  testing::WriteFileOrDie(dir_.Path("text.png"), "not a picture at all");
  EXPECT_FALSE(OneShot::Load(Context::Background(), Backend::Kitty, options(),
                             dir_.Path("text.png"), Rect{0, 0, 8, 4})
                   .ok());
  EXPECT_FALSE(OneShot::Load(Context::Background(), Backend::Kitty, options(),
                             dir_.Path("missing.png"), Rect{0, 0, 8, 4})
                   .ok());
  EXPECT_TRUE(rec_->out.empty()) << rec_->out;

  // A context that has ended stops the load.
  CancelScope scope(Context::Background());
  scope.Cancel();
  auto cancelled =
      OneShot::Load(scope.context(), Backend::Kitty, options(), png_, Rect{0, 0, 8, 4});
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(Is(cancelled.error(), ErrCancelled)) << cancelled.error().message();
}

// Character cells that go into a host's own text: the rows the picture covers, each ended by a
// line feed, and nothing that moves the cursor.
TEST_F(OneShotTest, SymbolsTextIsRowsOfTextWithoutCursorMoves) {
  auto text = SymbolsText(Context::Background(), png_, 8, 4, 10, 10, Colors::Indexed256);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(count(*text, "\n"), 2u) << "40 x 20 pixels at 10 x 10 a cell: two rows";
  EXPECT_EQ(text->back(), '\n');
  EXPECT_EQ(text->find("38;2;"), std::string::npos) << "the palette, not 24-bit colours";
  for (size_t at = text->find('\x1b'); at != std::string::npos; at = text->find('\x1b', at + 1)) {
    const size_t end = text->find_first_not_of("0123456789;", at + 2);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ((*text)[at + 1], '[');
    EXPECT_EQ((*text)[end], 'm') << "only colours: "
                                 << ::testing::PrintToString(text->substr(at, 12));
  }
  EXPECT_TRUE(rec_->out.empty()) << "nothing goes to a terminal";

  auto none = SymbolsText(Context::Background(), png_, 0, 4, 10, 10, Colors::TrueColor);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
  auto huge = SymbolsText(Context::Background(), png_, 60000, 60000, 100, 100, Colors::TrueColor);
  ASSERT_FALSE(huge.ok());
  EXPECT_TRUE(Is(huge.error(), ErrTooLarge)) << huge.error().message();
}

TEST_F(OneShotTest, CheckPictureReadsTheHeaderAgainstTheLimit) {
  EXPECT_FALSE(CheckPicture(png_));
  testing::WriteFileOrDie(dir_.Path("bomb.png"), testing::MakePNGDeclaring(20000, 20000));
  const Error bomb = CheckPicture(dir_.Path("bomb.png"));
  EXPECT_TRUE(Is(bomb, ErrTooLarge));
  EXPECT_EQ(bomb.message(), "image too large to display: 20000x20000");
  testing::WriteFileOrDie(dir_.Path("text.png"), "not a picture at all");
  EXPECT_TRUE(CheckPicture(dir_.Path("text.png")));
  EXPECT_TRUE(Is(CheckPicture(dir_.Path("missing.png")), ErrNotExist));
}

}  // namespace
}  // namespace orva::inlay
