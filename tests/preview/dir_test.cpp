#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "orva/vfs/vfstest/faultfs.h"
#include "support/remote_volume.h"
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
  EXPECT_EQ(r.Listed, 102) << "the hundred files, zdir and alink, without .hidden";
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
  EXPECT_EQ(r.Listed, 103);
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

// Case is folded the Unicode way, so accented, Cyrillic and Greek names sort beside their
// lower-case neighbours.
TEST(BuildDir, NamesOfEveryScriptSortWithoutCase) {
  TempTree tree(Tree()
                    .File("d/Alpha", "")
                    .File("d/zeta", "")
                    .File("d/Ärger", "")
                    .File("d/äpfel", "")
                    .File("d/Банк", "")
                    .File("d/автор", "")
                    .File("d/Ωmega", "")
                    .File("d/αlpha", ""));
  Result r = buildAt(tree.Path("d"));
  EXPECT_EQ(names(r), (std::vector<std::string>{"Alpha", "zeta", "äpfel", "Ärger", "αlpha", "Ωmega",
                                                "автор", "Банк"}));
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

// The local volume lists names and types so that only the shown entries are examined; any other
// volume (here one that passes the local volume's records on) gives a record per entry. Both
// ways must show the same records in the same order.
TEST(BuildDir, ListingByNamesShowsWhatTheFullListingShows) {
  Tree t = hundredFiles();
  t.Symlink("d/Alink", "f001")
      .Symlink("d/loop1", "loop2")
      .Symlink("d/loop2", "loop1")
      .Symlink("d/bLink", "zdir")
      .Symlink("d/.hlink", "zdir")
      .Pipe("d/pipe")
      .Dir("d/.hdir")
      .Dir("d/Mixed");
  TempTree tree(t);
  auto local = localfs::New();
  auto recordsOnly = std::make_shared<orva::testing::RemoteVolume>(local, vfs::KindLocal);
  for (int limit : {1, 3, 10, 80, 1000}) {
    for (bool showHidden : {false, true}) {
      Request req;
      req.DirLimit = limit;
      req.ShowHidden = showHidden;
      req.Loc = {local, tree.Path("d")};
      Result byNames = Build(Context::Background(), req);
      req.Loc = {recordsOnly, tree.Path("d")};
      Result byRecords = Build(Context::Background(), req);
      SCOPED_TRACE(::testing::Message() << "limit " << limit << " hidden " << showHidden);
      ASSERT_EQ(byNames.Kind, Kind::Directory);
      EXPECT_EQ(names(byNames), names(byRecords));
      EXPECT_EQ(byNames.Truncated, byRecords.Truncated);
      EXPECT_EQ(byNames.Listed, byRecords.Listed);
      EXPECT_EQ(byNames.Dir.items().capacity(), byNames.Dir.size());
      for (size_t i = 0; i < byNames.Dir.size() && i < byRecords.Dir.size(); ++i) {
        const auto& a = byNames.Dir[i];
        const auto& b = byRecords.Dir[i];
        EXPECT_EQ(a.Mode, b.Mode) << a.Name;
        EXPECT_EQ(a.Size, b.Size) << a.Name;
        EXPECT_EQ(a.ModTime, b.ModTime) << a.Name;
        EXPECT_EQ(static_cast<bool>(a.Target), static_cast<bool>(b.Target)) << a.Name;
        EXPECT_EQ(a.LinkErr.message(), b.LinkErr.message()) << a.Name;
        EXPECT_EQ(a.NavigableDir(), b.NavigableDir()) << a.Name;
      }
    }
  }
}

// The hooked wrapper passes the local volume's name listing on (as one readdir), so a wrapped
// local directory is listed exactly as the bare one: names first, then only the shown entries
// examined through the volume (a link is followed to learn whether it leads to a directory).
// Over a volume without a name listing it lists whole records.
TEST(BuildDir, TheWrapperListsTheWayTheWrappedVolumeDoes) {
  TempTree tree(Tree().File("d/a", "").Dir("d/sub").Symlink("d/link", "sub"));
  for (bool byNames : {true, false}) {
    std::vector<std::string> ops;
    std::shared_ptr<vfs::FS> inner = localfs::New();
    if (!byNames) inner = std::make_shared<orva::testing::RemoteVolume>(inner, vfs::KindLocal);
    auto wrapped =
        std::make_shared<vfstest::FaultFS>(inner, [&](vfstest::Op op, const std::string& p) {
          ops.push_back(std::string(op) + " " + p);
          return Error{};
        });
    Request req;
    req.Loc = {wrapped, tree.Path("d")};
    Result r = Build(Context::Background(), req);
    EXPECT_EQ(names(r), (std::vector<std::string>{"link", "sub", "a"}));
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "readdir " + tree.Path("d")), 1);
    const bool examined =
        std::find(ops.begin(), ops.end(), "stat " + tree.Path("d") + "/link") != ops.end();
    EXPECT_EQ(examined, byNames) << (byNames ? "listed by names" : "listed by records");
  }
}

// Through a link and "..": the entries are examined where the directory really is, not at a
// path cleaned as text ("d2/link/../file1" is not "d2/file1").
TEST(BuildDir, ADirectoryReachedThroughALinkAndDotDotListsItsOwnEntries) {
  TempTree tree(Tree()
                    .File("d2/real/file1", "1")
                    .Dir("d2/real/sub")
                    .Symlink("d2/real/sub/up", "..")
                    .Symlink("d2/link", "real/sub")
                    .File("d2/decoy", "not listed"));
  Result r = buildAt(tree.Path("d2/link/.."));
  ASSERT_EQ(r.Kind, Kind::Directory) << r.Err.message();
  EXPECT_EQ(names(r), (std::vector<std::string>{"sub", "file1"}));
  ASSERT_EQ(r.Dir.size(), 2u);
  EXPECT_TRUE(r.Dir[0].IsDir());
  EXPECT_EQ(r.Dir[1].Size, 1);

  // A link among the entries gets its target from the same place.
  Result inner = buildAt(tree.Path("d2/link/../sub"));
  ASSERT_EQ(inner.Kind, Kind::Directory) << inner.Err.message();
  ASSERT_EQ(names(inner), std::vector<std::string>{"up"});
  ASSERT_TRUE(inner.Dir[0].Target);
  EXPECT_TRUE(inner.Dir[0].NavigableDir());
}

}  // namespace
}  // namespace orva::preview
