// Entries that change while they are previewed, and pictures whose header lies beyond the head.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "orva/vfs/vfstest/faultfs.h"
#include "picture/make_picture.h"
#include "support/encode_picture.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

using orva::testing::TempTree;
using orva::testing::Tree;

TEST(HostileEntry, AFileReplacedByANamedPipeBeforeItIsOpenedIsNotWaitedOn) {
  TempTree tree(Tree().File("swapped.txt", "plain text\n"));
  const std::string path = tree.Path("swapped.txt");
  // The swap happens exactly between the look at the record and the open.
  auto fs = std::make_shared<vfstest::FaultFS>(
      localfs::New(), [&](vfstest::Op op, const std::string& p) -> Error {
        if (op == vfstest::OpOpen && p == path) {
          if (::unlink(path.c_str()) != 0 || ::mkfifo(path.c_str(), 0644) != 0) {
            return Error::FromErrno(errno, "swap");
          }
        }
        return {};
      });
  Request req;
  req.Loc = {fs, path};
  auto built = std::async(std::launch::async, [&] { return Build(Context::Background(), req); });
  if (built.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the stuck open go, so that the test can end.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    built.wait();
    FAIL() << "the preview waited for a writer on the pipe";
  }
  const Result r = built.get();
  EXPECT_EQ(r.Kind, Kind::Error);
  EXPECT_NE(r.Err.message().find("not a regular file"), std::string::npos) << r.Err.message();
}

// A real JPEG with `segments` application segments of `each` bytes between its start and its
// frame header, as phone photos carry Exif, XMP and ICC data.
std::string jpegAfterSegments(int segments, size_t each) {
  auto jpeg = testing::EncodeJPEG(48, 32, testing::PhotoLikeRGB(48, 32), TJPF_RGB, 90);
  std::string meta;
  for (int i = 0; i < segments; ++i) {
    meta += "\xFF\xE1";
    testing::putBE16(meta, static_cast<uint32_t>(each + 2));
    // Text-like contents, as XMP is: the head alone would pass for text.
    for (size_t k = 0; k < each; ++k) meta.push_back(static_cast<char>('a' + k % 26));
  }
  jpeg.insert(2, meta);
  return jpeg;
}

TEST(HostileEntry, AJpegWhoseFrameHeaderLiesBeyondTheHeadIsAPicture) {
  const struct {
    const char* name;
    int segments;
    size_t each;
  } cases[] = {
      {"one full segment", 1, 65533},
      {"two MiB of segments", 33, 65533},
      {"many small segments", 3000, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.Path("photo.jpg");
    testing::WriteFileOrDie(path, jpegAfterSegments(c.segments, c.each));
    Request req;
    req.Loc = {localfs::New(), path};
    const Result r = Build(Context::Background(), req);
    ASSERT_EQ(r.Kind, Kind::Image) << r.Err.message();
    EXPECT_EQ(r.Meta.ImageFormat, "jpeg");
    EXPECT_EQ(r.Meta.Width, 48);
    EXPECT_EQ(r.Meta.Height, 32);
  }
}

TEST(HostileEntry, AHeadThatOnlyBeginsLikeAJpegIsNotAPicture) {
  // The signature, then text: the walk ends at the first byte that is not a marker.
  std::string fake = "\xFF\xD8\xFF\xE1";
  testing::putBE16(fake, 10);
  fake += std::string(100000, 'x');
  TempTree tree(Tree().File("fake.jpg", fake));
  Request req;
  req.Loc = {localfs::New(), tree.Path("fake.jpg")};
  const Result r = Build(Context::Background(), req);
  EXPECT_NE(r.Kind, Kind::Image);
  EXPECT_NE(r.Kind, Kind::Error) << r.Err.message();
}

}  // namespace
}  // namespace orva::preview
