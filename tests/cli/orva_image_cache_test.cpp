// The command's image cache options and when its directory comes into being.
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/image_cache_slot.h"
#include "common/options.h"
#include "orva/base/process.h"
#include "orva/vfs/localfs/localfs.h"
#include "picture/make_picture.h"
#include "support/dir_volume.h"
#include "support/tree.h"

namespace orva::cli {
namespace {

using orva::testing::TempDir;
using orva::testing::TempTree;
using orva::testing::Tree;

// Covers the image cache setting in two stages: parseOptions turns command words into an Options
// value, and ImageCacheSlot turns that value into a directory on disk. The slot tests fill Options
// by hand and question one slot several times, since its answer can depend on earlier calls. The
// last test runs the built command as a child process and judges it by exit status and by what is
// on disk.
TEST(ImageCacheOptions, ParseIntoTheOptions) {
  auto o = parseOptions({"--image-cache", "/tmp/pics", "--max-remote-image-bytes=5000", "a.png"});
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(o->imageCache, "/tmp/pics");
  EXPECT_EQ(o->maxRemoteImageBytes, 5000);
  auto dir = imageCacheDir(*o);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, "/tmp/pics");

  // One has a unit suffix, one has twenty digits and so exceeds any 64-bit integer, and one ends
  // before the option's value.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--max-remote-image-bytes", "20M", "a"},
        std::vector<std::string>{"--max-remote-image-bytes", "99999999999999999999", "a"},
        std::vector<std::string>{"a", "--image-cache"}}) {
    EXPECT_FALSE(parseOptions(bad).ok()) << ::testing::PrintToString(bad);
  }
  EXPECT_NE(usage().find("--max-remote-image-bytes N"), std::string::npos);
}

TEST(ImageCacheOptions, TheDirectoryIsMadeForTheFirstRemoteEntryOnly) {
  TempDir root;
  Options o;
  // Neither level exists yet, so the slot has to create the parent as well.
  o.imageCache = root.Path("deep/images");
  ImageCacheSlot slot(o);
  auto local = slot.For(*localfs::New());
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(*local, nullptr);
  // Must be checked before the SFTP call below, which creates the directory.
  EXPECT_FALSE(std::filesystem::exists(o.imageCache));

  auto sftp = slot.For(*orva::testing::NewSFTPVolume(root.path()));
  ASSERT_TRUE(sftp.ok()) << sftp.error().message();
  ASSERT_NE(*sftp, nullptr);
  EXPECT_EQ((*sftp)->Dir(), o.imageCache);
  EXPECT_TRUE(std::filesystem::is_directory(o.imageCache));
  auto archive = slot.For(*orva::testing::NewArchiveVolume(root.path()));
  ASSERT_TRUE(archive.ok());
  EXPECT_EQ(*archive, *sftp);  // one cache for every remote volume
}

TEST(ImageCacheOptions, ACacheThatCannotBeMadeIsReportedOnce) {
  TempTree root(Tree().File("file", "x"));
  Options o;
  // A regular file stands where the parent directory should be, so creation fails whatever the
  // user's permissions.
  o.imageCache = root.Path("file/images");
  ImageCacheSlot slot(o);
  auto vol = orva::testing::NewSFTPVolume(root.path());
  auto first = slot.For(*vol);
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().message().find("not a directory"), std::string::npos)
      << first.error().message();
  // After the reported failure the same slot answers ok with null, as it does for a local volume.
  auto second = slot.For(*vol);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, nullptr);
}

TEST(ImageCacheOptions, PreviewingALocalPictureLeavesTheDirectoryUnmade) {
  TempTree tree(Tree().File("p.png", orva::testing::MakePNG(4, 3)));
  const std::string dir = tree.Path("cache/images");
  // The one-byte limit is smaller than any PNG, so success also shows that it does not apply to
  // local files.
  auto child = Child::Spawn({ORVA_CLI_PATH, "--json", "--image-cache", dir,
                             "--max-remote-image-bytes", "1", tree.Path("p.png")},
                            {});
  ASSERT_TRUE(child.ok()) << child.error().message();
  const int status = child->Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Checks the parent, so a partly made path fails too.
  EXPECT_FALSE(std::filesystem::exists(tree.Path("cache")));
}

}  // namespace
}  // namespace orva::cli
