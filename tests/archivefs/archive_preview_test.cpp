// Previews of entries inside archives: text, listings, pictures copied once into the image
// cache, and entries far larger than what a preview reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archivefs/archive_fixture.h"
#include "orva/archivefs/archivefs.h"
#include "orva/preview/image_cache.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "support/dir_volume.h"

namespace orva::archivefs {
namespace {

using orva::testing::AllPackers;
using orva::testing::OpCounter;
using orva::testing::PythonOrDie;
using orva::testing::ReadFileOrDie;
using orva::testing::RunOrDie;
using orva::testing::SamplePNG;
using orva::testing::SampleTree;
using orva::testing::TempDir;
using orva::testing::TempTree;

const Context bg = Context::Background();

// Packs the sample tree into a zip, opens it as a volume and previews its entries through a
// counter, so that tests can tell how often an entry was opened.
class ArchivePreview : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first packer is the one for sample.zip. The archive goes into out_, apart from the tree
    // being packed.
    RunOrDie(AllPackers()[0].argv(out_.Path("sample.zip"), src_.path()));
    auto fs = Open(bg, localfs::New(), out_.Path("sample.zip"));
    ASSERT_TRUE(fs.ok()) << fs.error().message();
    // The counter sits around the archive volume, so the paths it counts are those of entries,
    // such as /pics/sunset.png, and not that of the zip.
    fs_ = counts_.Wrap(*fs);
    auto images = preview::NewImageCache(out_.Path("images"), 0);
    ASSERT_TRUE(images.ok());
    images_ = *images;
  }
  // With maxRemote left at 0 the sample picture is still copied, so 0 does not mean a limit of
  // zero bytes.
  preview::Result build(const std::string& path, int64_t maxRemote = 0) {
    preview::Request req;
    req.Loc = {fs_, path};
    req.Images = images_;
    req.MaxRemoteImageBytes = maxRemote;
    return preview::Build(bg, req);
  }

  // Members are destroyed in reverse order: the cache and the volume are let go before the counter
  // and the directories they were built on.
  TempTree src_{SampleTree()};
  TempDir out_;
  OpCounter counts_;
  std::shared_ptr<vfs::FS> fs_;
  std::shared_ptr<preview::ImageCache> images_;
};

TEST_F(ArchivePreview, TextAndListings) {
  preview::Result text = build("/docs/readme.txt");
  ASSERT_EQ(text.Kind, preview::Kind::Text) << text.Err.message();
  // The entry ends in a line feed, which must not produce a second, empty line.
  ASSERT_EQ(text.Plain.size(), 1u);
  EXPECT_EQ(text.Plain[0], "hello from inside the archive");

  preview::Result top = build("/");
  ASSERT_EQ(top.Kind, preview::Kind::Directory) << top.Err.message();
  ASSERT_EQ(top.Dir.size(), 3u);
  // Directories first, and the link to one counts as one.
  EXPECT_EQ(top.Dir[0].Name, "dirlink");
  EXPECT_EQ(top.Dir[1].Name, "docs");
  EXPECT_EQ(top.Dir[2].Name, "pics");

  // The preview follows the link for its content, while the metadata still describes the link
  // itself.
  preview::Result link = build("/docs/readme-link");
  EXPECT_EQ(link.Kind, preview::Kind::Text);
  EXPECT_EQ(link.Meta.LinkTarget, "readme.txt");
}

TEST_F(ArchivePreview, APictureIsCopiedOnceThroughTheCache) {
  preview::Result first = build("/pics/sunset.png");
  ASSERT_EQ(first.Kind, preview::Kind::Image) << first.Err.message();
  ASSERT_NE(first.Image, nullptr);
  EXPECT_EQ(first.Image->Width, 40);
  EXPECT_EQ(first.Image->Height, 30);
  ASSERT_FALSE(first.Image->Local.empty()) << first.Err.message();
  // rfind with position 0 can match only at the start, so this checks that the copy lies under the
  // cache directory.
  EXPECT_EQ(first.Image->Local.rfind(images_->Dir(), 0), 0u);
  EXPECT_EQ(ReadFileOrDie(first.Image->Local), SamplePNG());
  EXPECT_EQ(counts_.Count(vfstest::OpOpen, "/pics/sunset.png"), 2);  // the head, then the copy

  preview::Result second = build("/pics/sunset.png");
  ASSERT_NE(second.Image, nullptr);
  // The same local path, together with a single further open below, shows that the cached copy was
  // reused: a second copy would bring the count to 4.
  EXPECT_EQ(second.Image->Local, first.Image->Local);
  EXPECT_EQ(counts_.Count(vfstest::OpOpen, "/pics/sunset.png"), 3);  // the head only
}

// The limit of 100 bytes is below the size of the sample PNG. The preview still knows it is a
// picture, but reports it as too large, and the cache directory stays empty.
TEST_F(ArchivePreview, APictureAboveTheLimitIsNotCopied) {
  preview::Result r = build("/pics/sunset.png", 100);
  ASSERT_EQ(r.Kind, preview::Kind::Image) << r.Err.message();
  ASSERT_NE(r.Image, nullptr);
  EXPECT_TRUE(r.Image->TooLarge);
  EXPECT_TRUE(r.Image->Local.empty());
  EXPECT_TRUE(std::filesystem::is_empty(images_->Dir()));
}

TEST(ArchivePreviewLimits, AHighlyCompressedEntryIsReadOnlyAsFarAsItsHead) {
  TempDir dir;
  const std::string zip = dir.Path("bomb.zip");
  // 64 MiB of text that deflate packs into a few hundred KiB.
  PythonOrDie(R"(
import sys, zipfile
line = b"the same line again and again\n"
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    with z.open("huge.txt", "w", force_zip64=True) as w:
        chunk = line * (1 << 15)
        for _ in range((64 << 20) // len(chunk)):
            w.write(chunk)
)",
              {zip});
  OpCounter counts;
  // Here the counter wraps the local volume underneath, so it counts reads of the zip file itself
  // rather than of its entries.
  auto fs = Open(bg, counts.Wrap(localfs::New()), zip);
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  // Opening the archive already reads from the zip. That count is taken off below, so that only
  // the reads made by the preview are measured.
  const int indexReads = counts.Count(vfstest::OpReadAt);
  preview::Request req;
  req.Loc = {*fs, "/huge.txt"};
  preview::Result r = preview::Build(bg, req);
  ASSERT_EQ(r.Kind, preview::Kind::Text) << r.Err.message();
  EXPECT_TRUE(r.Truncated);
  EXPECT_EQ(r.Plain[0], "the same line again and again");
  // The whole entry would take thousands of reads of the archive file; its head takes a few.
  EXPECT_LT(counts.Count(vfstest::OpReadAt) - indexReads, 20);
}

}  // namespace
}  // namespace orva::archivefs
