/*
 * Feeds small synthetic pictures to the sixel, iTerm2 and character-cell code and checks the
 * escape sequences that come out. The functions that turn one picture into a string are tested on
 * their results; the encoder objects built by make write through a sync writer into a Screen,
 * which a test empties between steps. An encoder remembers the cells its last picture covered, so
 * what show and hide write depends on the calls before them. Box sizes follow from the cell size
 * in the options and, where the last screen row matters, from the size of a pseudo-terminal.
 */
#include "orva/inlay/encoder.h"

#include <openssl/evp.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "orva/base/unique_fd.h"

namespace orva::inlay {
namespace {

// Stands in for the terminal. Both methods hold mu_, so a write and a take on different threads
// cannot interleave.
class Screen : public Writer {
 public:
  IOResult Write(std::string_view p) override {
    std::lock_guard lock(mu_);
    out_ += p;
    // Reports the full length and an empty error, so the code under test never meets a short or
    // failed write here.
    return {p.size(), {}};
  }
  std::string take() {
    std::lock_guard lock(mu_);
    // Leaves an empty string behind, so the next take returns only what was written since this
    // one.
    return std::exchange(out_, {});
  }

 private:
  std::mutex mu_;
  std::string out_;
};

// Steps on by one byte after a hit, so overlapping matches count too: two blanks are found twice
// in a run of three.
size_t count(std::string_view s, std::string_view needle) {
  size_t n = 0;
  for (size_t p = s.find(needle); p != std::string_view::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

// A w x h picture, the left half red and the right half blue, every pixel of alpha `a`
// (premultiplied).
picture::Picture halves(int w, int h, uint8_t a = 255) {
  picture::Picture p{w, h, std::vector<uint8_t>(size_t(4) * size_t(w) * size_t(h))};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p.Pixels[size_t(4) * size_t(y * w + x)];
      // w / 2 rounds down: a width of 33 gives 16 red and 17 blue columns, and a width of 1 is all
      // blue.
      const bool left = x < w / 2;
      // The colour is written as a, not 255, because a premultiplied channel may not exceed its
      // alpha. With a = 0 all four bytes are zero.
      px[0] = left ? a : 0;
      px[1] = 0;
      px[2] = left ? 0 : a;
      px[3] = a;
    }
  }
  return p;
}

// Decodes the payload of an iTerm2 sequence. Malformed input gives an empty string, which then
// fails the caller's check of the file's first bytes.
std::string unbase64(std::string_view s) {
  std::string out(s.size() / 4 * 3 + 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return {};
  out.resize(static_cast<size_t>(n));
  // "QQ==" decodes to three bytes, of which two stand for padding; the two rounds here leave the
  // single real one.
  while (s.ends_with('=')) {  // EVP_DecodeBlock counts the padding as bytes
    s.remove_suffix(1);
    out.pop_back();
  }
  return out;
}

// Builds an encoder that writes to tty, which replaces whatever TTY the options held, so callers
// fill in only the other fields. A failure is recorded without ending the test and gives null.
std::unique_ptr<encoder> make(Backend b, std::shared_ptr<SyncTTY> tty, EncoderOptions o = {}) {
  o.TTY = std::move(tty);
  auto e = newEncoder(b, o);
  EXPECT_TRUE(e.ok());
  return e.ok() ? std::move(*e) : nullptr;
}

// The raster height is the picture's height rounded up to a multiple of six: 1 becomes 6, 7
// becomes 12, 13 becomes 18 and 12 stays. The width is not touched.
TEST(SixelTest, RasterIsThePictureWithItsHeightPaddedToWholeBands) {
  struct Case {
    int w, h, rasterH;
  } cases[] = {{10, 7, 12}, {12, 12, 12}, {1, 1, 6}, {33, 13, 18}};
  for (const Case& c : cases) {
    auto six = sixelImage(halves(c.w, c.h));
    ASSERT_TRUE(six.ok()) << c.w << "x" << c.h;
    EXPECT_TRUE(six->starts_with("\x1bP")) << c.w << "x" << c.h;
    // In the raster attributes 1;1 is the pixel aspect ratio, and the picture's width and padded
    // height follow it.
    EXPECT_NE(six->find("\"1;1;" + std::to_string(c.w) + ";" + std::to_string(c.rasterH)),
              std::string::npos)
        << c.w << "x" << c.h << ": " << six->substr(0, 30);
    EXPECT_TRUE(six->ends_with("\x1b\\"));
  }
  // A picture without pixels is an error, not an empty sequence.
  EXPECT_FALSE(sixelImage(picture::Picture{}).ok());
}

// The callback supplies the text that leads to each row after the first and receives that row's
// index, so two rows call it once, with 1.
TEST(SymbolsTest, CellsCarryThePicturesColoursRowByRow) {
  // Two cells by two at 8 x 16: the left column red, the right one blue.
  auto out = symbolsImage(halves(16, 32), 2, 2, Colors::TrueColor,
                          [](int row) { return "<row" + std::to_string(row) + ">"; });
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(count(*out, "<row1>"), 1u);
  EXPECT_EQ(count(*out, "<row0>"), 0u) << "the first row starts where the cursor is";
  // Only the tail of the colour sequence is searched for, so it does not matter whether the
  // encoder makes red the foreground or the background.
  EXPECT_NE(out->find("2;255;0;0"), std::string::npos) << *out;
  EXPECT_NE(out->find("2;0;0;255"), std::string::npos) << *out;
  EXPECT_TRUE(out->ends_with("\x1b[0m"));
  EXPECT_EQ(count(*out, "\x1b[0m"), 2u) << "each row ends in the default colours";

  auto indexed =
      symbolsImage(halves(16, 32), 2, 2, Colors::Indexed256, [](int) { return std::string("\n"); });
  ASSERT_TRUE(indexed.ok());
  EXPECT_NE(indexed->find(";5;"), std::string::npos);
  // Palette index 2 followed by another parameter would also contain this text. Pure red and blue
  // map to 196 and 21, so a hit can only mean a 24-bit colour.
  EXPECT_EQ(indexed->find(";2;"), std::string::npos) << "no 24-bit colour in 256-colour mode";

  EXPECT_FALSE(symbolsImage(halves(16, 32), 0, 2, Colors::TrueColor, {}).ok());
}

// In few colour pairs every cell is a blank on one colour of the palette's cube, whatever the
// picture holds: a host that numbers every pair it meets (ranger's curses) never runs out.
TEST(SymbolsTest, FewColourPairsAreBlanksOnTheCubesColours) {
  picture::Picture noisy;
  noisy.Width = 64;
  noisy.Height = 64;
  noisy.Pixels.resize(size_t{4} * 64 * 64);
  // A fixed seed gives the same noise on every run, so the count of distinct colours checked below
  // cannot vary.
  uint32_t seed = 12345;
  for (size_t i = 0; i < noisy.Pixels.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, since the low bits of such a generator repeat after short periods.
    // Every fourth byte is alpha and stays 255, which keeps all cells opaque and so in need of a
    // palette background.
    noisy.Pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(seed >> 16);
  }
  auto out = symbolsImage(noisy, 32, 16, Colors::Cube216, [](int) { return std::string("\n"); });
  ASSERT_TRUE(out.ok());
  std::set<int> backgrounds;
  size_t blanks = 0;
  // Reads the output as a small parser: each step meets a line feed, a blank or a colour sequence,
  // and any other byte fails the test.
  for (size_t p = 0; p < out->size(); ++p) {
    const char c = (*out)[p];
    if (c == '\n') continue;
    if (c != '\x1b') {
      EXPECT_EQ(c, ' ') << "at " << p;
      ++blanks;
      continue;
    }
    const size_t end = out->find('m', p);
    ASSERT_NE(end, std::string::npos);
    // Skips the ESC and the bracket and stops before the m, which leaves the bare parameters, such
    // as 48;5;196.
    const std::string sgr = out->substr(p + 2, end - p - 2);
    // Rests on the closing m; the loop's own increment then moves past it.
    p = end;
    if (sgr == "0") continue;
    // With no foreground colour set, the background alone decides the colour pair, which bounds
    // the pairs at the cube's 216.
    EXPECT_EQ(sgr.find("38;"), std::string::npos) << sgr;
    const size_t at = sgr.find("48;5;");
    ASSERT_NE(at, std::string::npos) << sgr;
    const int index = std::stoi(sgr.substr(at + 5));
    // Indexes 16 to 231 are the 6 x 6 x 6 cube. Those below 16 are the colours a terminal's theme
    // commonly changes, and those above 231 are greys.
    EXPECT_GE(index, 16) << sgr;
    EXPECT_LE(index, 231) << sgr;
    backgrounds.insert(index);
  }
  // One blank for each of the 512 cells, so no cell was skipped or written twice.
  EXPECT_EQ(blanks, 32u * 16u);
  EXPECT_GT(backgrounds.size(), 20u) << "a noisy picture keeps many colours";

  // A red cell and a blue one: the cube's own red and blue.
  auto halvesOut = symbolsImage(halves(16, 16), 2, 1, Colors::Cube216, {});
  ASSERT_TRUE(halvesOut.ok());
  // The cube's index is 16 + 36r + 6g + b with levels 0 to 5: full red is 16 + 180 = 196 and full
  // blue is 16 + 5 = 21.
  EXPECT_NE(halvesOut->find("48;5;196"), std::string::npos) << *halvesOut;
  EXPECT_NE(halvesOut->find("48;5;21"), std::string::npos) << *halvesOut;
}

// With alpha 0 the cells must select the default background, parameter 49, and not paint black,
// which is what their zero colour bytes would say. A single row needs no move, so the callback is
// left empty.
TEST(SymbolsTest, TransparentCellsShowTheTerminalsOwnBackground) {
  auto out = symbolsImage(halves(16, 16, 0), 2, 1, Colors::TrueColor, {});
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out->find("49"), std::string::npos) << *out;
  EXPECT_EQ(out->find("48;2;"), std::string::npos) << *out;
}

// One 8 x 16 cell whose pixels are red where `red(x, y)` holds and blue elsewhere.
picture::Picture twoColours(const std::function<bool(int, int)>& red) {
  // At 8 x 16 pixels an eighth of the cell is one column wide or two rows high, so the block
  // glyphs' edges fall exactly between pixels.
  picture::Picture p{8, 16, std::vector<uint8_t>(size_t(4) * 8 * 16)};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      uint8_t* px = &p.Pixels[size_t(4) * size_t(y * 8 + x)];
      // Sets either the red or the blue channel; the others keep the zero the vector was filled
      // with.
      px[red(x, y) ? 0 : 2] = 255;
      px[3] = 255;
    }
  }
  return p;
}

// The glyph's ink takes the foreground colour. The bars expected here grow from the bottom or the
// left, so a red bar at the top or right is expressed by its complement with the colours swapped:
// red in the top two rows of 16 becomes a blue lower seven eighths, U+2587, on red.
TEST(SymbolsTest, EachCellTakesTheShapeThatSplitsItsColours) {
  constexpr std::string_view redOnBlue = "\x1b[38;2;255;0;0;48;2;0;0;255m";
  constexpr std::string_view blueOnRed = "\x1b[38;2;0;0;255;48;2;255;0;0m";
  struct Case {
    const char* name;
    std::function<bool(int, int)> red;
    std::string_view colours, glyph;
  } cases[] = {
      {"upper half", [](int, int y) { return y < 8; }, blueOnRed, "\u2584"},
      {"lower three eighths", [](int, int y) { return y >= 10; }, redOnBlue, "\u2583"},
      {"lower eighth", [](int, int y) { return y >= 14; }, redOnBlue, "\u2581"},
      {"upper eighth", [](int, int y) { return y < 2; }, blueOnRed, "\u2587"},
      {"left quarter", [](int x, int) { return x < 2; }, redOnBlue, "\u258e"},
      {"left half", [](int x, int) { return x < 4; }, redOnBlue, "\u258c"},
      {"right eighth", [](int x, int) { return x >= 7; }, blueOnRed, "\u2589"},
      {"top left and bottom right", [](int x, int y) { return (x < 4) == (y < 8); }, redOnBlue,
       "\u259a"},
      {"all but the top right", [](int x, int y) { return x < 4 || y >= 8; }, blueOnRed, "\u259d"},
      {"lower left quadrant", [](int x, int y) { return x < 4 && y >= 8; }, redOnBlue, "\u2596"},
  };
  for (const Case& c : cases) {
    auto out = symbolsImage(twoColours(c.red), 1, 1, Colors::TrueColor, {});
    ASSERT_TRUE(out.ok()) << c.name;
    // Compares the whole output: one colour change, one glyph and one reset, with nothing around
    // them.
    EXPECT_EQ(*out, std::string(c.colours) + std::string(c.glyph) + "\x1b[0m") << c.name;
  }
  // One colour: a space on it.
  auto flat = symbolsImage(twoColours([](int, int) { return false; }), 1, 1, Colors::TrueColor, {});
  ASSERT_TRUE(flat.ok());
  // A flat cell still sets both colours, to the same value, and has a space as its glyph.
  EXPECT_EQ(*flat, "\x1b[38;2;0;0;255;48;2;0;0;255m \x1b[0m");
  // The palette's own red (196) and blue (21) in 256 colours.
  auto indexed =
      symbolsImage(twoColours([](int, int y) { return y < 8; }), 1, 1, Colors::Indexed256, {});
  ASSERT_TRUE(indexed.ok());
  EXPECT_EQ(*indexed, "\x1b[38;5;21;48;5;196m\u2584\x1b[0m");
}

TEST(SymbolsTest, PicturesOfAnySizeMapOntoTheirCells) {
  // Smaller and larger than the cells' 8 x 8 samples, and not a multiple of them: every cell is
  // written, with one move per row after the first.
  struct Case {
    int w, h, cols, rows;
  } cases[] = {{1, 1, 3, 2}, {5, 3, 4, 4}, {37, 91, 6, 5}, {800, 533, 100, 34}};
  for (const Case& c : cases) {
    // Every byte, alpha included, is 200, so the picture is one uniform colour and remains validly
    // premultiplied.
    picture::Picture p{c.w, c.h, std::vector<uint8_t>(size_t(4) * size_t(c.w) * size_t(c.h), 200)};
    // The bar occurs nowhere else in the output, so counting it counts the moves between rows.
    auto out = symbolsImage(p, c.cols, c.rows, Colors::TrueColor, [](int) { return "|"; });
    ASSERT_TRUE(out.ok()) << c.w << "x" << c.h;
    EXPECT_EQ(count(*out, "|"), size_t(c.rows - 1)) << c.w << "x" << c.h;
    EXPECT_EQ(count(*out, " "), size_t(c.cols * c.rows))
        << c.w << "x" << c.h << ": one flat colour";
    // Each row ends in a reset, so the next must set its colours again; within a row unchanged
    // colours are not repeated. The 100 x 34 case therefore has 34 colour changes for 3,400 cells.
    EXPECT_EQ(count(*out, "\x1b[38"), size_t(c.rows)) << "one colour change a row";
  }
}

// JPEG has no alpha channel, so only an opaque picture may use it; one with alpha 128 must go out
// as PNG to keep its transparency.
TEST(ITerm2Test, CarriesAJPEGOrAPNGSizedInCells) {
  struct Case {
    uint8_t alpha;
    std::string_view magic;
  } cases[] = {{255, "\xff\xd8\xff"}, {128, "\x89PNG\r\n\x1a\n"}};
  for (const Case& c : cases) {
    auto out = iterm2Image(halves(40, 30, c.alpha), 5, 2);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out->starts_with("\x1b]1337;File=inline=1;")) << out->substr(0, 40);
    ASSERT_TRUE(out->ends_with("\a"));
    EXPECT_NE(out->find(";width=5;height=2;preserveAspectRatio=1:"), std::string::npos);
    const size_t colon = out->find(':');
    // The payload lies between the first colon and the closing BEL: the length drops the colon + 1
    // bytes before it and the one byte after it.
    const std::string file =
        unbase64(std::string_view(*out).substr(colon + 1, out->size() - colon - 2));
    EXPECT_TRUE(std::string_view(file).starts_with(c.magic)) << int(c.alpha);
    // The size argument counts the bytes of the decoded file, not its base64 characters.
    EXPECT_NE(out->find("size=" + std::to_string(file.size()) + ";"), std::string::npos);
    const auto header = picture::DecodeHeader(std::as_bytes(std::span(file.data(), file.size())));
    ASSERT_TRUE(header.ok()) << int(c.alpha);
    // The file keeps the picture's own 40 x 30 pixels; width and height in the sequence are cells,
    // and the terminal does the scaling.
    EXPECT_EQ(header->Width, 40);
    EXPECT_EQ(header->Height, 30);
  }
}

// Five by three cells of 10 x 17 are 50 x 51 pixels. Sixel rounds the height down to 48, eight
// bands of six, since a ninth band would reach below the rectangle.
TEST(EncoderTest, BoxesKeepSixelsInWholeBands) {
  auto screen = NewSyncWriter(std::make_shared<Screen>());
  const Rect r{0, 0, 5, 3};
  struct Case {
    Backend b;
    Size want;
  } cases[] = {{Backend::Kitty, {50, 51}},
               {Backend::Symbols, {50, 51}},
               {Backend::ITerm2, {50, 51}},
               {Backend::Sixel, {50, 48}}};
  for (const Case& c : cases) {
    auto e = make(c.b, screen, {.CellW = 10, .CellH = 17});
    EXPECT_EQ(e->box(r), c.want) << String(c.b);
  }
  EXPECT_FALSE(newEncoder(Backend::Sixel, {}).ok()) << "no terminal";
  auto none = newEncoder(Backend::Ueberzug, {.TTY = screen});
  ASSERT_TRUE(none.ok());
  // Success with a null encoder: a caller has to test the pointer as well as ok().
  EXPECT_EQ(*none, nullptr);
}

// The pseudo-terminal gives the encoders a real screen height of 24 rows to measure the rectangle
// against.
TEST(EncoderTest, PicturesThatWouldScrollTheScreenKeepOffItsLastRow) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  // Both ends are closed when the test returns. The terminal object is declared later and so is
  // released before its descriptor closes.
  UniqueFd m(master), s(slave);
  auto tty = NewSyncTerminal(slave);
  const Rect bottom{0, 20, 10, 4};  // rows 20 to 23, the last of the screen
  // One of the four rows is given up, which leaves 3 x 12 = 36 pixels of height, already a
  // multiple of six.
  EXPECT_EQ(make(Backend::Sixel, tty, {.CellW = 10, .CellH = 12})->box(bottom), (Size{100, 36}));
  EXPECT_EQ(make(Backend::ITerm2, tty, {.CellW = 10, .CellH = 12})->box(bottom), (Size{100, 36}));
  EXPECT_EQ(make(Backend::Symbols, tty, {.CellW = 10, .CellH = 12})->box(bottom), (Size{100, 48}))
      << "text does not scroll";
  // A rectangle that is nothing but the last row has no room left, and its width becomes zero
  // along with its height.
  EXPECT_EQ(make(Backend::Sixel, tty, {.CellW = 10, .CellH = 12})->box(Rect{0, 23, 10, 1}),
            (Size{0, 0}));
  // Rows 10 to 13 stay clear of the last row, so the full 4 x 12 = 48 pixels remain.
  EXPECT_EQ(make(Backend::Sixel, tty, {.CellW = 10, .CellH = 12})->box(Rect{0, 10, 10, 4}),
            (Size{100, 48}));
}

// Konsole fills a sixel's last band beyond the picture: the encoder sends whole bands only, the
// picture resampled keeping its shape (a picture of fewer than six rows keeps its padding).
TEST(EncoderTest, SixelsAreWholeBandsOfTheirPictureWithItsShapeKept) {
  struct Case {
    int w, h;
    // 533 rows drop to 528, the nearest multiple of six below, and the width follows: 800 x 528 /
    // 533 is about 792.5, given as 792. For 200 rows it is 198, and 400 x 198 / 200 = 396.
    std::string raster;  // width;height of the sixel's raster attributes
  } cases[] = {{400, 200, "396;198"}, {800, 533, "792;528"}, {60, 36, "60;36"}, {9, 4, "9;6"}};
  for (const Case& c : cases) {
    auto screen = std::make_shared<Screen>();
    auto e = make(Backend::Sixel, NewSyncWriter(screen), {.CellW = 8, .CellH = 16});
    // 200 x 60 cells of 8 x 16 are 1600 x 960 pixels, more than any case needs, so the rectangle
    // causes no shrinking. Error tests true when it holds an error, hence ASSERT_FALSE for
    // success.
    ASSERT_FALSE(e->show(halves(c.w, c.h), Rect{0, 0, 200, 60})) << c.w << "x" << c.h;
    const std::string out = screen->take();
    EXPECT_NE(out.find("\"1;1;" + c.raster), std::string::npos)
        << c.w << "x" << c.h << ": " << out.substr(0, 60);
  }
}

// Follows one encoder through two pictures and two removals, since what it clears depends on what
// it drew before.
TEST(EncoderTest, NextPictureClearsTheCellsOfThePreviousOneInTheSameWrite) {
  for (Backend b : {Backend::Sixel, Backend::ITerm2, Backend::Symbols}) {
    auto screen = std::make_shared<Screen>();
    auto e = make(b, NewSyncWriter(screen), {.CellW = 10, .CellH = 10});
    // 20 x 14 pixels at 10 x 10 cells cover 2 x 2 cells of the 10 x 5 rectangle.
    ASSERT_FALSE(e->show(halves(20, 14), Rect{3, 2, 10, 5})) << String(b);
    std::string first = screen->take();
    // Mode 2026 makes the terminal show the whole update at once, and ESC 7 saves the cursor.
    // Column 3, row 2 become row 4 - 1 = 3 and column 4, counted from one. The literal is split
    // because "\x1b7" would be read as one longer hex escape.
    EXPECT_TRUE(
        first.starts_with("\x1b[?2026h\x1b"
                          "7\x1b[3;4H"))
        << String(b);
    EXPECT_TRUE(
        first.ends_with("\x1b"
                        "8\x1b[?2026l"))
        << String(b);
    // Symbol cells of one colour are spaces as well, but a colour change stands between the red
    // and the blue one, so only clearing writes two blanks in a row.
    EXPECT_EQ(count(first, "  "), 0u) << String(b) << ": nothing to clear yet";

    ASSERT_FALSE(e->show(halves(10, 10), Rect{0, 0, 4, 4})) << String(b);
    const std::string second = screen->take();
    // The reset comes before the first blanks so that they take the default background; the second
    // row relies on it and has none of its own.
    const size_t clear1 = second.find("\x1b[3;4H\x1b[0m  ");
    const size_t clear2 = second.find("\x1b[4;4H  ");
    const size_t draw = second.find("\x1b[1;1H");
    ASSERT_NE(clear1, std::string::npos) << String(b);
    ASSERT_NE(clear2, std::string::npos) << String(b);
    EXPECT_EQ(second.find("\x1b[5;4H"), std::string::npos) << String(b) << ": only covered rows";
    ASSERT_NE(draw, std::string::npos) << String(b);
    EXPECT_LT(clear2, draw) << String(b) << ": the old picture goes first";

    ASSERT_FALSE(e->hide());
    const std::string hidden = screen->take();
    EXPECT_NE(hidden.find("\x1b[1;1H\x1b[0m "), std::string::npos) << String(b);
    EXPECT_EQ(hidden.find("\x1b[2;1H"), std::string::npos) << String(b) << ": one cell only";
    // The first hide also forgets the covered cells, so a repeated call is harmless to whatever
    // the host has drawn there since.
    ASSERT_FALSE(e->hide());
    EXPECT_EQ(screen->take(), "") << String(b) << ": nothing left to hide";
  }
}

// a=d,d=A is kitty's command to delete all visible placements. With the option set it accompanies
// the removal of a sixel or iTerm2 picture, never a first draw and never symbol cells, which are
// plain text.
TEST(EncoderTest, KittyDeleteAllGoesWithTheRemovalOfPicturesOnly) {
  for (Backend b : {Backend::Sixel, Backend::ITerm2, Backend::Symbols}) {
    auto screen = std::make_shared<Screen>();
    auto e = make(b, NewSyncWriter(screen), {.CellW = 10, .CellH = 10, .KittyDeleteAll = true});
    ASSERT_FALSE(e->show(halves(20, 20), Rect{0, 0, 4, 4}));
    EXPECT_EQ(count(screen->take(), "a=d,d=A"), 0u) << String(b) << ": nothing to delete yet";
    ASSERT_FALSE(e->hide());
    EXPECT_EQ(count(screen->take(), "a=d,d=A"), b == Backend::Symbols ? 0u : 1u) << String(b);
  }
}

// tmux hands a pass-through on to the outer terminal with each doubled ESC reduced to one. Symbol
// cells are text that tmux can lay out itself, so they are sent bare.
TEST(EncoderTest, UnderTmuxPicturesGoThroughPassThroughAndTextDoesNot) {
  for (Backend b : {Backend::Sixel, Backend::ITerm2, Backend::Symbols}) {
    auto screen = std::make_shared<Screen>();
    auto e = make(b, NewSyncWriter(screen), {.CellW = 10, .CellH = 10, .Tmux = true});
    ASSERT_FALSE(e->show(halves(20, 20), Rect{1, 1, 4, 4}));
    const std::string out = screen->take();
    if (b == Backend::Symbols) {
      EXPECT_EQ(out.find("\x1bPtmux;"), std::string::npos);
      continue;
    }
    // The outer terminal draws at its own cursor, not at tmux's, so the save and the move have to
    // travel in the same pass-through as the picture.
    const size_t wrap = out.find(
        "\x1bPtmux;\x1b\x1b"
        "7\x1b\x1b[2;2H");
    EXPECT_NE(wrap, std::string::npos) << String(b) << ": the cursor moves inside";
    EXPECT_NE(out.find(b == Backend::Sixel ? "\x1b\x1bP" : "\x1b\x1b]1337;"), std::string::npos);
  }
}

}  // namespace
}  // namespace orva::inlay
