// The orva command drawing pictures through the kitty encoder.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/options.h"
#include "orva/base/process.h"
#include "orva/picture/registry.h"
#include "picture/make_picture.h"
#include "pictures/ueberzug_output.h"
#include "support/encode_picture.h"
#include "support/env_scope.h"
#include "support/fake_helper.h"
#include "support/tree.h"

namespace orva {
namespace {

// Runs the built command as a child process and checks its exit status, its messages and the kitty
// escape sequences or helper commands it produces. The orva function gathers one finished run into
// an Outcome, and small helpers then pull counts, picture ids or decoded base64 out of the text.
// Tests that expect bare kitty sequences unset TMUX first, because inside tmux the command wraps
// them. The tests that need a live input pipe or another working directory start the child
// themselves, and the last one calls the option and reason functions in-process.
struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

// Runs the command to its end with both outputs sent to files, so neither can fill a pipe and
// stall the child, and standard output is not a terminal. A failed start is recorded as a test
// failure and leaves exit at -1.
Outcome orva(const std::vector<std::string>& args) {
  testing::TempDir scratch;
  const std::string errPath = scratch.Path("stderr");
  const std::string outPath = scratch.Path("stdout");
  const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> argv = {ORVA_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // The parent's descriptors are closed straight after this, before the result is looked at, so a
  // failed start leaks nothing.
  auto child = Child::Spawn(argv, {-1, outFd, errFd});
  ::close(outFd);
  ::close(errFd);
  Outcome r;
  if (!child.ok()) {
    ADD_FAILURE() << child.error().message();
    return r;
  }
  // The files are read after the wait, when the child has finished writing them.
  const int status = child->Wait();
  // A child ended by a signal has no exit status; -1 matches none of the expected values.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = testing::ReadFileOrDie(outPath);
  r.err = testing::ReadFileOrDie(errPath);
  return r;
}

// Moves on by one character after each match, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// A PNG whose header declares 10,000 x 10,000 pixels over one pixel of data.
std::string pngBomb() {
  std::string one = testing::MakePNG(1, 1);
  std::string ihdr;
  testing::putBE32(ihdr, 10000);
  testing::putBE32(ihdr, 10000);
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  // A PNG opens with an 8-byte signature, and its IHDR chunk takes 4 length, 4 type, 13 data and 4
  // checksum bytes. The original header therefore ends at 8 + 25 = 33, and the rest is copied from
  // there behind the new one.
  std::string out = one.substr(0, 8);
  testing::pngChunk(out, "IHDR", ihdr);
  return out + one.substr(33);
}

TEST(OrvaPictures, KittyDrawsBelowTheHeaderInTheCellsThePictureCovers) {
  testing::EnvScope noTmux("TMUX", nullptr);
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(40, 20));
  // The place is given in cells as columns x rows @ column, row, with the position counted from
  // zero.
  auto r = orva({"--backend", "kitty", "--cell", "8x16", "--place", "10x5@2,1", dir.Path("a.png")});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const size_t header = r.out.find("png picture, 40x20 pixels\n");
  // The delete command for the picture's id has to follow the header text, so the header is
  // already printed when drawing begins.
  const size_t del = r.out.find("\x1b_Ga=d,d=I,i=");
  ASSERT_NE(header, std::string::npos);
  ASSERT_NE(del, std::string::npos);
  EXPECT_LT(header, del) << "the picture comes after the header";
  // Saves the cursor (ESC 7), then moves to row 2, column 3, the one-based form of "@2,1". The
  // literal is split because \x1b7 would be read as one longer hex escape.
  const size_t block = r.out.find(
      "\x1b"
      "7\x1b[2;3H\x1b_Ga=T,f=32,s=40,v=20,i=");
  ASSERT_NE(block, std::string::npos);
  // 40x20 pixels in a box of 80x80: drawn at its own size, so the terminal is given no cells
  // to stretch it over.
  EXPECT_NE(r.out.find("s=40,v=20,i=", block), std::string::npos);
  // A semicolon ends the keys and starts the pixel data; the searches for cell counts stay within
  // the keys.
  const size_t keysEnd = r.out.find(";", block);
  EXPECT_EQ(r.out.substr(block, keysEnd - block).find(",c="), std::string::npos);
  EXPECT_EQ(r.out.substr(block, keysEnd - block).find(",r="), std::string::npos);
  EXPECT_EQ(count(r.out, "\x1bPtmux;"), 0u);
  // The output ends with the cursor being restored (ESC 8), so nothing may be written after the
  // picture.
  EXPECT_TRUE(
      r.out.ends_with("\x1b"
                      "8"))
      << "no deletion at exit: the picture stays";
}

// A photo taken with the camera turned (stored 64 x 32, Exif orientation 6) is reported as it
// stands and is drawn: 32 x 64, in the header line and in the JSON line alike.
TEST(OrvaPictures, ATurnedPhotoIsReportedAsItStands) {
  testing::TempDir dir;
  const std::string photo = dir.Path("photo.jpg");
  testing::WriteFileOrDie(photo,
                          testing::WithExifOrientation(testing::EncodeHalvesJPEG(64, 32), 6));
  auto text = orva({"--backend", "none", "--color", "never", photo});
  EXPECT_EQ(text.exit, 0) << text.err;
  EXPECT_NE(text.out.find("\njpeg picture, 32x64 pixels\n"), std::string::npos) << text.out;

  auto line = orva({"--json", photo});
  EXPECT_EQ(line.exit, 0) << line.err;
  const auto j = nlohmann::json::parse(line.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << line.out;
  EXPECT_EQ(j["image"]["width"], 32) << line.out;
  EXPECT_EQ(j["image"]["height"], 64) << line.out;
}

// The id of each picture's transmission, in order.
std::vector<std::string> imageIDs(const std::string& out) {
  std::vector<std::string> ids;
  // Each "a=T," marks one transmission. From "a=T,f=32,s=8,v=8,i=7,C=1" this takes "7", the text
  // between ",i=" and the next comma, so the id must not be the last key.
  for (size_t p = out.find("a=T,"); p != std::string::npos; p = out.find("a=T,", p + 1)) {
    size_t i = out.find(",i=", p) + 3;
    ids.push_back(out.substr(i, out.find(',', i) - i));
  }
  return ids;
}

// A terminal replaces a picture when another arrives with the same id, so ids must differ within
// one run and between separate runs.
TEST(OrvaPictures, EveryPictureKeepsItsOwnId) {
  testing::EnvScope noTmux("TMUX", nullptr);
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(8, 8));
  testing::WriteFileOrDie(dir.Path("b.png"), testing::MakePNG(8, 8));
  auto first =
      orva({"--backend", "kitty", "--place", "4x4@0,0", dir.Path("a.png"), dir.Path("b.png")});
  auto second = orva({"--backend", "kitty", "--place", "4x4@0,0", dir.Path("a.png")});
  auto ids = imageIDs(first.out);
  ASSERT_EQ(ids.size(), 2u);
  auto later = imageIDs(second.out);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_NE(ids[0], ids[1]) << "the second picture does not replace the first";
  EXPECT_NE(later[0], ids[0]) << "nor does the next run's";
  EXPECT_NE(later[0], ids[1]);
}

TEST(OrvaPictures, LargePictureIsFittedIntoThePlace) {
  testing::EnvScope noTmux("TMUX", nullptr);
  testing::TempDir dir;
  testing::WriteFileOrDie(
      dir.Path("big.jpg"),
      testing::EncodeJPEG(600, 400, testing::PhotoLikeRGB(600, 400), TJPF_RGB, 85));
  auto r = orva({"--backend=kitty", "--cell=8x16", "--place=20x10@0,0", dir.Path("big.jpg")});
  EXPECT_EQ(r.exit, 0) << r.err;
  // 600x400 into 160x160 pixels: 160x106, filling the 20 columns; the terminal derives the
  // height from the shape.
  const size_t block = r.out.find("a=T,f=32,s=160,v=106,i=");
  ASSERT_NE(block, std::string::npos);
  // Just the column count is sent here, since giving rows as well would stretch the picture to the
  // box.
  EXPECT_NE(r.out.find(",c=20,C=1,", block), std::string::npos);
}

// TERM names a kitty terminal, yet without --backend that is not enough: output going to a file
// must stay free of escapes.
TEST(OrvaPictures, AutomaticKittyDrawsOnlyIntoATerminal) {
  testing::EnvScope noTmux("TMUX", nullptr);
  testing::EnvScope term("TERM", "xterm-kitty");
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(4, 4));
  auto r = orva({dir.Path("a.png")});  // standard output is a file here
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no escape block in a file";
  EXPECT_EQ(r.err, "");
}

TEST(OrvaPictures, BackendNoneDrawsNothingAndSaysSo) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(4, 4));
  auto r = orva({"--backend", "none", dir.Path("a.png")});
  // Choosing no backend is not a failure; the notice goes to standard error and the status stays
  // 0.
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out.find("\x1b_G"), std::string::npos);
  EXPECT_EQ(r.err, "orva: pictures are not drawn (backend none)\n");
}

TEST(OrvaPictures, PictureThatCannotBeDrawnIsOneLineAndStatusOne) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("bomb.png"), pngBomb());
  auto r = orva({"--backend", "kitty", "--place", "10x5@0,0", dir.Path("bomb.png")});
  EXPECT_EQ(r.exit, 1);
  // The size in the message is the one the header declares, although the file holds data for a
  // single pixel.
  EXPECT_EQ(r.err, "orva: " + dir.Path("bomb.png") + ": image too large to display: 10000x10000\n");
  EXPECT_EQ(r.out.find("a=T"), std::string::npos);
}

// The largest accepted cells and cell sizes multiply past a 32-bit int: the product is taken in
// 64 bits and a box above the pixel limit is refused before anything is decoded or drawn.
TEST(OrvaPictures, APlaceAboveThePixelLimitIsRefused) {
  testing::EnvScope noTmux("TMUX", nullptr);
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(40, 20));
  // The first box is 65535 x 65535 = 4,294,836,225 pixels on each side, already past a signed
  // 32-bit int. The third is 524280 x 1048560, about 550 billion pixels, reached with ordinary
  // cells.
  const struct {
    const char* cell;
    const char* place;
  } cases[] = {
      {"65535x65535", "65535x65535@0,0"},
      {"65535x65535", "1x1@0,0"},  // 4.3 billion pixels in one cell
      {"8x16", "65535x65535@0,0"},
  };
  for (const auto& c : cases) {
    auto r = orva({"--backend", "kitty", "--cell", c.cell, "--place", c.place, dir.Path("a.png")});
    EXPECT_EQ(r.exit, 1) << c.cell << " " << c.place;
    EXPECT_NE(r.err.find("image too large to display"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("a=T"), std::string::npos);
  }
  // The counterpart that must pass: 3000 x 2000, or 6 million pixels, is within the limit.
  auto fine =
      orva({"--backend", "kitty", "--cell", "10x20", "--place", "300x100@0,0", dir.Path("a.png")});
  EXPECT_EQ(fine.exit, 0) << fine.err;
}

TEST(OrvaPictures, TemporaryFilesAndTmuxWrapping) {
  // The variable being set is what turns on wrapping; the server it names need not exist.
  testing::EnvScope tmux("TMUX", "/tmp/orva-no-such-tmux-server,1,0");
  testing::TempDir dir;
  testing::TempDir pixels;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(8, 8));
  auto r = orva({"--backend", "kitty", "--cell", "8x16", "--tmp-dir", pixels.path(), "--place",
                 "4x4@0,0", dir.Path("a.png")});
  EXPECT_EQ(r.exit, 0) << r.err;
  // Inside the tmux passthrough each ESC of the wrapped sequence is doubled, hence the two before
  // "_G".
  EXPECT_NE(r.out.find("\x1bPtmux;\x1b\x1b_Ga=d,"), std::string::npos);
  EXPECT_NE(r.out.find(",t=t;"), std::string::npos);
  // The terminal reads (and removes) the file after the command has ended, so it is still there,
  // holding the 8x8 picture's pixels.
  std::vector<std::string> names;
  DIR* d = ::opendir(pixels.path().c_str());
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // One picture leaves exactly one file, and its size below is 8 x 8 pixels of 4 bytes, 256 in
  // all.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("tty-graphics-protocol-"));
  EXPECT_EQ(testing::ReadFileOrDie(pixels.Path(names[0])).size(), 8u * 8 * 4);
}

// The text of standard base64 `b64`; stops at the first character that is not base64.
std::string fromBase64(std::string_view b64) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : b64) {
    const size_t v = alphabet.find(c);
    if (v == std::string::npos) break;
    // Each character adds 6 bits at the low end, and a byte is taken once 8 are waiting. For "TW",
    // 19 and 22 give 1238 with 12 bits waiting; 1238 >> 4 is 77, "M", and 4 bits remain. Old high
    // bits fall off the unsigned value, and the mask drops those already used.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The terminal reads the file from its own directory, not the command's: a relative --tmp-dir is
// taken from where the command was started.
TEST(OrvaPictures, ARelativeTemporaryDirectoryIsSentAsAnAbsolutePath) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(8, 8));
  ASSERT_EQ(::mkdir(dir.Path("tmpd").c_str(), 0700), 0);
  // Started in `dir`, through the shell.
  const std::vector<std::string> argv = {"/bin/sh",   "-c",          "cd \"$0\" && exec \"$@\"",
                                         dir.path(),  ORVA_CLI_PATH, "--backend",
                                         "kitty",     "--cell",      "8x16",
                                         "--tmp-dir", "tmpd",        "--place",
                                         "4x4@0,0",   "a.png"};
  auto run = RunProgram(Context::Background(), argv);
  ASSERT_TRUE(run.ok()) << run.error().message();
  ASSERT_TRUE(WIFEXITED(run->Status) && WEXITSTATUS(run->Status) == 0) << run->Output;
  const std::string& out = run->Output;
  const size_t at = out.find(",t=t;");
  ASSERT_NE(at, std::string::npos) << out.substr(0, 200);
  // Skips the 5 characters of ",t=t;". The escape that closes the block is not base64, so decoding
  // stops at the end of the path.
  const std::string sent = fromBase64(std::string_view(out).substr(at + 5));
  EXPECT_TRUE(sent.starts_with(dir.Path("tmpd") + "/tty-graphics-protocol-")) << sent;
}

TEST(OrvaPictures, BadPlacementsAreUsageErrors) {
  // In turn: no position, half a position, zero columns, a non-number, a negative column and
  // trailing text. Status 2 marks a usage error, as opposed to 1 for a picture that fails, so
  // x.png need not exist.
  for (const char* bad : {"10x5", "10x5@1", "0x5@0,0", "ax5@0,0", "10x5@-1,0", "10x5@0,0x"}) {
    auto r = orva({"--place", bad, "x.png"});
    EXPECT_EQ(r.exit, 2) << bad;
  }
  EXPECT_EQ(orva({"--cell", "8", "x.png"}).exit, 2);
  EXPECT_EQ(orva({"--cell", "0x16", "x.png"}).exit, 2);
}

// The helper gets the add command for the place exactly as given and, once standard input has
// ended (here at once: it is the null device), the remove command.
TEST(OrvaPictures, UeberzugHelperShowsUntilInputEndsThenRemoves) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(4, 4));
  const std::string in = dir.Path("helper.in");
  // Standard input is a pipe that ends once the helper has the picture.
  int p[2];
  // Close-on-exec keeps the write end out of the child; if the command held it, its own input
  // would never end.
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  auto child =
      Child::Spawn({ORVA_CLI_PATH, "--backend", "ueberzug", "--ueberzug-cmd",
                    testing::CopyingHelper(dir.path()), "--place", "10x5@3,2", dir.Path("a.png")},
                   {.In = p[0], .Out = -1, .Err = -1});
  ::close(p[0]);
  ASSERT_TRUE(child.ok()) << child.error().message();
  EXPECT_TRUE(testing::WaitUntil([&] { return testing::FileLines(in).size() == 1; }));
  // Gives a remove command sent too early time to show up before the count is checked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(testing::FileLines(in).size(), 1u) << "the picture stays while input lasts";
  ::close(p[1]);
  // The write end is closed by now, and this end of input is what lets the command finish.
  const int status = child->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The helper writes its file as a separate process, so the second line may appear a little after
  // the command has ended.
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::FileLines(in).size() == 2; }));
  const auto lines = testing::FileLines(in);
  EXPECT_EQ(lines[0],
            "{\"action\":\"add\",\"identifier\":\"orva\",\"max_height\":5,\"max_width\":"
            "10,\"path\":\"" +
                dir.Path("a.png") + "\",\"scaler\":\"fit_contain\",\"x\":3,\"y\":2}");
  EXPECT_EQ(lines[1], R"({"action":"remove","identifier":"orva"})");
  EXPECT_EQ(testing::FileLines(dir.Path("helper.args")),
            (std::vector<std::string>{"layer", "--silent"}));
}

// Stands in for an ueberzug helper named `name` in `dir`: writes its arguments to
// `dir`/helper.args and appends each command it reads to `dir`/helper.in. Shell built-ins only,
// so that PATH may hold nothing but `dir`.
std::string fakeHelperOnPath(const testing::TempDir& dir, const std::string& name) {
  const std::string path = dir.Path(name);
  testing::WriteFileOrDie(path,
                          "#!/bin/sh\n"
                          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                              dir.Path("helper.args") +
                              "\"\n"
                              "while IFS= read -r line; do printf '%s\\n' \"$line\" >> \"" +
                              dir.Path("helper.in") + "\"; done\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// `orva --backend auto` in a terminal without the kitty protocol (a pseudo-terminal named xterm),
// PATH holding only the helper given: the helper the one rule chooses draws the picture.
TEST(OrvaPictures, AutomaticChoiceTakesTheHelperEveryHostTakes) {
  struct Case {
    const char* name;
    std::string helperName;  // the fake helper's file name on PATH
    bool named;              // --ueberzug-cmd names it (by its whole path) instead
    std::vector<std::string> wantArgs;
  } cases[] = {
      {"Debian's ueberzug alone", "ueberzug", false, {"layer", "--silent"}},
      {"ueberzugpp", "ueberzugpp", false, {"layer", "--silent"}},
      {"--ueberzug-cmd alone", "my-helper", true, {"layer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::TempDir bin;
    testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(4, 4));
    const std::string helper = fakeHelperOnPath(bin, c.helperName);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    std::vector<std::string> argv{ORVA_CLI_PATH, "--place", "10x5@3,2"};
    if (c.named) argv.insert(argv.end(), {"--ueberzug-cmd", helper + " layer"});
    argv.push_back(dir.Path("a.png"));
    auto child =
        Child::Spawn(argv, {.In = in[0], .Out = slave, .Err = slave},
                     {"TMUX", "KITTY_WINDOW_ID", "TERM_PROGRAM"},
                     {{"TERM", "xterm-256color"}, {"PATH", bin.path()}, {"DISPLAY", ":42"}});
    ::close(in[0]);
    ::close(slave);
    ASSERT_TRUE(child.ok()) << child.error().message();
    const std::string got = bin.Path("helper.in");
    std::string screen;
    // The terminal is read meanwhile, as a terminal would.
    const bool added = testing::WaitUntil([&] {
      char buf[4096];
      pollfd p{master, POLLIN, 0};
      while (::poll(&p, 1, 0) == 1) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        screen.append(buf, static_cast<size_t>(n));
      }
      return testing::FileLines(got).size() == 1;
    });
    ::close(in[1]);  // the picture goes once standard input ends
    const int status = child->Wait();
    ::close(master);
    ASSERT_TRUE(added) << screen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << screen;
    const auto lines = testing::FileLines(got);
    ASSERT_EQ(lines.size(), 2u) << screen;
    EXPECT_NE(lines[0].find("\"action\":\"add\""), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], R"({"action":"remove","identifier":"orva"})");
    EXPECT_EQ(testing::FileLines(bin.Path("helper.args")), c.wantArgs);
  }
}

// Without a display (an ssh session, a console) a helper on PATH has nothing to paint on: the
// automatic choice leaves it alone and draws in character cells, rather than starting a helper
// that dies at its first command (or waiting for a key under a picture nobody sees).
TEST(OrvaPictures, AHelperWithoutADisplayIsNotChosen) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
  } cases[] = {
      {"no display at all", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
      // Debian's ueberzug knows X alone.
      {"Wayland only, Debian's ueberzug", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::TempDir bin;
    testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(4, 4));
    (void)fakeHelperOnPath(bin, "ueberzug");
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    auto env = c.env;
    env.insert(env.end(), {{"TERM", "xterm-256color"}, {"PATH", bin.path()}});
    auto child = Child::Spawn({ORVA_CLI_PATH, "--place", "10x5@3,2", dir.Path("a.png")},
                              {.In = -1, .Out = slave, .Err = slave},
                              {"TMUX", "KITTY_WINDOW_ID", "TERM_PROGRAM", "COLORTERM"}, env);
    ::close(slave);
    ASSERT_TRUE(child.ok()) << child.error().message();
    std::string screen;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the command and its children closed the terminal
      screen.append(buf, static_cast<size_t>(n));
    }
    const int status = child->Wait();
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << screen;
    EXPECT_NE(screen.find("png picture, 4x4 pixels"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("pictures are not drawn"), std::string::npos) << screen;
    // Cells in the 256-colour palette (no COLORTERM).
    EXPECT_NE(screen.find("\x1b[38;5;"), std::string::npos) << screen;
    EXPECT_FALSE(std::filesystem::exists(bin.Path("helper.args"))) << "the helper was started";
  }
}

// The helper draws the pixels as they are stored: a photo taken with the camera turned reaches
// it as an upright copy in the image cache, made by the first run and used again by the next.
TEST(OrvaPictures, UeberzugHelperGetsATurnedPhotoUpright) {
  testing::TempDir dir;
  const std::string photo = dir.Path("photo.jpg");
  // Stored 64 x 32, left half red, right half blue; shown a quarter turned to the right.
  testing::WriteFileOrDie(photo,
                          testing::WithExifOrientation(testing::EncodeHalvesJPEG(64, 32), 6));
  const std::string images = dir.Path("images");
  std::vector<std::string> handed;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string in = dir.Path("helper.in");
    (void)::unlink(in.c_str());
    // Standard input is a pipe that ends once the helper has the picture, as a key press would.
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    auto child = Child::Spawn(
        {ORVA_CLI_PATH, "--backend", "ueberzug", "--ueberzug-cmd",
         testing::CopyingHelper(dir.path()), "--image-cache", images, "--place", "10x5@0,0", photo},
        {.In = p[0], .Out = -1, .Err = -1});
    ::close(p[0]);
    ASSERT_TRUE(child.ok()) << child.error().message();
    const bool shown = testing::WaitUntil([&] { return testing::FileLines(in).size() >= 1; });
    ::close(p[1]);
    const int status = child->Wait();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto add = nlohmann::json::parse(testing::FileLines(in)[0], nullptr, false);
    ASSERT_TRUE(add.is_object());
    ASSERT_TRUE(add["path"].is_string());
    handed.push_back(add["path"].get<std::string>());
  }
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_NE(handed[0], photo) << "the stored file lies on its side";
  EXPECT_EQ(handed[0].rfind(images + "/", 0), 0u) << handed[0];
  EXPECT_EQ(handed[1], handed[0]) << "made once";
  auto pic = testing::DecodeBytes(testing::ReadFileOrDie(handed[0]));
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  EXPECT_EQ(pic->Width, 32);
  EXPECT_EQ(pic->Height, 64);
  // Upright: red on top, blue below.
  EXPECT_GT(pic->Pixels[0], 150);
  EXPECT_LT(pic->Pixels[2], 100);
  const size_t last = pic->Pixels.size() - 4;
  EXPECT_LT(pic->Pixels[last], 100);
  EXPECT_GT(pic->Pixels[last + 2], 150);
}

TEST(OrvaPictures, UeberzugHelperThatCannotStartIsOneLineAndStatusOne) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(4, 4));
  testing::WriteFileOrDie(dir.Path("b.png"), testing::MakePNG(4, 4));
  auto r = orva({"--backend", "ueberzug", "--ueberzug-cmd", "/nonexistent/helper layer", "--place",
                 "10x5@0,0", dir.Path("a.png"), dir.Path("b.png")});
  EXPECT_EQ(r.exit, 1);
  // Two pictures were given, but the failed start is reported once, for the first. The message
  // names the program without its "layer" argument.
  EXPECT_EQ(r.err, "orva: " + dir.Path("a.png") +
                       ": start /nonexistent/helper: no such file or directory\n");
}

TEST(OrvaPictures, UeberzugCommandLineAndTheReasonNothingIsDrawn) {
  EXPECT_EQ(cli::splitCommandLine(" ueberzug  layer\t--silent "),
            (std::vector<std::string>{"ueberzug", "layer", "--silent"}));
  EXPECT_EQ(cli::splitCommandLine(""), std::vector<std::string>{});
  const auto env = [](const char* tmux) {
    return [tmux](std::string_view name) { return name == "TMUX" ? std::string(tmux) : ""; };
  };
  EXPECT_NE(cli::whyNoPictures(env("/tmp/tmux-0/default,1,0")).find("inside tmux"),
            std::string::npos);
  EXPECT_NE(cli::whyNoPictures(env("")).find("kitty graphics protocol"), std::string::npos);
  EXPECT_NE(cli::whyNoPictures(env("")).find("(ueberzugpp or ueberzug)"), std::string::npos);
  const std::string help = cli::usage();
  EXPECT_NE(help.find("auto, kitty, sixel, iterm2, symbols, ueberzug, none"), std::string::npos)
      << help;
  EXPECT_NE(help.find("--ueberzug-cmd"), std::string::npos) << help;
}

// Sixel, iTerm2 and character-cell pictures are drawn at the place asked, the cursor put back
// where it was; each stays after the command ends.
TEST(OrvaPictures, CellPicturesDrawAtThePlaceAndPutTheCursorBack) {
  testing::EnvScope noTmux("TMUX", nullptr);
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(40, 20));
  struct Case {
    const char* backend;
    std::string drawn;
  } cases[] = {{"sixel", "\x1bP0;1;0q\"1;1;36;18"},  // whole bands of six, shape kept
               {"iterm2", "\x1b]1337;File=inline=1;"},
               {"symbols", "\x1b[38;"}};
  for (const Case& c : cases) {
    auto r =
        orva({"--backend", c.backend, "--cell", "8x16", "--place", "10x5@2,1", dir.Path("a.png")});
    EXPECT_EQ(r.exit, 0) << c.backend << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.backend;
    const size_t header = r.out.find("png picture, 40x20 pixels\n");
    const size_t block = r.out.find(
        "\x1b"
        "7\x1b[2;3H" +
        c.drawn);
    ASSERT_NE(header, std::string::npos) << c.backend;
    ASSERT_NE(block, std::string::npos) << c.backend << ": " << r.out.substr(header);
    EXPECT_LT(header, block) << c.backend;
    EXPECT_TRUE(
        r.out.ends_with("\x1b"
                        "8\x1b[?2026l"))
        << c.backend << ": nothing after it";
  }
}

}  // namespace
}  // namespace orva
