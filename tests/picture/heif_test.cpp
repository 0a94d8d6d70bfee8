// HEIC and AVIF: sized and turned from their boxes alone, decoded by libheif in a bounded
// process. Pictures are made at test time by heif-enc (libheif's own encoder, x265 and aom
// inside) from a PNG that ffmpeg draws; headers whose fields must take chosen values are put
// together box by box.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/process.h"
#include "orva/picture/registry.h"
#include "orva/picture/resample.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "picture/make_picture.h"
#include "support/make_media.h"
#include "support/tree.h"

namespace orva::picture {
namespace {

std::span<const std::byte> bytes(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

std::string box(const std::string& type, const std::string& payload) {
  std::string s;
  testing::putBE32(s, static_cast<uint32_t>(8 + payload.size()));
  return s + type + payload;
}
std::string fullBox(const std::string& type, uint32_t versionFlags, const std::string& payload) {
  std::string vf;
  testing::putBE32(vf, versionFlags);
  return box(type, vf + payload);
}

struct Prop {
  std::string type;
  std::string payload;
};

// A HEIF file of boxes only: "ftyp" with `brand`, then a meta box whose primary item 1 has the
// properties given, in order; a second item 2 has a property of its own first, so that the walk
// must follow the associations. `mdatFirst`: a large media box comes before the meta box.
std::string heifHeader(const std::string& brand, const std::vector<Prop>& props,
                       size_t mdatFirst = 0) {
  std::string ftyp = box("ftyp", brand + std::string(4, '\0') + "mif1" + brand);
  std::string ispeOther;
  testing::putBE32(ispeOther, 0);
  testing::putBE32(ispeOther, 11);
  testing::putBE32(ispeOther, 22);
  std::string ipco = box("ispe", ispeOther);
  for (const Prop& p : props) ipco += box(p.type, p.payload);
  std::string ipma;
  testing::putBE32(ipma, 2);  // entries
  testing::putBE16(ipma, 2);
  ipma += '\x01';
  ipma += '\x81';  // essential, property 1
  testing::putBE16(ipma, 1);
  ipma += static_cast<char>(props.size());
  for (size_t i = 0; i < props.size(); ++i) ipma += static_cast<char>(i + 2);
  std::string pitm;
  testing::putBE16(pitm, 1);
  std::string meta = fullBox("meta", 0,
                             box("hdlr", std::string(24, '\0')) + fullBox("pitm", 0, pitm) +
                                 box("iprp", box("ipco", ipco) + fullBox("ipma", 0, ipma)));
  std::string mdat = mdatFirst > 0 ? box("mdat", std::string(mdatFirst, '\0')) : "";
  return ftyp + mdat + meta;
}

Prop ispe(uint32_t w, uint32_t h) {
  std::string p(4, '\0');
  testing::putBE32(p, w);
  testing::putBE32(p, h);
  return {"ispe", p};
}
Prop irot(int quarters) { return {"irot", std::string(1, static_cast<char>(quarters))}; }
Prop imir(int axis) { return {"imir", std::string(1, static_cast<char>(axis))}; }

TEST(PictureHeif, SizeAndOrientationFromThePrimaryItemsProperties) {
  struct Case {
    std::string name;
    std::string data;
    std::string format;
    int orientation;
  };
  const std::vector<Case> cases = {
      {"heic upright", heifHeader("heic", {ispe(4032, 3024)}), "heic", 1},
      {"avif", heifHeader("avif", {ispe(4032, 3024)}), "avif", 1},
      {"a quarter anti-clockwise", heifHeader("heic", {ispe(4032, 3024), irot(1)}), "heic", 8},
      {"half a turn", heifHeader("heic", {irot(2), ispe(4032, 3024)}), "heic", 3},
      {"three quarters", heifHeader("heic", {ispe(4032, 3024), irot(3)}), "heic", 6},
      {"mirrored left to right", heifHeader("heic", {ispe(4032, 3024), imir(0)}), "heic", 2},
      {"mirrored top to bottom", heifHeader("heic", {ispe(4032, 3024), imir(1)}), "heic", 4},
      {"turned, then mirrored", heifHeader("heic", {ispe(4032, 3024), irot(1), imir(0)}), "heic",
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = DecodeHeader(bytes(c.data));
    ASSERT_TRUE(h.ok()) << h.error().message();
    EXPECT_EQ(h->Format, c.format);
    EXPECT_EQ(h->Width, 4032);
    EXPECT_EQ(h->Height, 3024);
    EXPECT_EQ(h->Orientation, c.orientation);
  }
}

TEST(PictureHeif, AMetaBoxAfterTheMediaIsFoundThroughTheFile) {
  testing::TempDir dir;
  const std::string path = dir.Path("late-meta.heic");
  testing::WriteFileOrDie(path, heifHeader("heic", {ispe(300, 200), irot(3)}, 200000));
  preview::Request req;
  req.Loc = {localfs::New(), path};
  const preview::Result r = preview::Build(Context::Background(), req);
  ASSERT_EQ(r.Kind, preview::Kind::Image) << preview::String(r.Kind);
  EXPECT_EQ(r.Meta.ImageFormat, "heic");
  EXPECT_EQ(r.Meta.Width, 200);  // as it stands
  EXPECT_EQ(r.Meta.Height, 300);
}

TEST(PictureHeif, AClaimBeyondThePixelLimitIsRefusedFromTheHeader) {
  const std::string bomb = heifHeader("avif", {ispe(100000, 100000)});
  auto h = DecodeHeader(bytes(bomb));
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(h->Width, 100000);
  const Decoder* d = Find(bytes(bomb));
  ASSERT_NE(d, nullptr);
  auto pic = d->Decode(bytes(bomb), DecodeHint{0, 0, MaxPixels, nullptr});
  ASSERT_FALSE(pic.ok());
  EXPECT_TRUE(Is(pic.error(), ErrTooManyPixels)) << pic.error().message();
  EXPECT_EQ(pic.error().message(), "avif: a 100000x100000 picture is beyond the limit");

  // Damaged: no size, no primary item, a truncated meta box.
  const std::string noSize = heifHeader("heic", {irot(1)});
  std::string cut = heifHeader("heic", {ispe(10, 10)});
  cut.resize(cut.size() - 9);
  for (const std::string& s : {noSize, cut}) {
    EXPECT_NE(Find(bytes(s)), nullptr);
    EXPECT_FALSE(DecodeHeader(bytes(s)).ok());
  }
}

TEST(PictureHeif, DecodesWhatHeifEncMade) {
  testing::TempDir dir;
  const std::string png = dir.Path("source.png");
  ASSERT_TRUE(testing::MakeStill(png, "testsrc2=size=64x48", "rgb24").ok());
  auto want = testing::DecodeRGBA(png);
  ASSERT_TRUE(want.ok()) << want.error().message();
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string format;
  };
  const std::vector<Case> cases = {
      {"photo.heic", {}, "heic"},
      {"photo.avif", {"-A"}, "avif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> argv = {"heif-enc", "-q", "90"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"-o", dir.Path(c.file), png});
    CancelScope scope(Context::Background(),
                      std::chrono::steady_clock::now() + std::chrono::seconds(60));
    auto run = RunProgram(scope.context(), argv);
    ASSERT_TRUE(run.ok()) << run.error().message();
    ASSERT_TRUE(run->Err().ok()) << "heif-enc: " << run->Err().message();
    const std::string file = testing::ReadFileOrDie(dir.Path(c.file));
    auto h = DecodeHeader(bytes(file));
    ASSERT_TRUE(h.ok()) << h.error().message();
    EXPECT_EQ(h->Format, c.format);
    EXPECT_EQ(h->Width, 64);
    EXPECT_EQ(h->Height, 48);
    auto pic = Find(bytes(file))->Decode(bytes(file), DecodeHint{});
    ASSERT_TRUE(pic.ok()) << pic.error().message();
    ASSERT_EQ(pic->Width, 64);
    ASSERT_EQ(pic->Height, 48);
    // Lossy: close on average, not sample for sample.
    int64_t total = 0;
    for (size_t i = 0; i < want->size(); ++i) {
      total += std::abs(int(pic->Pixels[i]) - int(static_cast<uint8_t>((*want)[i])));
    }
    EXPECT_LT(total / static_cast<int64_t>(want->size()), 8);
    // Shown smaller, the picture is fitted from the decoder's rows: the same pixels as fitting
    // the whole decode afterwards.
    auto fitted = Find(bytes(file))->Decode(bytes(file), DecodeHint{24, 18, MaxPixels, nullptr});
    ASSERT_TRUE(fitted.ok()) << fitted.error().message();
    const Picture wholeFitted = Resample(*pic, 24, 18);
    EXPECT_EQ(fitted->Width, 24);
    EXPECT_EQ(fitted->Height, 18);
    EXPECT_EQ(fitted->Pixels, wholeFitted.Pixels);
  }
}

}  // namespace
}  // namespace orva::picture
