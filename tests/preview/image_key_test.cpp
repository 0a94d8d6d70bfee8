#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview/image_cache_internal.h"

namespace orva::preview::detail {
namespace {

TEST(CacheKeyTest, IsTheHeadOfTheSha256OfTheFieldsJoinedByZeroBytes) {
  struct Case {
    std::string vol, path;
    int64_t size;
    Time mt;
    std::string want;  // printf 'VOL\0PATH\0SIZE\0NANOS' | sha256sum | cut -c1-32
  };
  const std::vector<Case> cases = {
      {"sftp://h", "/pics/Photo.JPG", 1234, TimeFromTimespec(1'600'000'000, 123'456'789),
       "3ddfe756019524f18251c8ce7d78fefe"},
      {"v", "/p", 0, TimeFromTimespec(-2, 500'000'000),  // before 1970: a negative count
       "8604f650c4716a748cd0eae101cbe2f0"},
      {"", "", 0, Time{}, "92af716cfde77d0f2e3c666941b1933c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(cacheKey(c.vol, c.path, c.size, c.mt), c.want);
  }
}

TEST(CacheKeyTest, EachFieldChangesTheKey) {
  const Time t = TimeFromTimespec(1'700'000'000, 0);
  const std::string base = cacheKey("vol", "/a.png", 10, t);
  EXPECT_NE(cacheKey("vol2", "/a.png", 10, t), base);
  EXPECT_NE(cacheKey("vol", "/b.png", 10, t), base);
  EXPECT_NE(cacheKey("vol", "/a.png", 11, t), base);
  EXPECT_NE(cacheKey("vol", "/a.png", 10, t + std::chrono::nanoseconds(1)), base);
  // The zero bytes keep the fields apart: moving text from one field to the next is another key.
  EXPECT_NE(cacheKey("vol/", "a.png", 10, t), cacheKey("vol", "/a.png", 10, t));
}

TEST(CopyNameTest, KeyAndTheLowerCasedExtensionOfTheLastElement) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string path, want;
  };
  const std::vector<Case> cases = {
      {"/pics/Photo.JPG", key + ".jpg"},
      {"/pics/a.tar.GZ", key + ".gz"},
      {"/pics.d/noext", key},  // a dot in a directory's name is no extension
      {"/x/.hidden", key + ".hidden"},
      {"plain", key},
      {"/x/trailing.", key + "."},
      // Nothing of the remote path can lead out of the cache directory.
      {"/x/evil.png/../../../etc/passwd", key},
      {"/x/a.png/..", key + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string name = copyName(key, c.path);
    EXPECT_EQ(name, c.want);
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
}

TEST(KeyOfNameTest, DropsTheExtensionAsItStands) {
  EXPECT_EQ(keyOfName("abc.JPG"), "abc");
  EXPECT_EQ(keyOfName("abc.tar.gz"), "abc.tar");
  EXPECT_EQ(keyOfName("abc"), "abc");
  EXPECT_EQ(keyOfName("abc."), "abc");
}

}  // namespace
}  // namespace orva::preview::detail
