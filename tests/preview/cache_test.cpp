/*
 * Checks the cache in front of Build: a repeated request for an unchanged entry gets the stored
 * result, while a change to the entry, the limits or the display options leads to a new build. The
 * CacheTest volume counts opens by path and listings in total, and these counts tell a hit from a
 * miss where the previews look alike. The eviction tests depend on the exact order of their calls.
 * One test sends the same request from several threads at once, and the last looks at the key type
 * alone.
 */
#include "orva/preview/cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "orva/vfs/localfs/localfs.h"
#include "orva/vfs/vfstest/faultfs.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

using orva::testing::NumberedLines;
using orva::testing::TempTree;
using orva::testing::Tree;

// A local volume that counts how often each path is opened.
class CacheTest : public ::testing::Test {
 protected:
  // The hook captures this and writes to mu, opens and listings, so those members are declared
  // before fs and exist by the time the volume does.
  CacheTest()
      : tree(Tree()
                 .File("a.txt", NumberedLines(5000))
                 .File("b.txt", "bee\n")
                 .File("c.txt", "sea\n")
                 .Symlink("broken", "nowhere")
                 .Dir("d")
                 .File("d/x", "")
                 .File("d/.y", "")),
        fs(std::make_shared<vfstest::FaultFS>(localfs::New(),
                                              [this](vfstest::Op op, const std::string& p) {
                                                // Opens are counted under the path as requested, so
                                                // a file opened through a link counts for the link
                                                // and not for its target.
                                                if (op == vfstest::OpOpen) {
                                                  std::lock_guard lk(mu);
                                                  ++opens[p];
                                                }
                                                if (op == vfstest::OpReadDir) ++listings;
                                                return Error{};
                                              })) {}

  // Leaves Info unset, so the cache has to ask the volume for the entry's present state each time;
  // a test that wants a fixed record fills it in afterwards.
  Request req(const std::string& rel) {
    Request r;
    r.Loc = {fs, tree.Path(rel)};
    return r;
  }
  // A path that was never opened reads as 0, because the map's operator[] adds it with that value.
  int opened(const std::string& rel) {
    std::lock_guard lk(mu);
    return opens[tree.Path(rel)];
  }

  TempTree tree;
  std::mutex mu;
  std::map<std::string, int> opens;
  // Atomic because the hook raises it outside the lock on mu.
  std::atomic<int> listings{0};
  std::shared_ptr<vfstest::FaultFS> fs;
  Context ctx = Context::Background();
};

TEST_F(CacheTest, ASecondBuildOfAnUnchangedFileOpensItNoMore) {
  auto c = NewCache(2);
  Result r1 = c->Build(ctx, req("a.txt"));
  Result r2 = c->Build(ctx, req("a.txt"));
  EXPECT_EQ(opened("a.txt"), 1);
  EXPECT_EQ(r1.Kind, Kind::Text);
  // The file has 5000 lines; the default limit keeps 3000.
  EXPECT_EQ(r1.Plain.size(), 3000u);
  EXPECT_EQ(r2.Plain.size(), r1.Plain.size());
  // The hit hands out the stored lines, not a copy of them.
  EXPECT_TRUE(r2.Plain.SharesWith(r1.Plain));
  EXPECT_TRUE(r2.Lines.SharesWith(r1.Lines));
  EXPECT_EQ(c->Len(), 1u);
}

TEST_F(CacheTest, LeastRecentlyUsedIsEvictedFirst) {
  // Contents with the newest first: b a, then c b, then a c, then c a after the hit, and finally b
  // c.
  auto c = NewCache(2);
  (void)c->Build(ctx, req("a.txt"));
  (void)c->Build(ctx, req("b.txt"));
  (void)c->Build(ctx, req("c.txt"));  // evicts a
  EXPECT_EQ(c->Len(), 2u);
  (void)c->Build(ctx, req("a.txt"));  // built anew; evicts b
  EXPECT_EQ(opened("a.txt"), 2);
  (void)c->Build(ctx, req("c.txt"));  // still a hit
  EXPECT_EQ(opened("c.txt"), 1);
  (void)c->Build(ctx, req("b.txt"));
  EXPECT_EQ(opened("b.txt"), 2);
}

TEST_F(CacheTest, AHitMovesTheEntryToTheFront) {
  // Contents with the newest first: a, then b a, then a b after the hit, then c a, then a c, and
  // at last b a. Had the hit not moved a, c would have pushed it out and a would be opened twice.
  auto c = NewCache(2);
  (void)c->Build(ctx, req("a.txt"));
  (void)c->Build(ctx, req("b.txt"));
  (void)c->Build(ctx, req("a.txt"));  // hit: a is now the most recent
  (void)c->Build(ctx, req("c.txt"));  // evicts b, not a
  (void)c->Build(ctx, req("a.txt"));
  EXPECT_EQ(opened("a.txt"), 1);
  (void)c->Build(ctx, req("b.txt"));
  EXPECT_EQ(opened("b.txt"), 2);
}

// The defaults are filled in before the key is formed, so 0 lines and 3000 lines are one entry.
// Theme, Uncoloured and ShowHidden change what is shown and so each need an entry of their own.
TEST_F(CacheTest, DefaultedLimitsShareAKeyButThemeHiddenAndColourDoNot) {
  auto c = NewCache(10);
  Request zero = req("a.txt");
  zero.MaxLines = 0;
  Request full = req("a.txt");
  full.MaxLines = 3000;
  full.MaxBytes = 65536;
  (void)c->Build(ctx, zero);
  (void)c->Build(ctx, full);
  EXPECT_EQ(opened("a.txt"), 1);

  Request themed = req("a.txt");
  themed.Theme = "dracula";
  (void)c->Build(ctx, themed);
  EXPECT_EQ(opened("a.txt"), 2);

  Request uncoloured = themed;
  uncoloured.Uncoloured = true;
  (void)c->Build(ctx, uncoloured);
  EXPECT_EQ(opened("a.txt"), 3);

  Request hidden = req("d");
  hidden.ShowHidden = true;
  Result shown = c->Build(ctx, hidden);
  Result plain = c->Build(ctx, req("d"));
  EXPECT_EQ(listings.load(), 2);
  // Both x and .y; without ShowHidden only x remains.
  EXPECT_EQ(shown.Dir.size(), 2u);
  EXPECT_EQ(plain.Dir.size(), 1u);
  // Three entries for a.txt (default, themed, themed without colour) and two for d.
  EXPECT_EQ(c->Len(), 5u);
}

TEST_F(CacheTest, AChangedEntryIsAMiss) {
  auto c = NewCache(10);
  (void)c->Build(ctx, req("b.txt"));
  // "bee\n" has 4 bytes, "bees\n" has 5, so the miss does not hang on how finely the volume keeps
  // time.
  orva::testing::WriteFileOrDie(tree.Path("b.txt"), "bees\n");  // size changes
  Result r = c->Build(ctx, req("b.txt"));
  EXPECT_EQ(opened("b.txt"), 2);
  ASSERT_EQ(r.Plain.size(), 1u);
  EXPECT_EQ(r.Plain[0], "bees");
  EXPECT_EQ(c->Len(), 2u);  // the old entry stays until evicted

  // Same size, new time.
  struct timespec ts[2] = {{0, UTIME_OMIT}, {1'000'000'000, 5}};
  // Sets only the modification time, as UTIME_OMIT leaves the access time alone. The size is still
  // 5, so the time by itself has to cause the miss.
  ASSERT_EQ(::utimensat(AT_FDCWD, tree.Path("b.txt").c_str(), ts, 0), 0);
  (void)c->Build(ctx, req("b.txt"));
  EXPECT_EQ(opened("b.txt"), 3);
}

TEST_F(CacheTest, ALinkWhoseTargetChangedIsAMiss) {
  // The link itself never changes while the file it names is edited; its preview must follow.
  ASSERT_EQ(::symlink("b.txt", tree.Path("to-b").c_str()), 0);
  auto c = NewCache(10);
  Result before = c->Build(ctx, req("to-b"));
  ASSERT_EQ(before.Plain.size(), 1u);
  EXPECT_EQ(before.Plain[0], "bee");
  orva::testing::WriteFileOrDie(tree.Path("b.txt"), "bees and more\n");
  Result after = c->Build(ctx, req("to-b"));
  ASSERT_EQ(after.Plain.size(), 1u);
  EXPECT_EQ(after.Plain[0], "bees and more");
  // Unchanged, it is a hit again.
  (void)c->Build(ctx, req("to-b"));
  // One open before the edit and one after it; the third build was a hit.
  EXPECT_EQ(opened("to-b"), 2);
}

// With a record in the request the cache goes by that record and does not look at the volume
// again. The caller must therefore supply a fresh one to see a change: here the old "bee" is
// returned although the file now says "changed".
TEST_F(CacheTest, AGivenRecordIsTrustedEvenWhenStale) {
  auto c = NewCache(10);
  Request r = req("b.txt");
  r.Info = *fs->Lstat(ctx, tree.Path("b.txt"));
  (void)c->Build(ctx, r);
  orva::testing::WriteFileOrDie(tree.Path("b.txt"), "changed\n");
  Result stale = c->Build(ctx, r);
  ASSERT_EQ(stale.Plain.size(), 1u);
  EXPECT_EQ(stale.Plain[0], "bee");
  EXPECT_EQ(opened("b.txt"), 1);
}

// An entry in the cache would go on answering after its cause had passed, so a result with an Err
// is handed to the caller and then forgotten, whether its kind is Error or Special.
TEST_F(CacheTest, FailuresAreNeverStored) {
  auto c = NewCache(10);
  Request missing;
  missing.Loc = {localfs::New(), "/nonexistent"};
  Result m = c->Build(ctx, missing);
  EXPECT_EQ(m.Kind, Kind::Error);
  EXPECT_TRUE(Is(m.Err, ErrNotExist));
  EXPECT_EQ(m.Meta.Path, "/nonexistent");
  EXPECT_EQ(c->Len(), 0u);

  // A broken link whose cause is known carries an Err and is not kept.
  Result b = c->Build(ctx, req("broken"));
  EXPECT_EQ(b.Kind, Kind::Special);
  EXPECT_TRUE(b.Err);
  EXPECT_EQ(c->Len(), 0u);

  // A cancelled build is not kept: the next request builds again.
  CancelScope scope(ctx);
  scope.Cancel();
  Request given = req("b.txt");
  // The record is fetched with the live context, so the cancelled request and the next one differ
  // in nothing but their context.
  given.Info = *fs->Lstat(ctx, tree.Path("b.txt"));
  Result cancelled = c->Build(scope.context(), given);
  EXPECT_EQ(cancelled.Kind, Kind::Error);
  EXPECT_EQ(c->Len(), 0u);
  EXPECT_EQ(c->Build(ctx, given).Kind, Kind::Text);
  EXPECT_EQ(c->Len(), 1u);
}

// A cache without room still builds and returns previews. The two opens are one for each of the
// two caches.
TEST_F(CacheTest, ZeroOrNegativeSizeKeepsNothing) {
  for (int max : {0, -5}) {
    auto c = NewCache(max);
    Result r = c->Build(ctx, req("c.txt"));
    EXPECT_EQ(r.Kind, Kind::Text);
    EXPECT_EQ(c->Len(), 0u);
  }
  EXPECT_EQ(opened("c.txt"), 2);
}

TEST_F(CacheTest, ConcurrentBuildsOfOneKey) {
  auto c = NewCache(4);
  constexpr int kThreads = 8;
  // Sized beforehand so that each thread writes only its own slot and no lock is needed.
  std::vector<Result> results(kThreads);
  {
    // Holds the threads back until all have been created, so that their first requests are likely
    // to overlap.
    std::atomic<bool> go{false};
    // Leaving the block joins the threads, so the checks below read results that nobody writes any
    // more.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        for (int k = 0; k < 20; ++k) results[i] = c->Build(ctx, req("a.txt"));
      });
    }
    go = true;
  }
  EXPECT_EQ(c->Len(), 1u);
  // Out of 8 * 20 = 160 requests, at most the first one of each thread may have opened the file.
  const int n = opened("a.txt");
  EXPECT_GE(n, 1);
  EXPECT_LE(n, kThreads);  // only misses that overlapped the first store may build
  for (const auto& r : results) {
    EXPECT_EQ(r.Kind, Kind::Text);
    EXPECT_EQ(r.Plain.size(), 3000u);
  }
  // Once stored, everyone gets the stored entry.
  Result after = c->Build(ctx, req("a.txt"));
  EXPECT_EQ(opened("a.txt"), n) << "a stored entry is answered without opening the file";
  EXPECT_TRUE(c->Build(ctx, req("a.txt")).Plain.SharesWith(after.Plain));
  // The stored entry is one that a thread built or was handed, whichever build stored last.
  EXPECT_TRUE(std::any_of(results.begin(), results.end(),
                          [&](const Result& r) { return r.Plain.SharesWith(after.Plain); }));
  EXPECT_EQ(opened("a.txt"), n);
}

// Each of the ten copies differs from base in exactly one field, so a field left out of the
// comparison fails its own case. A new field in the key needs another copy here.
TEST(ResultKey, EveryFieldTakesPart) {
  resultKey base{"local", "/p", 1, 2, "t", 3, 4, 5, false, false};
  std::vector<resultKey> changed(10, base);
  changed[0].vol = "sftp";
  changed[1].path = "/q";
  changed[2].size = 9;
  changed[3].mtime = 9;
  changed[4].theme = "u";
  changed[5].maxBytes = 9;
  changed[6].maxLines = 9;
  changed[7].dirLimit = 9;
  changed[8].hidden = true;
  changed[9].uncoloured = true;
  resultKeyHash h;
  for (const auto& k : changed) EXPECT_FALSE(k == base);
  EXPECT_TRUE(base == resultKey(base));
  // Equal keys must have equal hashes, or a stored entry would not be found. Different keys may
  // collide, so that is not checked.
  EXPECT_EQ(h(base), h(resultKey(base)));
}

}  // namespace
}  // namespace orva::preview
