// JPEG XL and SVG: sized from their own headers (a JPEG XL codestream's bit-packed size header,
// an SVG root element's attributes), drawn by libjxl and librsvg in a bounded process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "orva/base/context.h"
#include "orva/picture/registry.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "picture/make_picture.h"
#include "support/make_media.h"
#include "support/tree.h"

namespace orva::picture {
namespace {

// The span borrows the string's memory, so the string must live as long as the span does. A
// temporary passed here lasts to the end of the full expression, which is enough for a decode call
// made in that same expression.
std::span<const std::byte> bytes(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

// Bits from the least significant on, as a JPEG XL codestream packs them.
class BitWriter {
 public:
  // Appends the low n bits of v, lowest first, carrying on inside a byte that the last call left
  // part filled. For example put(1, 1).put(5, 5) gives the bits 1, then 1 0 1 0 0, which is the
  // single byte 0x0B. Returning the writer lets a header be written as one chain of fields.
  BitWriter& put(uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i, ++bits_) {
      if (bits_ % 8 == 0) out_.push_back('\0');
      if ((v >> i) & 1) out_.back() = static_cast<char>(out_.back() | (1 << (bits_ % 8)));
    }
    return *this;
  }
  // The zero bytes at the end let a reader look beyond the last written bit without running out of
  // input, so a case fails for its fields and not for being cut short.
  std::string take() { return out_ + std::string(8, '\0'); }

 private:
  std::string out_;
  size_t bits_ = 0;
};

// FF 0A is the signature of a bare codestream; the packed size header starts in the very next
// byte.
std::string codestream(BitWriter w) { return "\xFF\x0A" + w.take(); }

std::string container(const std::string& cs) {
  // The length is given because the signature box starts with zero bytes, at which a plain C
  // string would end.
  std::string s("\0\0\0\x0CJXL \r\n\x87\n", 12);
  std::string ftyp;
  // 20 is the whole box: 4 bytes of size, 4 of type, 4 of brand, 4 of version and one compatible
  // brand of 4.
  testing::putBE32(ftyp, 20);
  ftyp += "ftypjxl " + std::string(4, '\0') + "jxl ";
  std::string jxlc;
  testing::putBE32(jxlc, static_cast<uint32_t>(8 + cs.size()));
  return s + ftyp + jxlc + "jxlc" + cs;
}

TEST(PictureJxl, SizeAndOrientationFromTheCodestreamHeader) {
  struct Case {
    std::string name;
    std::string data;
    int width, height, orientation;
  };
  // Fields come in codestream order: a small flag, the height, a 3-bit ratio, the width only when
  // the ratio is 0, then the all-default flag of the metadata. In "small", 5 gives a height of (5
  // + 1) * 8 = 48 and 7 a width of 64. In "ratio, turned", 99 stands for 100, ratio 7 doubles it
  // to 200, and the last field, 5, is orientation 6, stored less one. The size expected there is
  // the stored one, with sides not swapped for the turn.
  const std::vector<Case> cases = {
      // Multiples of 8: five bits each, less one, in eighths.
      {"small", codestream(BitWriter().put(1, 1).put(5, 5).put(0, 3).put(7, 5).put(1, 1)), 64, 48,
       1},
      // 9 bits for the height, the width from the 2:1 ratio, then orientation 6.
      {"ratio, turned",
       codestream(
           BitWriter().put(0, 1).put(0, 2).put(99, 9).put(7, 3).put(0, 1).put(1, 1).put(5, 3)),
       200, 100, 6},
      {"in a container",
       container(codestream(BitWriter().put(1, 1).put(1, 5).put(0, 3).put(3, 5).put(1, 1))), 32, 16,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = DecodeHeader(bytes(c.data));
    ASSERT_TRUE(h.ok()) << h.error().message();
    EXPECT_EQ(h->Format, "jxl");
    EXPECT_EQ(h->Width, c.width);
    EXPECT_EQ(h->Height, c.height);
    EXPECT_EQ(h->Orientation, c.orientation);
  }
  // 30 bits of height and a 1:1 ratio claim 100000 x 100000: refused before any decode.
  const std::string bomb =
      codestream(BitWriter().put(0, 1).put(3, 2).put(99999, 30).put(1, 3).put(1, 1));
  // Reading the header succeeds even for this size: the pixel limit is applied by Decode, which
  // gets it through the hint.
  auto h = DecodeHeader(bytes(bomb));
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(h->Width, 100000);
  EXPECT_EQ(h->Height, 100000);
  auto pic = Find(bytes(bomb))->Decode(bytes(bomb), DecodeHint{0, 0, MaxPixels, nullptr});
  ASSERT_FALSE(pic.ok());
  EXPECT_TRUE(Is(pic.error(), ErrTooManyPixels)) << pic.error().message();
  // Only the signature, with no size bits after it. The string is made by hand because
  // codestream() would add zero bytes that could be read as a header.
  EXPECT_FALSE(DecodeHeader(bytes(std::string("\xFF\x0A", 2))).ok());
}

TEST(PictureJxl, DecodesWhatFFmpegEncoded) {
  testing::TempDir dir;
  const std::string path = dir.Path("lossless.jxl");
  // The format is set to rgb24 before the crop because cropping a chroma-subsampled picture would
  // round the odd 37x23 to even sides. Distance 0 asks libjxl for lossless coding.
  ASSERT_TRUE(testing::MakeStill(path, "testsrc2=size=38x24,format=rgb24,crop=37:23:0:0", "rgb24",
                                 {"-c:v", "libjxl", "-distance", "0"})
                  .ok());
  const std::string file = testing::ReadFileOrDie(path);
  auto h = DecodeHeader(bytes(file));
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(h->Width, 37);
  EXPECT_EQ(h->Height, 23);
  // The reference is decoded from the same JPEG XL file, not from the drawn source, so the test
  // compares two decodes of one file.
  auto want = testing::DecodeRGBA(path);
  ASSERT_TRUE(want.ok()) << want.error().message();
  auto pic = Find(bytes(file))->Decode(bytes(file), DecodeHint{});
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  // Equal sizes are asserted first, since the loop indexes both buffers by the length of one.
  ASSERT_EQ(pic->Pixels.size(), want->size());
  int worst = 0;
  for (size_t i = 0; i < want->size(); ++i) {
    // The largest difference is kept, not the average, so one wrong sample is enough to fail. The
    // cast stops a sample above 127 from counting as negative if the elements are signed.
    worst = std::max(worst, std::abs(int(pic->Pixels[i]) - int(static_cast<uint8_t>((*want)[i]))));
  }
  EXPECT_LE(worst, 2);
}

// It has a view box but no width or height, so its size of 200x100 can come only from the view
// box.
const std::string kCircle =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 100\">"
    "<circle cx=\"100\" cy=\"50\" r=\"40\" fill=\"#ff0000\"/></svg>";

TEST(PictureSvg, SizeFromTheRootElement) {
  struct Case {
    std::string name;
    std::string data;
    int width, height;
  };
  // Units convert at 96 pixels to the inch: 72pt is one inch, so 96, and 2in is 192. 50mm is
  // 188.98, expected as 189; the 40:20 view box halves that to 94.5, expected as 95, while
  // rounding the exact 94.49 to nearest would give 94. The prolog case hides a ">" in a comment
  // and a false <svg width='1'> in an entity, both of which must be skipped to reach the real
  // root.
  const std::vector<Case> cases = {
      {"pixels", "<svg width=\"120\" height=\"80px\">", 120, 80},
      {"inches and points", "<svg height='72pt' width='2in'>", 192, 96},
      {"view box alone", kCircle, 200, 100},
      {"width and view box", "<svg width=\"50mm\" viewBox=\"0,0,40,20\">", 189, 95},
      {"percentages fall back to the view box",
       "<svg width='100%' height='100%' viewBox='0 0 30 60'>", 30, 60},
      {"prolog, prefix, byte-order mark",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- a > in a comment -->\n"
       "<!DOCTYPE svg:svg [ <!ENTITY e \"<svg width='1'>\"> ]>\n"
       "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"20\"/>",
       10, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = DecodeHeader(bytes(c.data));
    ASSERT_TRUE(h.ok()) << h.error().message();
    EXPECT_EQ(h->Format, "svg");
    EXPECT_EQ(h->Width, c.width);
    EXPECT_EQ(h->Height, c.height);
  }
  // The root element itself must be svg: one nested in html, one after plain text, another root
  // name and a longer name that merely starts with svg all find no decoder.
  for (const std::string& s :
       {std::string("<html><svg width='1' height='1'/></html>"), std::string("hello <svg>"),
        std::string("<?xml version='1.0'?><note/>"), std::string("<svgfoo width='1'>")}) {
    EXPECT_EQ(Find(bytes(s)), nullptr) << s;
  }
  // An SVG with nothing to size it by is not a picture: its text is shown instead.
  EXPECT_FALSE(DecodeHeader(bytes("<svg xmlns='http://www.w3.org/2000/svg'><g/></svg>")).ok());
  // The entity reference is not a usable width, and without a view box the height alone cannot
  // supply one.
  EXPECT_FALSE(DecodeHeader(bytes("<svg width='&w;' height='10'>")).ok());
}

TEST(PictureSvg, DrawnAtTheSizeItIsShown) {
  auto pic = Find(bytes(kCircle))->Decode(bytes(kCircle), DecodeHint{40, 20});
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  ASSERT_EQ(pic->Width, 40);
  ASSERT_EQ(pic->Height, 20);
  // Four bytes a pixel, row 10, column 20 of a 40-wide picture. At a fifth of its size the circle
  // has its centre there and a radius of 8, so the corner at byte 0 stays clear and its alpha,
  // byte 3, is 0.
  const uint8_t* centre = pic->Pixels.data() + 4 * (10 * 40 + 20);
  EXPECT_EQ(std::vector<uint8_t>(centre, centre + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pic->Pixels[3], 0) << "the corner lies outside the circle";
}

TEST(PictureSvg, HostileDocumentsAreRefusedOrBounded) {
  // A view box of 10^9 pixels: refused from the header.
  const std::string huge = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100000 10000'/>";
  auto h = DecodeHeader(bytes(huge));
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(int64_t{h->Width} * h->Height, 1'000'000'000);
  auto pic = Find(bytes(huge))->Decode(bytes(huge), DecodeHint{0, 0, MaxPixels, nullptr});
  ASSERT_FALSE(pic.ok());
  EXPECT_TRUE(Is(pic.error(), ErrTooManyPixels)) << pic.error().message();

  // Entities nested ten deep, each ten of the one before: expanded, 10^10 copies.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY l0 \"ha\">\n";
  // Each level names the one before ten times, so the document stays under 1 KB while l10 would
  // expand to 2 * 10^10 bytes of text.
  for (int i = 1; i <= 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs +=
      "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"50\" height=\"50\">"
      "<text y=\"20\">&l10;</text></svg>";
  // The size is in the root's own attributes, so the header is read without expanding any entity.
  h = DecodeHeader(bytes(laughs));
  ASSERT_TRUE(h.ok()) << h.error().message();
  const auto start = std::chrono::steady_clock::now();
  pic = Find(bytes(laughs))->Decode(bytes(laughs), DecodeHint{50, 50});
  // Refused by the parser's limits, or stopped by the process's bounds: either way this process
  // gets an answer within the decode's time bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  if (!pic.ok()) {
    EXPECT_TRUE(pic.error().message().starts_with("svg: ")) << pic.error().message();
  }
}

// Both files end in .svg, so the differing results come from their content: without a size the
// picture path gives way to text.
TEST(PictureSvg, PreviewShowsAnSvgAsAPictureAndOneWithoutSizeAsText) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("circle.svg"), kCircle);
  testing::WriteFileOrDie(dir.Path("unsized.svg"), "<svg><g/></svg>\n");
  preview::Request req;
  req.Loc = {localfs::New(), dir.Path("circle.svg")};
  preview::Result r = preview::Build(Context::Background(), req);
  EXPECT_EQ(r.Kind, preview::Kind::Image) << preview::String(r.Kind);
  EXPECT_EQ(r.Meta.ImageFormat, "svg");
  EXPECT_EQ(r.Meta.Width, 200);
  req.Loc = {localfs::New(), dir.Path("unsized.svg")};
  r = preview::Build(Context::Background(), req);
  EXPECT_EQ(r.Kind, preview::Kind::Text) << preview::String(r.Kind);
}

}  // namespace
}  // namespace orva::picture
