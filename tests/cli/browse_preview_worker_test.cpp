// The browser's preview worker hands over the next entry's preloaded result (for its picture to
// be decoded ahead) only for the newest Preload that names one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse/preview_worker.h"
#include "orva/vfs/localfs/localfs.h"
#include "picture/make_picture.h"
#include "support/fake_helper.h"
#include "support/tree.h"

namespace orva::cli::browse {
namespace {

preview::Request requestOf(const std::shared_ptr<vfs::FS>& fs, const std::string& path) {
  preview::Request req;
  req.Loc = {fs, path};
  return req;
}

TEST(BrowsePreviewWorker, TheNextEntrysResultIsHandedOverForTheNewestPreloadOnly) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(20, 10));
  testing::WriteFileOrDie(dir.Path("b.png"), testing::MakePNG(30, 10));
  testing::WriteFileOrDie(dir.Path("c.txt"), "text\n");
  const std::shared_ptr<vfs::FS> fs = localfs::New();
  const auto cache = preview::NewCache(16);
  std::atomic<int> rang{0};
  PreviewWorker worker(cache, std::make_shared<ArchiveLocations>(fs), [&] { ++rang; });

  worker.Preload({requestOf(fs, dir.Path("a.png")), requestOf(fs, dir.Path("c.txt"))}, 5, true);
  ASSERT_TRUE(testing::WaitUntil([&] { return rang > 0; }));
  std::optional<PreviewWorker::Done> next = worker.TakeNext();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->Gen, 5u);
  ASSERT_EQ(next->Result.Kind, preview::Kind::Image);
  EXPECT_EQ(next->Result.Image->Width, 20);
  EXPECT_FALSE(worker.TakeNext().has_value()) << "handed over once";

  // The cursor moved on before the next entry was built: only the newest one is handed over,
  // whenever the older build ends.
  worker.Preload({requestOf(fs, dir.Path("a.png"))}, 8, true);
  worker.Preload({requestOf(fs, dir.Path("b.png"))}, 9, true);
  ASSERT_TRUE(testing::WaitUntil([&] {
    next = worker.TakeNext();
    return next.has_value();
  }));
  EXPECT_EQ(next->Gen, 9u);
  ASSERT_EQ(next->Result.Kind, preview::Kind::Image);
  EXPECT_EQ(next->Result.Image->Width, 30);
}

}  // namespace
}  // namespace orva::cli::browse
