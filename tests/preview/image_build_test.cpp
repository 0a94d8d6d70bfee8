/*
 * Checks how Build fills in the image part of a preview: which local file a picture is drawn from,
 * when a remote one is copied into the image cache, and what is reported when the copy is refused
 * or fails. The fixture writes real files to a temporary directory and shows them through
 * remote-like volumes or the local file system, with a counter around the volume where opens
 * matter. On a remote volume the first open reads the head, which gives format and size, and a
 * second one makes the copy, so tests count opens or act on the second. A separate test covers the
 * size of turned photos.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orva/preview/image_cache.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "picture/make_picture.h"
#include "support/dir_volume.h"
#include "support/encode_picture.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

using orva::testing::DirVolume;
using orva::testing::MakePNG;
using orva::testing::NewArchiveVolume;
using orva::testing::NewSFTPVolume;
using orva::testing::OpCounter;
using orva::testing::ReadFileOrDie;
using orva::testing::TempDir;
using orva::testing::TempTree;
using orva::testing::Tree;

// The quarter second is deliberate: the tests compare ModTime exactly, so a time cut to whole
// seconds would fail.
const Time kMtime = TimeFromTimespec(1'650'000'000, 250'000'000);

// The directory test comes first because is_empty throws on a path that does not exist. A true
// result therefore also shows that the directory was made.
bool emptyDir(const std::string& dir) {
  return std::filesystem::is_directory(dir) && std::filesystem::is_empty(dir);
}

// A 40 x 30 PNG, the same followed by 50,000 zero bytes, on a volume over a local directory,
// every operation counted; and an image cache in a directory of its own.
class ImageBuildTest : public ::testing::Test {
 protected:
  ImageBuildTest()
      : remote(Tree()
                   .File("pics/small.png", png, {0644, kMtime})
                   .File("pics/large.png", png + std::string(50'000, '\0'), {0644, kMtime})
                   .Symlink("pics/link.png", "small.png")) {}

  // Each call makes a new cache object on the same cacheDir, so copies made earlier in a test are
  // still on disk for the next one.
  std::shared_ptr<ImageCache> cache(int64_t max = 0) {
    auto c = NewImageCache(cacheDir, max);
    EXPECT_TRUE(c.ok()) << c.error().message();
    return *c;
  }
  // The default limit lies between the two pictures: large.png is past it by its 50,000 added
  // bytes alone, while small.png has to stay within it for the copying tests to hold.
  Result build(std::shared_ptr<vfs::FS> fs, const std::string& p, std::shared_ptr<ImageCache> c,
               int64_t maxRemote = 10'000) {
    Request req;
    req.Loc = {std::move(fs), p};
    req.Images = std::move(c);
    req.MaxRemoteImageBytes = maxRemote;
    return Build(Context::Background(), req);
  }

  // Members are initialised in the order they are declared, whatever the constructor lists. png
  // must stay above remote, whose tree is built from it, and cacheRoot above cacheDir.
  const std::string png = MakePNG(40, 30);
  TempTree remote;
  TempDir cacheRoot;
  const std::string cacheDir = cacheRoot.Path("images");
  OpCounter counts;
};

TEST_F(ImageBuildTest, ARemotePictureIsCopiedOnceAndDrawnFromTheCopy) {
  struct Case {
    std::string name;
    std::shared_ptr<DirVolume> vol;
    vfs::Kind kind;
  };
  const std::vector<Case> cases = {
      {"sftp", NewSFTPVolume(remote.path()), vfs::KindSFTP},
      {"archive", NewArchiveVolume(remote.path()), vfs::KindArchive},
  };
  auto images = cache();
  std::vector<std::string> locals;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fs = counts.Wrap(c.vol);
    ASSERT_EQ(fs->Kind(), c.kind);
    // The counter is shared by both volumes, so each round measures from its own starting count.
    const int opens = counts.Count(vfstest::OpOpen);
    Result r = build(fs, "/pics/small.png", images);
    EXPECT_EQ(r.Kind, Kind::Image);
    EXPECT_FALSE(r.Err) << r.Err.message();
    EXPECT_EQ(r.Meta.ImageFormat, "png");
    EXPECT_EQ(r.Meta.Width, 40);
    EXPECT_EQ(r.Meta.Height, 30);
    ASSERT_TRUE(r.Image);
    const ImageRef& ref = *r.Image;
    // The reference must hold the wrapped file system that was passed in, not the volume inside
    // it.
    EXPECT_EQ(ref.Loc.FS, fs);
    EXPECT_EQ(ref.Loc.Path, "/pics/small.png");
    EXPECT_EQ(ref.Size, static_cast<int64_t>(png.size()));
    EXPECT_EQ(ref.ModTime, kMtime);
    EXPECT_EQ(ref.Format, "png");
    EXPECT_EQ(ref.Width, 40);
    EXPECT_EQ(ref.Height, 30);
    EXPECT_FALSE(ref.TooLarge);
    ASSERT_FALSE(ref.Local.empty());
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(ref.Local.rfind(cacheDir + "/", 0), 0u) << ref.Local;
    EXPECT_TRUE(ref.Local.ends_with(".png")) << ref.Local;
    EXPECT_EQ(ReadFileOrDie(ref.Local), png);
    EXPECT_EQ(counts.Count(vfstest::OpOpen) - opens, 2);  // the head, then the copy

    Result again = build(fs, "/pics/small.png", images);
    ASSERT_TRUE(again.Image);
    EXPECT_EQ(again.Image->Local, ref.Local);
    EXPECT_EQ(counts.Count(vfstest::OpOpen) - opens, 3);  // only the head this time
    locals.push_back(ref.Local);
  }
  // Two volumes are two pictures, even over the same files.
  EXPECT_NE(locals[0], locals[1]);
  // Four builds leave two entries, as the repeated build of each volume reuses its copy.
  EXPECT_EQ(images->Len(), 2u);
}

TEST_F(ImageBuildTest, ATooLargeRemotePictureIsFlaggedAndNeverCopied) {
  auto fs = counts.Wrap(NewSFTPVolume(remote.path()));
  auto images = cache();
  Result r = build(fs, "/pics/large.png", images);
  EXPECT_EQ(r.Kind, Kind::Image);
  EXPECT_FALSE(r.Err) << r.Err.message();
  EXPECT_EQ(r.Meta.Width, 40);
  EXPECT_EQ(r.Meta.Height, 30);
  ASSERT_TRUE(r.Image);
  EXPECT_TRUE(r.Image->TooLarge);
  EXPECT_TRUE(r.Image->Local.empty());
  EXPECT_EQ(r.Image->Format, "png");
  // The full size is reported although only the head was read, so it cannot be a count of the
  // bytes read.
  EXPECT_EQ(r.Image->Size, static_cast<int64_t>(png.size() + 50'000));
  EXPECT_TRUE(emptyDir(cacheDir));
  EXPECT_EQ(counts.Count(vfstest::OpOpen), 1);  // the head only
}

TEST_F(ImageBuildTest, TheSizeLimitIsInclusive) {
  auto fs = NewSFTPVolume(remote.path());
  const auto size = static_cast<int64_t>(png.size());
  struct Case {
    int64_t limit;
    bool copied;
  };
  // The order makes the middle case stricter: the first has already left a copy in cacheDir, and a
  // limit one byte too small must still give TooLarge and no local file.
  for (const Case& c : {Case{size, true}, Case{size - 1, false}, Case{size + 1, true}}) {
    SCOPED_TRACE(c.limit);
    Result r = build(fs, "/pics/small.png", cache(), c.limit);
    ASSERT_TRUE(r.Image);
    EXPECT_FALSE(r.Err);
    EXPECT_EQ(r.Image->TooLarge, !c.copied);
    EXPECT_EQ(r.Image->Local.empty(), !c.copied);
  }
}

TEST_F(ImageBuildTest, WithoutACacheARemotePictureHasNoLocalFileAndNoError) {
  Result r = build(NewArchiveVolume(remote.path()), "/pics/small.png", nullptr);
  EXPECT_EQ(r.Kind, Kind::Image);
  EXPECT_FALSE(r.Err);
  ASSERT_TRUE(r.Image);
  EXPECT_TRUE(r.Image->Local.empty());
  EXPECT_FALSE(r.Image->TooLarge);
  EXPECT_EQ(r.Meta.Width, 40);
  // cacheDir is only a name until a cache is made on it, so a build without a cache must not
  // create it.
  EXPECT_FALSE(std::filesystem::exists(cacheDir));
}

TEST_F(ImageBuildTest, ALocalPictureIsDrawnFromItsOwnPathAsGiven) {
  auto fs = counts.Wrap(localfs::New());
  auto images = cache();
  // A large one too: the limit is for remote volumes only.
  for (const char* rel : {"pics/small.png", "pics/link.png", "pics/large.png"}) {
    SCOPED_TRACE(rel);
    Result r = build(fs, remote.Path(rel), images);
    EXPECT_EQ(r.Kind, Kind::Image);
    EXPECT_FALSE(r.Err);
    ASSERT_TRUE(r.Image);
    // The link's own path is expected here, not the path of the file it points to.
    EXPECT_EQ(r.Image->Local, remote.Path(rel));
    EXPECT_FALSE(r.Image->TooLarge);
    EXPECT_EQ(r.Image->ModTime, kMtime);  // a link's: its target's
  }
  // The link itself would measure 9 bytes, the length of the text "small.png"; the size wanted is
  // its target's.
  EXPECT_EQ(build(fs, remote.Path("pics/link.png"), images).Image->Size,
            static_cast<int64_t>(png.size()));
  EXPECT_TRUE(emptyDir(cacheDir));
  EXPECT_EQ(images->Len(), 0u);
}

TEST_F(ImageBuildTest, AFailedCopyKeepsTheKindAndReportsTheCause) {
  const Error injected = Error::New("channel closed");
  int opens = 0;
  auto fs = counts.Wrap(NewSFTPVolume(remote.path()), [&](vfstest::Op op, const std::string&) {
    // The && stops early for other operations, so opens counts opens alone. The first, for the
    // head, passes and the second, for the copy, fails.
    return op == vfstest::OpOpen && ++opens == 2 ? injected : Error{};
  });
  Result r = build(fs, "/pics/small.png", cache());
  EXPECT_EQ(r.Kind, Kind::Image);
  EXPECT_EQ(r.Err, injected);
  EXPECT_EQ(r.Meta.ImageFormat, "png");
  EXPECT_EQ(r.Meta.Width, 40);
  ASSERT_TRUE(r.Image);
  EXPECT_TRUE(r.Image->Local.empty());
  EXPECT_FALSE(r.Image->TooLarge);
  EXPECT_EQ(r.Image->Height, 30);
  EXPECT_TRUE(emptyDir(cacheDir));
}

TEST_F(ImageBuildTest, AFileChangedBetweenTheHeadAndTheCopyIsNotKept) {
  const auto size = static_cast<int64_t>(png.size());
  struct Case {
    std::string name;
    int64_t newSize;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"grows", size + 100,
       "/pics/small.png changed while downloading (" + std::to_string(size + 1) + " of " +
           std::to_string(size) + " bytes)"},
      {"shrinks", size - 10,
       "/pics/small.png changed while downloading (" + std::to_string(size - 10) + " of " +
           std::to_string(size) + " bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back what the previous case truncated. Otherwise "shrinks" would start with a head that
    // gives size + 100, and the expected message would not match.
    testing::WriteFileOrDie(remote.Path("pics/small.png"), png);
    int opens = 0;
    const std::string local = remote.Path("pics/small.png");
    auto fs = counts.Wrap(NewSFTPVolume(remote.path()), [&](vfstest::Op op, const std::string&) {
      // After the head was read, before the copy opens the file, someone rewrites it.
      if (op == vfstest::OpOpen && ++opens == 2) {
        // Growing a file this way appends zero bytes and leaves the picture's start intact. EXPECT
        // is needed here, since ASSERT returns no value and this function must return an Error.
        EXPECT_EQ(::truncate(local.c_str(), c.newSize), 0);
      }
      return Error{};
    });
    auto images = cache();
    Result r = build(fs, "/pics/small.png", images);
    EXPECT_EQ(r.Kind, Kind::Image);
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err.message(), c.want);
    ASSERT_TRUE(r.Image);
    EXPECT_TRUE(r.Image->Local.empty());
    EXPECT_TRUE(emptyDir(cacheDir));
    EXPECT_EQ(images->Total(), 0);
  }
}

// A photo taken with the camera turned stores its pixels as the sensor gave them and records the
// turn in Exif: its size is reported as it stands, as it is drawn, in the metadata and the
// reference alike, also when the frame header lies beyond the head.
TEST(ImageBuildOrientation, TheSizeIsGivenAsThePictureStands) {
  struct Case {
    std::string name;
    int orientation;  // 0: no Exif segment
    bool bigEndian;
    int64_t maxBytes;  // 0: the default head
    int width, height;
  };
  // Orientations 1 to 4 keep 64 x 32, while 5 to 8 exchange the sides and give 32 x 64. The last
  // case cuts the head to 16 bytes, so the size has to be found further on in the file.
  const Case cases[] = {
      {"no exif", 0, false, 0, 64, 32},
      {"as stored", 1, false, 0, 64, 32},
      {"half turn", 3, false, 0, 64, 32},
      {"mirrored top to bottom", 4, false, 0, 64, 32},
      {"transposed", 5, false, 0, 32, 64},
      {"quarter right", 6, false, 0, 32, 64},
      {"quarter right, big-endian", 6, true, 0, 32, 64},
      {"transversed", 7, false, 0, 32, 64},
      {"quarter left", 8, false, 0, 32, 64},
      {"quarter right, frame header beyond the head", 6, false, 16, 32, 64},
  };
  TempDir dir;
  // The sides differ so that an exchange shows; a square picture would pass either way.
  const std::string stored = orva::testing::EncodeHalvesJPEG(64, 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Orientation 6 occurs three times, and the other parts keep the names apart: photo60.jpg,
    // photo6b0.jpg and photo616.jpg.
    const std::string path =
        dir.Path("photo" + std::to_string(c.orientation) + (c.bigEndian ? "b" : "") +
                 std::to_string(c.maxBytes) + ".jpg");
    orva::testing::WriteFileOrDie(
        path, c.orientation == 0
                  ? stored
                  : orva::testing::WithExifOrientation(stored, c.orientation, c.bigEndian));
    Request req;
    req.Loc = {localfs::New(), path};
    req.MaxBytes = c.maxBytes;
    const Result r = Build(Context::Background(), req);
    ASSERT_EQ(r.Kind, Kind::Image) << String(r.Kind) << ": " << r.Err.message();
    EXPECT_EQ(r.Meta.ImageFormat, "jpeg");
    EXPECT_EQ(r.Meta.Width, c.width);
    EXPECT_EQ(r.Meta.Height, c.height);
    ASSERT_TRUE(r.Image);
    EXPECT_EQ(r.Image->Width, c.width);
    EXPECT_EQ(r.Image->Height, c.height);
  }
}

}  // namespace
}  // namespace orva::preview
