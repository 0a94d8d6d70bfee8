/*
 * Pins the textual results of the path operations behind localPaths(): a table of inputs for
 * Clean, then single checks of splitting, joining, absoluteness and the separator.
 */
#include "vfs/localfs/path_ops.h"

#include <gtest/gtest.h>

namespace orva::localfs::detail {
namespace {

TEST(LocalPathsTest, Clean) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a/b/", "a/b"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/../b", "b"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"/a/b/../../c", "/c"},
      {"./", "."},
      {"a/b/c/..", "a/b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(localPaths().Clean(in), want) << in;
}

TEST(LocalPathsTest, BaseDirJoinIsAbs) {
  const LocalPaths& p = localPaths();
  EXPECT_EQ(p.Base("/a/b"), "b");
  EXPECT_EQ(p.Base("/a/b/"), "b");
  EXPECT_EQ(p.Base("/"), "/");
  EXPECT_EQ(p.Base(""), ".");
  EXPECT_EQ(p.Dir("/a/b"), "/a");
  EXPECT_EQ(p.Dir("/a"), "/");
  EXPECT_EQ(p.Dir("a"), ".");
  // Unlike Base, Dir does not drop a trailing slash first: the last element of "a/b/" is empty, so
  // "a/b" is left.
  EXPECT_EQ(p.Dir("a/b/"), "a/b");
  EXPECT_EQ(p.Join("/tmp", "x"), "/tmp/x");
  EXPECT_EQ(p.Join("/tmp/", "../x", "y"), "/x/y");
  EXPECT_EQ(p.Join("", "a"), "a");
  // Joining nothing stays empty, although Clean turns an empty path into ".".
  EXPECT_EQ(p.Join("", ""), "");
  EXPECT_TRUE(p.IsAbs("/x"));
  EXPECT_FALSE(p.IsAbs("x"));
  EXPECT_FALSE(p.IsAbs(""));
  EXPECT_EQ(p.Sep(), '/');
}

}  // namespace
}  // namespace orva::localfs::detail
