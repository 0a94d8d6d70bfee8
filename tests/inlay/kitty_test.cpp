/*
 * Checks the kitty graphics encoder down to its exact bytes: placement keys, base64 chunks,
 * temporary files, tmux wrapping and the shown state. Some tests call kittyBlock, which returns
 * the sequence for one picture, while others go through show, hide and stop, which write to a
 * Recorder behind a sync writer. An empty directory argument makes the pixels travel inline in
 * chunks; a directory makes them go through a file there, which stop removes. A show has to
 * succeed before hide has anything to delete.
 */
#include "inlay/kitty.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tree.h"

namespace orva::inlay {
namespace {

using namespace std::string_literals;

// Keeps everything written in out and the number of successful writes in calls. Tests read and
// reset the fields directly, and set fail to make the terminal refuse.
class Recorder : public Writer {
 public:
  IOResult Write(std::string_view p) override {
    // Refuses before anything is recorded, so a failed write leaves out and calls as they were.
    if (fail) return {0, Error::New("terminal gone")};
    out += p;
    ++calls;
    return {p.size(), {}};
  }
  std::string out;
  int calls = 0;
  bool fail = false;
};

// With alpha 255 premultiplied and straight pixels are the same bytes, so a test can compare the
// payload with Pixels directly. The colour bytes are i * 7 modulo 256, which makes misplaced data
// visible.
picture::Picture opaque(int w, int h) {
  picture::Picture p{w, h, std::vector<uint8_t>(size_t{4} * w * h)};
  for (size_t i = 0; i < p.Pixels.size(); ++i) {
    p.Pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(i * 7);
  }
  return p;
}

std::string b64(std::string_view s) {
  // Four characters for every three bytes begun, plus one because EVP_EncodeBlock also writes a
  // terminating NUL; the resize below drops it.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string unb64(std::string_view s) {
  std::string out(3 * s.size() / 4 + 3, '\0');
  int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  // EVP_DecodeBlock counts padding as decoded bytes. For "QQ==" the last other character is at 1,
  // so 4 - 1 - 1 = 2 bytes are cut off.
  size_t pad = s.size() - s.find_last_not_of('=') - 1;
  out.resize(out.size() - pad);
  return out;
}

size_t count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  // Searching again from p + 1 lets overlapping matches count.
  for (size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Names come in the order readdir gives them, which is unspecified, so callers check for emptiness
// or a single name.
std::vector<std::string> files(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  return out;
}

TEST(KittyTest, ExampleBytesExactly) {
  auto rec = std::make_shared<Recorder>();
  kitty k(NewSyncWriter(rec), "", false);
  // Five by three cells of 4 x 8 are 20 x 24 pixels, so the 20 x 20 picture touches only the sides
  // and gets c=5 without r.
  k.setCellSize(4, 8);  // the picture fills the rectangle's width, not its height
  auto img = opaque(20, 20);
  ASSERT_FALSE(k.show(img, Rect{4, 2, 5, 3}));
  const std::string pixels(reinterpret_cast<const char*>(img.Pixels.data()), img.Pixels.size());
  const std::string text = b64(pixels);
  // 20 x 20 x 4 = 1,600 bytes make 534 groups of three, the last one padded, and 534 x 4 = 2,136
  // characters: below 4,096, so one command is enough.
  ASSERT_EQ(text.size(), 2136u);
  // The deletion of the old picture comes first. Then the cursor is saved, moved to row 3, column
  // 5 (the rectangle's 2 and 4 counted from one) and restored. C=1 keeps the terminal from moving
  // the cursor for the picture, and q=2 silences its replies, which would otherwise arrive as
  // input.
  const std::string want = "\x1b_Ga=d,d=I,i=31337,q=2;\x1b\\"s +
                           "\x1b"
                           "7" +
                           "\x1b[3;5H" + "\x1b_Ga=T,f=32,s=20,v=20,i=31337,c=5,C=1,q=2,m=0;" +
                           text + "\x1b\\" +
                           "\x1b"
                           "8";
  EXPECT_EQ(rec->out, want);
  EXPECT_EQ(rec->calls, 2) << "deletion and block in one WriteBlock of two parts";
  // Beyond the chunks marked m=1 there are two commands, the deletion and the closing chunk.
  EXPECT_EQ(count(rec->out, "\x1b_G"), count(rec->out, "m=1") + 2);
}

// The terminal stretches a picture over every side it is given, so it is given only the sides the
// fitted picture fills: the shape is kept exactly, whatever the terminal's real cell size.
TEST(KittyTest, PlacesOnlyTheSidesThePictureFills) {
  const struct {
    int w, h;
    // Each string runs from the id to C=1 without a gap, so a c or r key that should not be there
    // breaks the match.
    const char* keys;
  } cases[] = {
      {100, 60, "i=31337,c=10,C=1"},       // fills the width (10 cells of 10 pixels)
      {50, 100, "i=31337,r=5,C=1"},        // fills the height (5 rows of 20 pixels)
      {100, 100, "i=31337,c=10,r=5,C=1"},  // fills both
      {40, 30, "i=31337,C=1"},             // smaller: its own pixel size
      {99, 100, "i=31337,r=5,C=1"},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<Recorder>();
    kitty k(NewSyncWriter(rec), "", false);
    k.setCellSize(10, 20);
    // Returns the bytes without writing them and without the deletion that show puts in front.
    auto block = k.kittyBlock(opaque(c.w, c.h), Rect{0, 0, 10, 5});
    ASSERT_TRUE(block.ok());
    EXPECT_NE(block->find(c.keys), std::string::npos)
        << c.w << "x" << c.h << ": " << block->substr(0, 80);
  }
}

TEST(KittyTest, ChunkBoundaries) {
  auto blockFor = [](int bytes) {
    auto rec = std::make_shared<Recorder>();
    kitty k(NewSyncWriter(rec), "", false);
    // One row of opaque white pixels, so the byte count has to be a multiple of four; it alone
    // decides how many chunks there are.
    picture::Picture img{bytes / 4, 1, std::vector<uint8_t>(static_cast<size_t>(bytes), 255)};
    auto block = k.kittyBlock(img, Rect{0, 0, 1, 1});
    EXPECT_TRUE(block.ok());
    return *block;
  };
  // 3,072 pixel bytes (768 pixels) are exactly 4,096 characters: one command, m=0.
  std::string one = blockFor(3072);
  EXPECT_EQ(count(one, "\x1b_G"), 1u);
  EXPECT_EQ(count(one, "m=0;"), 1u);
  EXPECT_EQ(count(one, "m=1"), 0u);
  // 3,076 bytes (the next whole pixel past 3,073) need a second command; only the first carries
  // the control keys.
  std::string two = blockFor(3076);
  EXPECT_EQ(count(two, "\x1b_G"), 2u);
  // 3,076 bytes are 769 pixels and encode to 4,104 characters, which leaves 8 for the second
  // command.
  size_t first = two.find("\x1b_Ga=T,f=32,s=769,v=1,");
  size_t second = two.find("\x1b_Gm=0;");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(two.find(",m=1;"), std::string::npos);
  EXPECT_EQ(count(two, "a=T"), 1u);
  // The first payload is exactly one chunk long.
  size_t start = two.find(';', first) + 1;
  // The payload ends at the ESC of the command's terminator, so the distance to it is the
  // payload's length.
  EXPECT_EQ(two.find('\x1b', start) - start, 4096u);
  // 8,192 characters (6,144 bytes) still fit in two commands.
  EXPECT_EQ(count(blockFor(6144), "\x1b_G"), 2u);
  // 6,148 bytes encode to 8,200 characters, 8 more than two full chunks hold.
  EXPECT_EQ(count(blockFor(6148), "\x1b_G"), 3u);
}

TEST(KittyTest, ChunkSplitAtTheByteLevel) {
  // 3,073 pixel bytes: a buffer that is not whole pixels still chunks by its base64 length.
  auto rec = std::make_shared<Recorder>();
  kitty k(NewSyncWriter(rec), "", false);
  picture::Picture img{1, 1, std::vector<uint8_t>(3073, 255)};
  auto block = k.kittyBlock(img, Rect{0, 0, 1, 1});
  ASSERT_TRUE(block.ok());
  // 3,073 bytes encode to 1,025 x 4 = 4,100 characters, 4 of them in the second command.
  EXPECT_EQ(count(*block, "\x1b_G"), 2u);
  EXPECT_EQ(count(*block, "m=1;"), 1u);
  EXPECT_EQ(count(*block, "\x1b_Gm=0;"), 1u);
}

TEST(KittyTest, ReferenceSizeCommandCount) {
  auto rec = std::make_shared<Recorder>();
  kitty k(NewSyncWriter(rec), "", false);
  auto block = k.kittyBlock(opaque(800, 533), Rect{0, 0, 100, 40});
  ASSERT_TRUE(block.ok());
  // 800 x 533 x 4 = 1,705,600 bytes become 2,274,136 characters: 555 full chunks and one of 856.
  EXPECT_EQ(count(*block, "\x1b_G"), 556u);
}

TEST(KittyTest, TranslucentPixelsGoOutWithStraightAlpha) {
  auto rec = std::make_shared<Recorder>();
  kitty k(NewSyncWriter(rec), "", false);
  // Premultiplied: red at alpha 128, a transparent pixel, an opaque one.
  picture::Picture img{3, 1, {128, 0, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255}};
  auto block = k.kittyBlock(img, Rect{0, 0, 3, 1});
  ASSERT_TRUE(block.ok());
  // Finds the first semicolon after the transmit key, which separates the control keys from the
  // payload.
  size_t start = block->find(";", block->find("a=T")) + 1;
  std::string payload = block->substr(start, block->find('\x1b', start) - start);
  // The length is given because the data holds NUL bytes. Red 128 at alpha 128 becomes 128 x 255 /
  // 128 = 255, the transparent pixel stays zero although there is no alpha to divide by, and the
  // opaque one is unchanged.
  const std::string want("\xff\x00\x00\x80\x00\x00\x00\x00\x0a\x14\x1e\xff", 12);
  EXPECT_EQ(unb64(payload), want);
  EXPECT_EQ(img.Pixels[0], 128) << "the caller's picture is left alone";
}

TEST(KittyTest, TmuxWrapsGraphicsAndMovesTheOuterCursorInsideThePassThrough) {
  auto rec = std::make_shared<Recorder>();
  testing::TempDir dir;
  kitty k(NewSyncWriter(rec), dir.path(), true);
  // The rectangle's column 4 and row 2 are 5 and 3 counted from one. Adding the offset of 10
  // columns and 5 rows gives the outer position, row 8 and column 15, while tmux's own cursor goes
  // to row 3, column 5.
  k.setPaneOffset([] { return PaneOffset{10, 5}; });
  k.setCellSize(4, 8);
  ASSERT_FALSE(k.show(opaque(20, 20), Rect{4, 2, 5, 3}));
  const std::string& out = rec->out;
  EXPECT_TRUE(out.starts_with("\x1bPtmux;\x1b\x1b_Ga=d,d=I,i=31337,q=2;\x1b\x1b\\\x1b\\"));
  EXPECT_NE(out.find("t=t"), std::string::npos);
  // tmux's own cursor: unwrapped save, move, restore.
  EXPECT_NE(out.find("\x1b\\\x1b"
                     "7\x1b[3;5H\x1bPtmux;"),
            std::string::npos);
  EXPECT_TRUE(
      out.ends_with("\x1b\\\x1b"
                    "8"));
  // The outer terminal's: inside the pass-through, at the pane offset plus the rectangle.
  EXPECT_NE(out.find("\x1bPtmux;\x1b\x1b"
                     "7\x1b\x1b[8;15H\x1b\x1b_Ga=T,f=32,s=20,v=20,i=31337,"
                     "c=5,C=1,q=2,t=t;"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\x1b\x1b\\\x1b\x1b"
                     "8\x1b\\"),
            std::string::npos);
  // Exactly two pass-throughs: the deletion and the placing command.
  EXPECT_EQ(count(out, "\x1bPtmux;"), 2u);
  // No ESC inside a pass-through stands alone (every one is doubled).
  size_t p = 0;
  while ((p = out.find("\x1bPtmux;", p)) != std::string::npos) {
    // Starts after the seven bytes of the introducer. A doubled terminator inside also contains
    // ESC and a backslash, so a hit preceded by another ESC is passed over until the one that
    // closes the pass-through.
    size_t end = out.find("\x1b\\", p + 7);
    while (end != std::string::npos && out[end - 1] == '\x1b') end = out.find("\x1b\\", end + 1);
    ASSERT_NE(end, std::string::npos);
    std::string_view inner(out.data() + p + 7, end - p - 7);
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\x1b') {
        ASSERT_LT(i + 1, inner.size());
        ASSERT_EQ(inner[i + 1], '\x1b');
        // Steps over the second ESC of a pair, so that it is not taken for the start of a new one.
        ++i;
      }
    }
    p = end;
  }
  k.stop();
  EXPECT_TRUE(files(dir.path()).empty());
}

TEST(KittyTest, InlineChunksUnderTmuxAreEachWrapped) {
  auto rec = std::make_shared<Recorder>();
  kitty k(NewSyncWriter(rec), "", true);
  // Without an offset the pane is treated as if it began at the outer terminal's corner, and the
  // position becomes 1;1.
  k.setPaneOffset([] { return std::optional<PaneOffset>(); });  // tmux did not answer
  auto block = k.kittyBlock(opaque(769, 1), Rect{0, 0, 10, 1});
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(count(*block, "\x1bPtmux;"), 2u);
  // The outer cursor is set in the pass-through of the m=0 chunk, the one that completes the
  // picture. The first chunk's begins directly with its graphics command.
  EXPECT_NE(block->find("\x1bPtmux;\x1b\x1b"
                        "7\x1b\x1b[1;1H\x1b\x1b_Gm=0;"),
            std::string::npos);
  EXPECT_TRUE(
      block->starts_with("\x1b"
                         "7\x1b[1;1H\x1bPtmux;\x1b\x1b_Ga=T,"));
}

TEST(KittyTest, TemporaryFileHoldsStraightPixelsAndIsRemovedByStop) {
  auto rec = std::make_shared<Recorder>();
  testing::TempDir dir;
  // A file the encoder did not create, to show that stop removes its own file and does not empty
  // the directory.
  testing::WriteFileOrDie(dir.Path("keep.txt"), "not ours");
  kitty k(NewSyncWriter(rec), dir.path(), false);
  // Straight values are rounded to the nearest: 64 x 255 / 128 = 127.5 gives 128 (0x80), and 32 x
  // 255 / 128 = 63.75 gives 64 (0x40).
  picture::Picture img{1, 1, {64, 32, 0, 128}};
  ASSERT_FALSE(k.show(img, Rect{0, 0, 1, 1}));
  std::vector<std::string> made;
  for (auto& f : files(dir.path())) {
    if (f != "keep.txt") made.push_back(f);
  }
  ASSERT_EQ(made.size(), 1u);
  // Kitty deletes a file sent with t=t only if its path contains tty-graphics-protocol, so the
  // prefix is part of the protocol and not free to change.
  EXPECT_TRUE(made[0].starts_with("tty-graphics-protocol-"));
  EXPECT_TRUE(made[0].ends_with(".rgba"));
  const std::string path = dir.Path(made[0]);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read or write the file, since it holds the picture's pixels in a directory
  // that others may share.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::ReadFileOrDie(path), std::string("\x80\x40\x00\x80", 4));
  // The block names the file by its path, base64-encoded, in one command without chunking.
  EXPECT_NE(rec->out.find(",t=t;" + b64(path) + "\x1b\\"), std::string::npos);
  EXPECT_EQ(count(rec->out, "m="), 0u);

  k.stop();
  EXPECT_EQ(files(dir.path()), std::vector<std::string>{"keep.txt"});
  EXPECT_NE(rec->out.rfind("a=d"), rec->out.find("a=d")) << "stop deleted the picture";
}

TEST(KittyTest, UnwritableTemporaryDirectoryWritesNothing) {
  auto rec = std::make_shared<Recorder>();
  kitty k(NewSyncWriter(rec), "/nonexistent/dir", false);
  // The file is created before anything is written, so its failure leaves the terminal untouched:
  // not even the deletion of an older picture goes out.
  Error err = k.show(opaque(2, 2), Rect{0, 0, 1, 1});
  EXPECT_TRUE(Is(err, ErrNotExist)) << err.message();
  EXPECT_TRUE(rec->out.empty());
  EXPECT_FALSE(k.shown());
  // Nothing counts as shown after the failure, so hide succeeds without writing.
  EXPECT_FALSE(k.hide());
  EXPECT_TRUE(rec->out.empty());
}

TEST(KittyTest, HideWritesOnlyWhenSomethingMayBeShown) {
  auto rec = std::make_shared<Recorder>();
  kitty k(NewSyncWriter(rec), "", false);
  EXPECT_FALSE(k.hide());
  EXPECT_TRUE(rec->out.empty());
  ASSERT_FALSE(k.show(opaque(1, 1), Rect{0, 0, 1, 1}));
  rec->out.clear();
  EXPECT_FALSE(k.hide());
  // The deletion names the picture by its id, so it needs no cursor movement.
  EXPECT_EQ(rec->out, "\x1b_Ga=d,d=I,i=31337,q=2;\x1b\\");
  rec->out.clear();
  EXPECT_FALSE(k.hide());
  EXPECT_TRUE(rec->out.empty());
}

TEST(KittyTest, FailedWritesLeaveShownAsItWas) {
  auto rec = std::make_shared<Recorder>();
  kitty k(NewSyncWriter(rec), "", false);
  rec->fail = true;
  EXPECT_TRUE(k.show(opaque(1, 1), Rect{0, 0, 1, 1}));
  // Shown is false before the refused write and remains false after it.
  EXPECT_FALSE(k.shown());
  rec->fail = false;
  ASSERT_FALSE(k.show(opaque(1, 1), Rect{0, 0, 1, 1}));
  rec->fail = true;
  // The caller gets the write's error, although the state has already changed to not shown.
  EXPECT_TRUE(k.hide());
  EXPECT_FALSE(k.shown()) << "cleared before writing: a failed deletion is not retried";
}

// An empty picture is not an error: the cursor is saved, moved and restored, and no graphics
// command stands between.
TEST(KittyTest, EmptyPictureSendsNoGraphicsCommand) {
  auto rec = std::make_shared<Recorder>();
  kitty k(NewSyncWriter(rec), "", false);
  auto block = k.kittyBlock(picture::Picture{}, Rect{1, 1, 2, 2});
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(*block,
            "\x1b"
            "7\x1b[2;2H\x1b"
            "8");
}

// The semicolon stays even when the payload is empty. Under tmux both ESCs of the command are
// doubled, the terminator's included, and the pass-through then adds a plain terminator of its
// own.
TEST(KittyTest, ApcFraming) {
  auto rec = std::make_shared<Recorder>();
  EXPECT_EQ(kitty(NewSyncWriter(rec), "", false).apc("a=d", ""), "\x1b_Ga=d;\x1b\\");
  EXPECT_EQ(kitty(NewSyncWriter(rec), "", true).apc("a=d", "x"),
            "\x1bPtmux;\x1b\x1b_Ga=d;x\x1b\x1b\\\x1b\\");
}

}  // namespace
}  // namespace orva::inlay
