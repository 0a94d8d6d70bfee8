#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "orva/vfs/vfstest/faultfs.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

using orva::testing::TempTree;
using orva::testing::Tree;

Result buildAt(const std::string& path, int limit = 0, bool hidden = false) {
  Request req;
  req.Loc = {localfs::New(), path};
  req.DirLimit = limit;
  req.ShowHidden = hidden;
  return Build(Context::Background(), req);
}

std::vector<std::string> names(const Result& r) {
  std::vector<std::string> out;
  for (const auto& fi : r.Dir) out.push_back(fi.Name);
  return out;
}

Tree hundredFiles() {
  Tree t;
  for (int i = 0; i < 100; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%03d", i);
    t.File(std::string("d/") + name, "");
  }
  t.Dir("d/zdir").File("d/.hidden", "x").Symlink("d/alink", "zdir");
  return t;
}

TEST(BuildDir, DirectoriesFirstCutAtTheLimitHiddenLeftOut) {
  TempTree tree(hundredFiles());
  Result r = buildAt(tree.Path("d"), 10);
  EXPECT_EQ(r.Kind, Kind::Directory);
  EXPECT_FALSE(r.Err);
  EXPECT_TRUE(r.Truncated);
  ASSERT_EQ(r.Dir.size(), 10u);
  EXPECT_LE(r.Dir.items().capacity(), 10u);
  const auto n = names(r);
  EXPECT_EQ(n[0], "alink");
  EXPECT_EQ(n[1], "zdir");
  EXPECT_EQ(n[2], "f000");
  EXPECT_EQ(n[9], "f007");
  EXPECT_EQ(std::count(n.begin(), n.end(), ".hidden"), 0);
  // The link keeps its own record, with its target's.
  EXPECT_TRUE(r.Dir[0].IsSymlink());
  ASSERT_TRUE(r.Dir[0].Target);
  EXPECT_TRUE(r.Dir[0].Target->IsDir());
  EXPECT_EQ(r.Meta.Label, "directory");
}

TEST(BuildDir, HiddenShownWhenAskedAndNothingCutUnderTheLimit) {
  TempTree tree(hundredFiles());
  Result r = buildAt(tree.Path("d"), 1000, true);
  EXPECT_EQ(r.Kind, Kind::Directory);
  EXPECT_EQ(r.Dir.size(), 103u);
  EXPECT_FALSE(r.Truncated);
  const auto n = names(r);
  EXPECT_EQ(n[2], ".hidden");  // '.' sorts before letters
}

TEST(BuildDir, HiddenEntriesNeverUseUpPlaces) {
  Tree t;
  for (int i = 0; i < 5; ++i) t.File("d/.h" + std::to_string(i), "");
  t.File("d/a", "").File("d/b", "");
  TempTree tree(t);
  Result r = buildAt(tree.Path("d"), 2);
  EXPECT_EQ(names(r), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(r.Truncated);
}

TEST(BuildDir, CaseInsensitiveNamesAndBrokenLinksAmongFiles) {
  TempTree tree(Tree()
                    .File("d/B", "")
                    .File("d/a", "")
                    .File("d/C", "")
                    .Symlink("d/0broken", "missing")
                    .Dir("d/Zsub")
                    .Dir("d/ysub"));
  Result r = buildAt(tree.Path("d"));
  EXPECT_EQ(names(r), (std::vector<std::string>{"ysub", "Zsub", "0broken", "a", "B", "C"}));
  EXPECT_TRUE(r.Dir[2].LinkErr);
}

TEST(BuildDir, EmptyDirectory) {
  TempTree tree(Tree().Dir("e"));
  Result r = buildAt(tree.Path("e"));
  EXPECT_EQ(r.Kind, Kind::Directory);
  EXPECT_TRUE(r.Dir.empty());
  EXPECT_FALSE(r.Truncated);
}

TEST(BuildDir, DefaultLimitIsEighty) {
  for (int count : {80, 81}) {
    Tree t;
    for (int i = 0; i < count; ++i) t.File("d/n" + std::to_string(i), "");
    TempTree tree(t);
    Result r = buildAt(tree.Path("d"));
    EXPECT_EQ(r.Dir.size(), 80u);
    EXPECT_EQ(r.Truncated, count == 81);
  }
}

TEST(BuildDir, AFailedListingIsAnErrorWithTheVolumesError) {
  TempTree tree(Tree().Dir("locked"));
  const Error denied = Error::FromErrno(EACCES, "open " + tree.Path("locked"));
  Request req;
  req.Loc = {std::make_shared<vfstest::FaultFS>(localfs::New(),
                                                [&](vfstest::Op op, const std::string&) {
                                                  return op == vfstest::OpReadDir ? denied
                                                                                  : Error{};
                                                }),
             tree.Path("locked")};
  Result r = Build(Context::Background(), req);
  EXPECT_EQ(r.Kind, Kind::Error);
  EXPECT_TRUE(r.Err == denied);
  EXPECT_TRUE(Is(r.Err, ErrPermission));
  EXPECT_EQ(r.Meta.Label, "directory");
  EXPECT_TRUE(r.Dir.empty());
  EXPECT_FALSE(r.Truncated);
}

}  // namespace
}  // namespace orva::preview
