// The browser's place in a real directory tree: listing order, the hidden toggle, entering and
// leaving, and where the cursor lands each time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "browse/navigator.h"
#include "orva/archivefs/archivefs.h"
#include "orva/vfs/localfs/localfs.h"
#include "orva/vfs/vfstest/faultfs.h"
#include "support/make_archive.h"
#include "support/tree.h"

namespace orva::cli::browse {
namespace {

std::vector<std::string> names(const Navigator& n) {
  std::vector<std::string> out;
  for (const vfs::FileInfo& fi : n.Entries()) out.push_back(fi.Name);
  return out;
}

class BrowseNavigator : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& r = dir_.path();
    for (const char* d : {"Zeta", "alpha", ".git", "mid", "mid/inner"}) {
      ASSERT_EQ(::mkdir((r + "/" + d).c_str(), 0755), 0) << d;
    }
    for (const char* f : {"b.txt", "A.txt", ".env", "c.png", "mid/x.txt"}) {
      testing::WriteFileOrDie(r + "/" + f, "x");
    }
    ASSERT_EQ(::symlink("alpha", (r + "/link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (r + "/broken").c_str()), 0);
  }

  testing::TempDir dir_;
  std::shared_ptr<vfs::FS> fs_ = localfs::New();
  Navigator nav_{fs_, preview::NewCache(16), std::make_shared<ArchiveLocations>(fs_), false};
  Context ctx_ = Context::Background();
};

TEST_F(BrowseNavigator, DirectoriesFirstThenNamesWithoutCase) {
  ASSERT_FALSE(nav_.Open(ctx_, dir_.path()));
  EXPECT_EQ(names(nav_), (std::vector<std::string>{"alpha", "link-to-dir", "mid", "Zeta", "A.txt",
                                                   "b.txt", "broken", "c.png"}));
  EXPECT_EQ(nav_.Cursor(), 0);
}

TEST_F(BrowseNavigator, HiddenToggleKeepsTheCursorOnItsEntry) {
  ASSERT_FALSE(nav_.Open(ctx_, dir_.path(), "b.txt"));
  ASSERT_EQ(nav_.Current()->Name, "b.txt");
  ASSERT_FALSE(nav_.ToggleHidden(ctx_));
  EXPECT_TRUE(nav_.Hidden());
  EXPECT_EQ(names(nav_).front(), ".git");
  EXPECT_EQ(nav_.Current()->Name, "b.txt");
  // The cursor on a hidden entry when they are hidden again: back to the first entry.
  nav_.First();
  ASSERT_EQ(nav_.Current()->Name, ".git");
  ASSERT_FALSE(nav_.ToggleHidden(ctx_));
  EXPECT_EQ(nav_.Current()->Name, "alpha");
}

TEST_F(BrowseNavigator, EnterAndLeaveReturnToTheDirectoryLeft) {
  ASSERT_FALSE(nav_.Open(ctx_, dir_.path(), "mid"));
  ASSERT_FALSE(nav_.Enter(ctx_));
  EXPECT_EQ(nav_.Dir(), dir_.path() + "/mid");
  EXPECT_EQ(names(nav_), (std::vector<std::string>{"inner", "x.txt"}));
  ASSERT_FALSE(nav_.Leave(ctx_));
  EXPECT_EQ(nav_.Dir(), dir_.path());
  EXPECT_EQ(nav_.Current()->Name, "mid");
  // Through a link to a directory and back: the link's own directory, cursor on the link.
  nav_.First();
  nav_.Move(1);
  ASSERT_EQ(nav_.Current()->Name, "link-to-dir");
  ASSERT_FALSE(nav_.Enter(ctx_));
  EXPECT_EQ(nav_.Dir(), dir_.path() + "/link-to-dir");
  ASSERT_FALSE(nav_.Leave(ctx_));
  EXPECT_EQ(nav_.Current()->Name, "link-to-dir");
  // A file or a broken link cannot be entered: nothing changes.
  nav_.Last();
  ASSERT_FALSE(nav_.Enter(ctx_));
  EXPECT_EQ(nav_.Dir(), dir_.path());
  nav_.Move(-1);
  ASSERT_EQ(nav_.Current()->Name, "broken");
  ASSERT_FALSE(nav_.Enter(ctx_));
  EXPECT_EQ(nav_.Dir(), dir_.path());
}

// An archive is entered like a directory, an archive inside it too, and leaving each top level
// goes back to the directory that holds it with the cursor on the archive.
TEST_F(BrowseNavigator, ArchivesAreEnteredAndLeftLikeDirectories) {
  testing::PythonOrDie(R"(
import io, sys, zipfile
inner = io.BytesIO()
with zipfile.ZipFile(inner, "w") as z:
    z.writestr("deep.txt", "deep\n")
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("top.txt", "top\n")
    z.writestr("docs/readme.txt", "readme\n")
    z.writestr("docs/inner.zip", inner.getvalue())
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(data[: len(data) // 2])
)",
                       {dir_.Path("pack.zip"), dir_.Path("cut.zip")});
  ASSERT_FALSE(nav_.Open(ctx_, dir_.path(), "pack.zip"));
  ASSERT_FALSE(nav_.Enter(ctx_));
  EXPECT_NE(nav_.FS(), fs_);
  EXPECT_EQ(names(nav_), (std::vector<std::string>{"docs", "top.txt"}));
  EXPECT_EQ(nav_.Place(), dir_.path() + "/pack.zip::");
  ASSERT_FALSE(nav_.Enter(ctx_));  // docs
  ASSERT_EQ(names(nav_), (std::vector<std::string>{"inner.zip", "readme.txt"}));
  ASSERT_FALSE(nav_.Enter(ctx_));  // inner.zip, an archive inside the archive
  EXPECT_EQ(names(nav_), (std::vector<std::string>{"deep.txt"}));
  EXPECT_EQ(nav_.Place(), dir_.path() + "/pack.zip::docs/inner.zip::");
  ASSERT_FALSE(nav_.Leave(ctx_));
  EXPECT_EQ(nav_.Place(), dir_.path() + "/pack.zip::docs");
  EXPECT_EQ(nav_.Current()->Name, "inner.zip");
  ASSERT_FALSE(nav_.Leave(ctx_));
  ASSERT_FALSE(nav_.Leave(ctx_));
  EXPECT_EQ(nav_.FS(), fs_);
  EXPECT_EQ(nav_.Dir(), dir_.path());
  EXPECT_EQ(nav_.Place(), dir_.path());
  EXPECT_EQ(nav_.Current()->Name, "pack.zip");

  // A damaged archive is an error and the place stays; a file that is no archive does nothing.
  ASSERT_FALSE(nav_.Open(ctx_, dir_.path(), "cut.zip"));
  EXPECT_TRUE(nav_.Enter(ctx_));
  EXPECT_EQ(nav_.Place(), dir_.path());
  EXPECT_EQ(nav_.Current()->Name, "cut.zip");
  ASSERT_FALSE(nav_.Open(ctx_, dir_.path(), "b.txt"));
  EXPECT_FALSE(nav_.Enter(ctx_));
  EXPECT_EQ(nav_.Place(), dir_.path());
}

// Where browsing starts, as the command names paths: a directory inside an archive (archives
// inside archives too) is reached as by the keys, so that leaving climbs out the same way.
TEST_F(BrowseNavigator, StartsWhereThePathLeadsAlsoInsideArchives) {
  testing::PythonOrDie(R"(
import io, sys, zipfile
inner = io.BytesIO()
with zipfile.ZipFile(inner, "w") as z:
    z.writestr("deep/x.txt", "deep\n")
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("top.txt", "top\n")
    z.writestr("pics/a.png", "not really\n")
    z.writestr("pics/b.png", "not really\n")
    z.writestr("docs/inner.zip", inner.getvalue())
)",
                       {dir_.Path("bundle.zip")});
  const std::string d = dir_.path();
  struct Case {
    std::string arg;
    std::string place;   // where it starts
    std::string cursor;  // on which entry
    std::vector<std::string>
        leaves;  // each Leave after: the place, then the entry under the cursor
  } cases[] = {
      {d + "/bundle.zip::pics",
       d + "/bundle.zip::pics",
       "a.png",
       {d + "/bundle.zip::", "pics", d, "bundle.zip"}},
      {d + "/bundle.zip::pics/", d + "/bundle.zip::pics", "a.png", {d + "/bundle.zip::", "pics"}},
      {d + "/bundle.zip", d + "/bundle.zip::", "docs", {d, "bundle.zip"}},
      {d + "/bundle.zip::", d + "/bundle.zip::", "docs", {d, "bundle.zip"}},
      {d + "/bundle.zip::pics/b.png", d + "/bundle.zip::pics", "b.png", {}},
      {d + "/bundle.zip::docs/inner.zip::deep",
       d + "/bundle.zip::docs/inner.zip::deep",
       "x.txt",
       {d + "/bundle.zip::docs/inner.zip::", "deep", d + "/bundle.zip::docs", "inner.zip",
        d + "/bundle.zip::", "docs", d, "bundle.zip"}},
      {d + "/bundle.zip::docs/inner.zip", d + "/bundle.zip::docs/inner.zip::", "deep", {}},
      {d + "/mid", d + "/mid", "inner", {d, "mid"}},
      {d + "/mid/x.txt", d + "/mid", "x.txt", {d, "mid"}},
      {d + "/mid/../b.txt", d, "b.txt", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Navigator nav{fs_, preview::NewCache(16), std::make_shared<ArchiveLocations>(fs_), false};
    const Error err = nav.Start(ctx_, c.arg);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(nav.Place(), c.place);
    ASSERT_NE(nav.Current(), nullptr);
    EXPECT_EQ(nav.Current()->Name, c.cursor);
    for (size_t i = 0; i + 1 < c.leaves.size(); i += 2) {
      ASSERT_FALSE(nav.Leave(ctx_));
      EXPECT_EQ(nav.Place(), c.leaves[i]);
      EXPECT_EQ(nav.Current()->Name, c.leaves[i + 1]);
    }
  }
}

TEST_F(BrowseNavigator, AStartThatLeadsNowhereSaysWhy) {
  testing::PythonOrDie(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("pics/a.png", "x")
)",
                       {dir_.Path("bundle.zip")});
  testing::WriteFileOrDie(dir_.Path("plain.zip"), "no archive at all\n");
  const std::string d = dir_.path();
  struct Case {
    std::string arg;
    std::vector<std::string> said;  // parts of the message
  } cases[] = {
      {d + "/bundle.zip::none", {d + "/bundle.zip::none", "no such file or directory"}},
      {d + "/plain.zip::pics", {d + "/plain.zip::pics"}},
      {d + "/none", {"no such file or directory"}},
      {d + "/none.zip::pics", {"no such file or directory"}},
  };
  for (const Case& c : cases) {
    Navigator nav{fs_, preview::NewCache(16), std::make_shared<ArchiveLocations>(fs_), false};
    const Error err = nav.Start(ctx_, c.arg);
    ASSERT_TRUE(err) << c.arg;
    for (const std::string& part : c.said) {
      EXPECT_NE(err.message().find(part), std::string::npos) << c.arg << ": " << err.message();
    }
  }
}

// libarchive reads in a worker process with a time bound; on a loaded machine that worker may be
// slow to answer. Here every operation in any process but this one stalls past the bound: a
// text file is still no archive at once (nothing asks the worker), while a real archive, which
// must be asked, runs into the bound.
TEST_F(BrowseNavigator, AFileThatIsNoArchiveNeverWaitsForTheArchiveReader) {
  testing::WriteFileOrDie(dir_.Path("notes.txt"), std::string(4096, 'n') + "\n");
  testing::PythonOrDie(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("a.txt", "a\n")
)",
                       {dir_.Path("pack.zip")});
  const pid_t self = ::getpid();
  auto slow = std::make_shared<vfstest::FaultFS>(fs_, [self](vfstest::Op, const std::string&) {
    if (::getpid() != self) std::this_thread::sleep_for(std::chrono::seconds(30));
    return Error();
  });
  Navigator nav{slow, preview::NewCache(16), std::make_shared<ArchiveLocations>(slow), false};
  ASSERT_FALSE(nav.Open(ctx_, dir_.path(), "notes.txt"));
  const Error err = nav.Enter(ctx_);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(nav.Place(), dir_.path());
  EXPECT_EQ(nav.Current()->Name, "notes.txt");

  ASSERT_FALSE(nav.Open(ctx_, dir_.path(), "pack.zip"));
  const Error slowed = nav.Enter(ctx_);
  EXPECT_TRUE(Is(slowed, archivefs::ErrReadTooLong)) << slowed.message();
}

TEST_F(BrowseNavigator, LeavingTheRootStaysThere) {
  ASSERT_FALSE(nav_.Open(ctx_, "/"));
  ASSERT_FALSE(nav_.Leave(ctx_));
  EXPECT_EQ(nav_.Dir(), "/");
}

TEST_F(BrowseNavigator, UnreadableDirectoryKeepsThePlace) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  ASSERT_EQ(::mkdir((dir_.path() + "/locked").c_str(), 0), 0);
  ASSERT_FALSE(nav_.Open(ctx_, dir_.path(), "locked"));
  EXPECT_TRUE(nav_.Enter(ctx_));
  EXPECT_EQ(nav_.Dir(), dir_.path());
  EXPECT_EQ(nav_.Current()->Name, "locked");
}

TEST_F(BrowseNavigator, MovesStopAtTheEndsAndTheViewFollows) {
  ASSERT_FALSE(nav_.Open(ctx_, dir_.path()));
  nav_.Move(-5);
  EXPECT_EQ(nav_.Cursor(), 0);
  nav_.Move(100);
  EXPECT_EQ(nav_.Cursor(), nav_.size() - 1);
  EXPECT_EQ(nav_.Top(3), nav_.size() - 3);
  nav_.Move(-1);
  EXPECT_EQ(nav_.Top(3), nav_.size() - 3);  // still in view: the view does not move
  nav_.First();
  EXPECT_EQ(nav_.Top(3), 0);
  EXPECT_EQ(nav_.Top(100), 0);
}

}  // namespace
}  // namespace orva::cli::browse

namespace orva::cli::browse {
namespace {

// Sizes and times chosen so that each order differs from the others and from the names'.
class BrowseSort : public ::testing::Test {
 protected:
  void SetUp() override {
    using std::chrono::hours;
    const Time base = Time(std::chrono::seconds(1'700'000'000));
    testing::Tree()
        .SizedFile("a.txt", 300, {.mtime = base + hours(1)})
        .SizedFile("B.txt", 10, {.mtime = base + hours(3)})
        .SizedFile("c.txt", 2000, {.mtime = base + hours(2)})
        .Dir("zdir", {.mtime = base})
        .Dir("Ydir", {.mtime = base + hours(4)})
        .SizedFile("zdir/in.txt", 1)
        .MaterialiseAt(dir_.path());
  }
  testing::TempDir dir_;
  std::shared_ptr<vfs::FS> fs_ = localfs::New();
  Navigator nav_{fs_, preview::NewCache(16), std::make_shared<ArchiveLocations>(fs_), false};
  Context ctx_ = Context::Background();
};

TEST_F(BrowseSort, EachOrderKeepsDirectoriesFirstAndTheCursorOnItsEntry) {
  ASSERT_FALSE(nav_.Open(ctx_, dir_.path(), "a.txt"));
  struct Case {
    SortBy by;
    bool reversed;
    std::vector<std::string> want;
  } cases[] = {
      {SortBy::Name, false, {"Ydir", "zdir", "a.txt", "B.txt", "c.txt"}},
      {SortBy::Name, true, {"zdir", "Ydir", "c.txt", "B.txt", "a.txt"}},
      {SortBy::Size, false, {"Ydir", "zdir", "c.txt", "a.txt", "B.txt"}},  // directories alike
      {SortBy::Size, true, {"zdir", "Ydir", "B.txt", "a.txt", "c.txt"}},   // ties turned too
      {SortBy::Time, false, {"Ydir", "zdir", "B.txt", "c.txt", "a.txt"}},  // the newest first
      {SortBy::Time, true, {"zdir", "Ydir", "a.txt", "c.txt", "B.txt"}},
  };
  for (const Case& c : cases) {
    nav_.SetSort(c.by, c.reversed);
    EXPECT_EQ(names(nav_), c.want) << static_cast<int>(c.by) << " " << c.reversed;
    ASSERT_NE(nav_.Current(), nullptr);
    EXPECT_EQ(nav_.Current()->Name, "a.txt");
  }
  // A directory entered and left is listed in the order in force.
  nav_.SetSort(SortBy::Size, true);
  nav_.First();  // zdir
  ASSERT_FALSE(nav_.Enter(ctx_));
  ASSERT_FALSE(nav_.Leave(ctx_));
  EXPECT_EQ(names(nav_), (std::vector<std::string>{"zdir", "Ydir", "B.txt", "a.txt", "c.txt"}));
  EXPECT_EQ(nav_.Current()->Name, "zdir");
  EXPECT_EQ(nav_.Listed(), 5);
}

}  // namespace
}  // namespace orva::cli::browse
