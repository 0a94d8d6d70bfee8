/*
 * Checks how a picture's format is recognised from its first bytes and how its size is read from
 * its header, without decoding pixels. Each input is built in memory or damaged on purpose, then
 * handed to Find, which picks a decoder, and to DecodeHeader, which gives format and size or an
 * error. The decoders sit in one list shared by the process, which the last test extends through
 * Register. Two constants are computed before main, so that one test can check the error sentinel
 * at that early point.
 */
#include "orva/picture/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "picture/make_picture.h"

namespace orva::picture {
namespace {

using orva::testing::MakeGIF;
using orva::testing::MakeJPEGHead;
using orva::testing::MakePNG;

// The view does not own its bytes. A temporary string may be passed inside a single call, since it
// lives until the end of that full expression, but the span must not be kept beyond it.
std::span<const std::byte> bytes(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

// Read by a static initialiser of this file, which may run before the library's own: the
// sentinel must already be whole then.
const std::string kTooManyPixelsAtStart = ErrTooManyPixels.message();
// Wrapping puts context in front of the message, so Is has to match the sentinel underneath and
// not the text.
const bool kTooManyPixelsMatchesAtStart =
    !ErrTooManyPixels.ok() && Is(Wrap("gif frame", ErrTooManyPixels), ErrTooManyPixels);

// Only compares what the two constants captured; calling message() here instead would pass even if
// the sentinel had been empty during static initialisation.
TEST(PictureRegistry, TooManyPixelsSentinelIsWholeBeforeMain) {
  EXPECT_EQ(kTooManyPixelsAtStart, "picture has too many pixels to decode");
  EXPECT_TRUE(kTooManyPixelsMatchesAtStart);
}

struct HeaderCase {
  std::string name;
  std::string data;
  std::string format;
  int width, height;
};

TEST(PictureRegistry, ReadsFormatAndSizeFromTheHeader) {
  // 300 and 640 need two bytes, so a reader that swaps or drops one gives another size. 65535 is
  // the largest side a JPEG frame header can hold.
  const std::vector<HeaderCase> cases = {
      {"png", MakePNG(7, 5), "png", 7, 5},
      {"png wide", MakePNG(300, 1), "png", 300, 1},
      {"jpeg baseline after exif", MakeJPEGHead(640, 480), "jpeg", 640, 480},
      {"jpeg progressive", MakeJPEGHead(12, 34, 0xC2), "jpeg", 12, 34},
      {"jpeg large", MakeJPEGHead(65535, 40000, 0xC1, 10), "jpeg", 65535, 40000},
      {"gif89a", MakeGIF(9, 4), "gif", 9, 4},
      {"gif87a", MakeGIF(2, 3, "87a"), "gif", 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoder* d = Find(bytes(c.data));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Format, c.format);
    auto h = DecodeHeader(bytes(c.data));
    ASSERT_TRUE(h.ok()) << h.error().message();
    EXPECT_EQ(h->Format, c.format);
    EXPECT_EQ(h->Width, c.width);
    EXPECT_EQ(h->Height, c.height);
  }
}

TEST(PictureRegistry, JpegFillBytesBeforeTheFrame) {
  std::string s = MakeJPEGHead(10, 20, 0xC0, 4);
  // Fill bytes are allowed before any marker; insert some before the frame header.
  const size_t sof = s.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // The marker FF C0 now reads FF FF FF FF C0, so the reader has to skip ahead to the last FF
  // before it takes the marker code.
  s.insert(sof, "\xFF\xFF\xFF");
  auto h = DecodeHeader(bytes(s));
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(h->Width, 10);
  EXPECT_EQ(h->Height, 20);
}

TEST(PictureRegistry, EveryTruncationIsAnErrorNotACrash) {
  for (const std::string& whole : {MakePNG(7, 5), MakeJPEGHead(64, 48), MakeGIF(3, 3)}) {
    auto full = DecodeHeader(bytes(whole));
    ASSERT_TRUE(full.ok()) << full.error().message();
    // Every prefix that ends before the size is known must fail; none may crash.
    size_t firstGood = whole.size();
    // The upper bound is included, so the last round decodes the whole input. Once a prefix of n
    // bytes decodes, each longer one must decode too and give the same size.
    for (size_t n = 0; n <= whole.size(); ++n) {
      auto h = DecodeHeader(bytes(whole.substr(0, n)));
      if (h.ok()) {
        firstGood = std::min(firstGood, n);
        EXPECT_EQ(h->Width, full->Width);
        EXPECT_EQ(h->Height, full->Height);
      } else {
        EXPECT_LT(n, firstGood) << "a shorter prefix decoded, a longer one failed";
        EXPECT_FALSE(h.error().message().empty());
      }
    }
    EXPECT_LT(firstGood, whole.size() + 1);
  }
}

TEST(PictureRegistry, DamagedHeadersAreErrors) {
  std::string badCrc = MakePNG(7, 5);
  // In a PNG the signature takes bytes 0 to 7, the chunk length 8 to 11, the type 12 to 15, the
  // width 16 to 19 and the height 20 to 23.
  badCrc[20] ^= 0x01;  // height changed, checksum not
  std::string zeroPng = MakePNG(7, 5);
  zeroPng.replace(16, 4, std::string(4, '\0'));
  std::string notIhdr = MakePNG(7, 5);
  notIhdr[12] = 'X';
  std::string scanFirst = "\xFF\xD8\xFF\xDA\x00\x08" + std::string(6, '\0');
  std::string eoiFirst = "\xFF\xD8\xFF\xD9";
  // A segment's length counts its own two bytes, so 1 is impossible. The explicit count of 2 keeps
  // the leading zero byte, which would otherwise end the literal.
  std::string badLen = "\xFF\xD8\xFF\xE0" + std::string("\x00\x01", 2) + std::string(20, 'x');
  // Length 4 covers itself and "ab", so the next marker is due where "xyz" stands.
  std::string noMarker = "\xFF\xD8\xFF\xE0" + std::string("\x00\x04", 2) + "ab" + "xyz";
  std::string zeroJpeg = MakeJPEGHead(0, 10);
  std::string zeroGif = MakeGIF(0, 5);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"png checksum", badCrc},       {"png zero width", zeroPng},   {"png no IHDR", notIhdr},
      {"jpeg scan first", scanFirst}, {"jpeg end first", eoiFirst},  {"jpeg length 1", badLen},
      {"jpeg no marker", noMarker},   {"jpeg zero width", zeroJpeg}, {"gif zero", zeroGif},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    // The signature is still intact, so the error must come from the decoder's header reading and
    // not from an unknown format.
    EXPECT_NE(Find(bytes(data)), nullptr);
    auto h = DecodeHeader(bytes(data));
    EXPECT_FALSE(h.ok());
  }
}

TEST(PictureRegistry, UnknownBytesAreNotAPicture) {
  for (const std::string& s : {std::string(), std::string("hello"), std::string("\x89PN", 3),
                               std::string("GIF88a"), std::string("\xFF\xD8", 2)}) {
    // FF D8 alone is too short to be taken for a JPEG, while FF D8 FF D9 in the damaged cases is
    // recognised.
    EXPECT_EQ(Find(bytes(s)), nullptr) << s;
    auto h = DecodeHeader(bytes(s));
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().message(), "unknown picture format");
  }
}

TEST(PictureRegistry, MutatedHeadersNeverCrash) {
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937 rng(42);
  const std::vector<std::string> seeds = {MakePNG(4, 4), MakeJPEGHead(8, 8, 0xC0, 40),
                                          MakeGIF(5, 5)};
  for (const std::string& seed : seeds) {
    for (int i = 0; i < 3000; ++i) {
      // The length runs from 0 to the full seed, both included; an empty string skips the
      // overwriting below.
      std::string s = seed.substr(0, rng() % (seed.size() + 1));
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips && !s.empty(); ++f) {
        // Past the signature, so that the decoders see the damage rather than reject the bytes.
        const size_t at = s.size() > 3 ? 3 + rng() % (s.size() - 3) : rng() % s.size();
        s[at] = static_cast<char>(rng());
      }
      auto h = DecodeHeader(bytes(s));
      // Damage may leave a valid header, so success is allowed, but then neither side may be zero
      // or negative.
      if (h.ok()) {
        EXPECT_GT(h->Width, 0);
        EXPECT_GT(h->Height, 0);
      }
    }
  }
}

bool testRecognises(std::span<const std::byte> head) {
  const std::string sig = "ORVATEST";
  // The size is compared first because memcmp would read past the end of a shorter input.
  return head.size() >= sig.size() && std::memcmp(head.data(), sig.data(), sig.size()) == 0;
}
// Both ignore their input and differ only in the size they report, which shows which registration
// answered.
Expected<Header> testHeader(std::span<const std::byte>) { return Header{"orvatest", 1, 2}; }
Expected<Header> testHeader2(std::span<const std::byte>) { return Header{"orvatest", 3, 4}; }

TEST(PictureRegistry, IsOpenForMoreFormatsAndReplacesByName) {
  // Counts are compared with this starting value, so further built-in formats would not break the
  // test.
  const size_t before = Decoders().size();
  ASSERT_GE(before, 3u);
  EXPECT_EQ(Decoders()[0]->Format, "png");
  EXPECT_EQ(Decoders()[1]->Format, "jpeg");
  EXPECT_EQ(Decoders()[2]->Format, "gif");
  Register(Decoder{"orvatest", testRecognises, testHeader, nullptr});
  EXPECT_EQ(Decoders().size(), before + 1);
  const std::string s = "ORVATEST and more";
  auto h = DecodeHeader(bytes(s));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->Width, 1);
  // The same name replaces the earlier entry: the count stays at before + 1 and the size changes
  // from 1 x 2 to 3 x 4.
  Register(Decoder{"orvatest", testRecognises, testHeader2, nullptr});
  EXPECT_EQ(Decoders().size(), before + 1);
  h = DecodeHeader(bytes(s));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->Width, 3);
  EXPECT_EQ(h->Height, 4);
}

}  // namespace
}  // namespace orva::picture
