/*
 * Checks the image cache on its own: where copies are stored, when one is reused, which ones are
 * evicted, and what remains after a failure. The fixture's fetch takes the file's current size and
 * modification time from the volume and passes them to ImageCache::Fetch, which answers from its
 * index or copies the file. Tests look at the result from three sides: the cache's own Len and
 * Total, the names in its directory, and the number of opens on the volume, where a hit adds none.
 * A test calls make before its first fetch; some then wrap the volume again with a hook that
 * fails, cancels or delays an operation.
 */
#include "orva/preview/image_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "preview/image_cache_internal.h"
#include "support/dir_volume.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

using orva::testing::NewSFTPVolume;
using orva::testing::OpCounter;
using orva::testing::ReadFileOrDie;
using orva::testing::TempDir;
using orva::testing::TempTree;
using orva::testing::Tree;

// The names in a directory, sorted.
std::vector<std::string> names(const std::string& dir) {
  // Directory iteration has no fixed order, so the names are sorted to be compared with a list.
  // Hidden names are included, which is how a leftover temporary file would show up.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// lstat does not follow links, so a link counts as present even if its target is missing.
bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

mode_t permOf(const std::string& p) {
  struct stat st {};
  // After a failed stat the zeroed record yields permission 0, so the caller's comparison fails
  // too.
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Gives null after recording the failure, so that a caller can stop with an assertion.
std::shared_ptr<ImageCache> newCache(const std::string& dir, int64_t max) {
  auto c = NewImageCache(dir, max);
  EXPECT_TRUE(c.ok()) << c.error().message();
  return c.ok() ? *c : nullptr;
}

// Remote files on an SFTP-like volume, every operation counted, and a cache directory that does
// not exist yet.
class ImageCacheTest : public ::testing::Test {
 protected:
  // The volume reads straight from the temporary tree, so remote must outlive its use. A test that
  // needs a hook assigns vol again afterwards, over the same tree and the same counter.
  void make(const Tree& t) {
    remote = std::make_unique<TempTree>(t);
    vol = counts.Wrap(NewSFTPVolume(remote->path()));
  }
  // Fetches a remote file with the record the volume gives now.
  Expected<std::string> fetch(ImageCache& c, const std::string& p,
                              const Context& ctx = Context::Background()) {
    // The size and time go into the key, so a file changed since the last fetch is looked up as
    // another picture. The look at the record is not an open and leaves the open counts alone.
    auto st = vol->Stat(ctx, p);
    if (!st.ok()) return st.error();
    return c.Fetch(ctx, *vol, p, st->Size, st->ModTime);
  }
  // Volume paths begin with a slash, so they can be appended to the root as they are.
  std::string remoteBytes(const std::string& p) { return ReadFileOrDie(remote->path() + p); }

  TempDir cacheRoot;
  // Three levels are missing at first, which lets the creation test check the permissions of the
  // parents as well.
  const std::string dir = cacheRoot.Path("cache/orva/images");
  OpCounter counts;
  std::unique_ptr<TempTree> remote;
  std::shared_ptr<vfs::FS> vol;
};

TEST_F(ImageCacheTest, CreationMakesThePrivateDirectoryAndAppliesTheDefaultBudget) {
  struct Case {
    int64_t budget, want;
  };
  // Zero and negative budgets both mean the default, 200 x 1024 x 1024 = 209,715,200 bytes. The
  // second and third case also open a directory that already exists.
  const std::vector<Case> cases = {{0, 209'715'200}, {-5, 209'715'200}, {1234, 1234}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    auto cache = newCache(dir, c.budget);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->Max(), c.want);
    EXPECT_EQ(cache->Dir(), dir);
    EXPECT_EQ(cache->Len(), 0u);
    EXPECT_EQ(cache->Total(), 0);
  }
  for (const char* made : {"cache", "cache/orva", "cache/orva/images"}) {
    EXPECT_EQ(permOf(cacheRoot.Path(made)), 0700u) << made;
  }
}

TEST_F(ImageCacheTest, CreationFailsWhereNoDirectoryCanBe) {
  // A regular file stands in the way: neither its own path nor one below it can become a
  // directory.
  testing::WriteFileOrDie(cacheRoot.Path("file"), "x");
  for (const std::string& bad :
       {cacheRoot.Path("file"), cacheRoot.Path("file/below"), std::string()}) {
    SCOPED_TRACE(bad);
    auto c = NewImageCache(bad, 0);
    ASSERT_FALSE(c.ok());
    EXPECT_FALSE(c.error().message().empty());
  }
}

TEST_F(ImageCacheTest, CopiesByteForByteUnderTheKeyWithTheLowerCasedExtension) {
  // The length is given because the contents hold a zero byte, at which a plain C string would
  // end. The upper-case extension must come out as .jpg.
  make(Tree().File("pics/Photo.JPG", std::string("\xFF\xD8 not really a jpeg \0 bytes", 27)));
  auto cache = newCache(dir, 0);
  auto got = fetch(*cache, "/pics/Photo.JPG");
  ASSERT_TRUE(got.ok()) << got.error().message();
  auto st = vol->Stat(Context::Background(), "/pics/Photo.JPG");
  ASSERT_TRUE(st.ok());
  // The expected name is computed from the same record that fetch used, so it pins the volume,
  // path, size and time as the parts of the key.
  const std::string key = detail::cacheKey(vol->Volume(), "/pics/Photo.JPG", st->Size, st->ModTime);
  EXPECT_EQ(*got, dir + "/" + key + ".jpg");
  EXPECT_EQ(ReadFileOrDie(*got), remoteBytes("/pics/Photo.JPG"));
  EXPECT_EQ(permOf(*got), 0600u);
  // The finished copy is the one entry, so no temporary file stayed behind.
  EXPECT_EQ(names(dir), std::vector<std::string>{key + ".jpg"});
  EXPECT_EQ(cache->Len(), 1u);
  EXPECT_EQ(cache->Total(), 27);
  EXPECT_EQ(counts.Count(vfstest::OpOpen), 1);

  // A hit is answered from the index: no open, and not even the file is looked at.
  std::filesystem::remove(*got);
  auto again = fetch(*cache, "/pics/Photo.JPG");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *got);
  EXPECT_EQ(counts.Count(vfstest::OpOpen), 1);

  // A changed modification time is another picture: copied again, under another key.
  ASSERT_FALSE(vol->Chtimes(Context::Background(), "/pics/Photo.JPG", st->ModTime,
                            st->ModTime + std::chrono::seconds(5)));
  auto changed = fetch(*cache, "/pics/Photo.JPG");
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(*changed, *got);
  EXPECT_EQ(counts.Count(vfstest::OpOpen), 2);
  // The entry under the old key remains until eviction takes it; a new time does not replace it.
  EXPECT_EQ(cache->Len(), 2u);
}

TEST_F(ImageCacheTest, EvictsTheLeastRecentlyUsedAndAReopenTrimsToTheNewBudget) {
  make(Tree().SizedFile("a.png", 1000).SizedFile("b.png", 1000).SizedFile("c.png", 1000));
  auto cache = newCache(dir, 2500);
  std::vector<std::string> local;
  for (const char* p : {"/a.png", "/b.png", "/c.png"}) {
    auto got = fetch(*cache, p);
    ASSERT_TRUE(got.ok()) << got.error().message();
    local.push_back(*got);
  }
  // The third copy brings the total to 3,000 of 2,500 bytes, so the oldest, a.png, goes and 2,000
  // remain.
  EXPECT_FALSE(exists(local[0]));
  EXPECT_TRUE(exists(local[1]));
  EXPECT_TRUE(exists(local[2]));
  EXPECT_EQ(cache->Total(), 2000);
  EXPECT_EQ(cache->Len(), 2u);

  // Opening with a smaller budget evicts at once: 2,000 bytes do not fit into 1,500, and one copy
  // of 1,000 stays. Which of the two survives is not checked.
  auto smaller = newCache(dir, 1500);
  EXPECT_LE(smaller->Total(), 1500);
  EXPECT_EQ(smaller->Len(), 1u);
  EXPECT_EQ(names(dir).size(), 1u);
}

TEST_F(ImageCacheTest, AHitMakesACopyTheMostRecent) {
  make(Tree().SizedFile("a.png", 1000).SizedFile("b.png", 1000).SizedFile("c.png", 1000));
  auto cache = newCache(dir, 2500);
  auto a = fetch(*cache, "/a.png");
  auto b = fetch(*cache, "/b.png");
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(fetch(*cache, "/a.png").ok());  // a hit: b is now the least recent
  ASSERT_TRUE(fetch(*cache, "/c.png").ok());
  EXPECT_TRUE(exists(*a));
  EXPECT_FALSE(exists(*b));
  // One open for each file; the second fetch of a.png changed its place in the order without
  // copying.
  EXPECT_EQ(counts.Count(vfstest::OpOpen), 3);
}

TEST_F(ImageCacheTest, ASingleCopyLargerThanTheBudgetIsKept) {
  make(Tree().SizedFile("a.png", 1000).SizedFile("b.png", 1000).SizedFile("big.png", 3000));
  auto cache = newCache(dir, 2500);
  ASSERT_TRUE(fetch(*cache, "/a.png").ok());
  ASSERT_TRUE(fetch(*cache, "/b.png").ok());
  // With 5,000 bytes against 2,500, both older copies are evicted. The newest stays although its
  // 3,000 bytes alone exceed the budget, because the caller has just been given its path.
  auto big = fetch(*cache, "/big.png");
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(exists(*big));
  EXPECT_EQ(cache->Len(), 1u);
  EXPECT_EQ(cache->Total(), 3000);
  EXPECT_EQ(names(dir).size(), 1u);
  // And it answers from the index.
  auto again = fetch(*cache, "/big.png");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *big);
  EXPECT_EQ(counts.Count(vfstest::OpOpen), 3);
}

TEST_F(ImageCacheTest, CopiesOfAnEarlierRunAnswerWithoutANewCopy) {
  make(Tree().SizedFile("pics/a.png", 700).SizedFile("pics/b.gif", 300));
  std::string a, b;
  {
    // The block ends the first cache, so the next one has to rebuild its index from the directory
    // alone.
    auto first = newCache(dir, 0);
    a = *fetch(*first, "/pics/a.png");
    b = *fetch(*first, "/pics/b.gif");
  }
  ASSERT_EQ(counts.Count(vfstest::OpOpen), 2);
  auto next = newCache(dir, 0);
  EXPECT_EQ(next->Len(), 2u);
  EXPECT_EQ(next->Total(), 1000);
  auto a2 = fetch(*next, "/pics/a.png");
  auto b2 = fetch(*next, "/pics/b.gif");
  ASSERT_TRUE(a2.ok() && b2.ok());
  EXPECT_EQ(*a2, a);
  EXPECT_EQ(*b2, b);
  EXPECT_EQ(counts.Count(vfstest::OpOpen), 2);
}

TEST_F(ImageCacheTest, CreationDeletesLeftoverTemporaryFilesAndLeavesOtherEntriesAlone) {
  const Time t = TimeFromTimespec(1'700'000'000, 0);
  std::filesystem::create_directories(dir);
  Tree()
      .SizedFile("0123456789abcdef0123456789abcdef.png", 100, {0600, t})
      .File(".tmp-Ab12Cd", "half a copy")
      .Dir(".tmp-dir")
      .File("sub/.tmp-inside", "not ours to delete")
      .Symlink("link.png", "0123456789abcdef0123456789abcdef.png")
      .Symlink(".tmp-link", "nowhere")
      .Pipe("fifo.png")
      .MaterialiseAt(dir);
  auto cache = newCache(dir, 0);
  // Just the regular file with a final name is indexed. The regular .tmp- file is deleted, while a
  // directory or a link with that prefix stays, and neither the link nor the pipe ending in .png
  // is counted.
  EXPECT_EQ(cache->Len(), 1u);
  EXPECT_EQ(cache->Total(), 100);
  EXPECT_EQ(names(dir), (std::vector<std::string>{".tmp-dir", ".tmp-link",
                                                  "0123456789abcdef0123456789abcdef.png",
                                                  "fifo.png", "link.png", "sub"}));
  // The clean-up does not descend into subdirectories.
  EXPECT_TRUE(exists(dir + "/sub/.tmp-inside"));
}

TEST_F(ImageCacheTest, RebuiltOrderFollowsModificationTimesNewestFirst) {
  std::filesystem::create_directories(dir);
  const Time t = TimeFromTimespec(1'700'000'000, 0);
  // Two names with one key (put there by hand) and a third file; the oldest goes first.
  Tree()
      .SizedFile("k.png", 100, {0600, t + std::chrono::seconds(3)})
      .SizedFile("k.jpg", 100, {0600, t + std::chrono::seconds(1)})
      .SizedFile("m.png", 100, {0600, t + std::chrono::seconds(2)})
      .MaterialiseAt(dir);
  // Three files of 100 bytes exceed 250 and two fit. The missing one is k.jpg, which has the
  // oldest time.
  auto cache = newCache(dir, 250);
  EXPECT_EQ(cache->Len(), 2u);
  EXPECT_EQ(cache->Total(), 200);
  EXPECT_EQ(names(dir), (std::vector<std::string>{"k.png", "m.png"}));
  // Now 200 bytes exceed 150, and m.png goes because k.png is one second newer.
  auto trimmed = newCache(dir, 150);
  EXPECT_EQ(names(dir), (std::vector<std::string>{"k.png"}));
  EXPECT_EQ(trimmed->Len(), 1u);
}

TEST_F(ImageCacheTest, AFileOfAnotherSizeThanExpectedFailsAndLeavesNothing) {
  make(Tree().SizedFile("pics/f.png", 1000).SizedFile("ok.png", 10));
  auto cache = newCache(dir, 0);
  // A good copy is there first, so that each failure can be shown to leave it and its 10 bytes
  // untouched.
  ASSERT_TRUE(fetch(*cache, "/ok.png").ok());
  const std::vector<std::string> before = names(dir);
  auto st = vol->Stat(Context::Background(), "/pics/f.png");
  ASSERT_TRUE(st.ok());
  struct Case {
    int64_t expected;
    std::string want;
  };
  // Copying stops one byte past the expected size, which is enough to prove growth: 901 of 900, or
  // 1 of 0. A file that is too short is read to its end, giving 1000 of 1100.
  const std::vector<Case> cases = {
      {900, "/pics/f.png changed while downloading (901 of 900 bytes)"},     // it grew
      {1100, "/pics/f.png changed while downloading (1000 of 1100 bytes)"},  // it shrank
      {0, "/pics/f.png changed while downloading (1 of 0 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Fetch is called directly, since the fixture's helper would pass the true size.
    auto got = cache->Fetch(Context::Background(), *vol, "/pics/f.png", c.expected, st->ModTime);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(names(dir), before);
    EXPECT_EQ(cache->Len(), 1u);
    EXPECT_EQ(cache->Total(), 10);
  }
}

TEST_F(ImageCacheTest, FailuresOfTheVolumeAndOfTheDirectoryLeaveNothing) {
  const Error injected = Error::New("connection reset by peer");
  make(Tree().SizedFile("f.png", 300'000));
  int reads = 0;
  vol = counts.Wrap(NewSFTPVolume(remote->path()), [&](vfstest::Op op, const std::string&) {
    // Two reads succeed before the third fails, so part of the file has been copied by then. Later
    // reads go through again, as the counter has moved past 3.
    if (op == vfstest::OpRead && ++reads == 3) return injected;
    return Error{};
  });
  auto cache = newCache(dir, 0);
  // Nothing is opened here, so this fetch adds no close to the counts below.
  auto missing = cache->Fetch(Context::Background(), *vol, "/gone.png", 10, Time{});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist)) << missing.error().message();

  auto broken = fetch(*cache, "/f.png");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), injected);
  EXPECT_TRUE(names(dir).empty());
  EXPECT_EQ(counts.Count(vfstest::OpClose), 1);  // the remote file is closed on the way out

  // The directory vanishes under a living cache. The next failure comes from the local side, and
  // the remote file must be closed in that case too, hence the second close.
  std::filesystem::remove_all(dir);
  auto noDir = fetch(*cache, "/f.png");
  ASSERT_FALSE(noDir.ok());
  EXPECT_TRUE(Is(noDir.error(), ErrNotExist)) << noDir.error().message();
  EXPECT_EQ(counts.Count(vfstest::OpClose), 2);
  EXPECT_EQ(cache->Len(), 0u);
  EXPECT_EQ(cache->Total(), 0);
}

TEST_F(ImageCacheTest, ACopyCancelledMidWayLeavesNoFileAndTheIndexUnchanged) {
  make(Tree().SizedFile("small.png", 50).SizedFile("big.png", 400'000));
  CancelScope scope(Context::Background());
  int reads = 0;
  vol = counts.Wrap(NewSFTPVolume(remote->path()), [&](vfstest::Op op, const std::string& p) {
    // The second read of the big file goes through, then the caller gives up.
    if (op == vfstest::OpRead && p == "/big.png" && ++reads == 2) scope.Cancel();
    return Error{};
  });
  auto cache = newCache(dir, 0);
  ASSERT_TRUE(fetch(*cache, "/small.png").ok());
  const std::vector<std::string> before = names(dir);

  auto got = fetch(*cache, "/big.png", scope.context());
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrCancelled)) << got.error().message();
  EXPECT_EQ(reads, 2);  // noticed before the third read
  // The partial copy is gone, and the copy made before the cancellation is still in place.
  EXPECT_EQ(names(dir), before);
  EXPECT_EQ(cache->Len(), 1u);
  EXPECT_EQ(cache->Total(), 50);
}

TEST_F(ImageCacheTest, ManyThreadsFetchingSharedAndOwnFilesAtOnce) {
  constexpr int kThreads = 8;
  Tree t;
  t.SizedFile("shared1.png", 70'000).SizedFile("shared2.gif", 3'000);
  for (int i = 0; i < kThreads; ++i) t.SizedFile("own" + std::to_string(i) + ".png", 1'000 + i);
  make(t);
  // Every thread's copy of the first shared file is held at its open until all have missed, so
  // that all of them copy it at the same time.
  std::latch allMissed(kThreads);
  std::atomic<int> sharedOpens{0};
  vol = counts.Wrap(NewSFTPVolume(remote->path()), [&](vfstest::Op op, const std::string& p) {
    // The first eight opens meet at the latch. The bound keeps a later open from arriving at a
    // latch already used up, which is undefined. The test would hang if Fetch held one lock during
    // a copy or let one thread copy for the others.
    if (op == vfstest::OpOpen && p == "/shared1.png" && ++sharedOpens <= kThreads) {
      allMissed.arrive_and_wait();
    }
    return Error{};
  });
  auto cache = newCache(dir, 0);

  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::string> errors;
  std::mutex errMu;
  std::latch start(kThreads);
  {
    // Leaving this block joins the threads, so got and errors can be read below without a lock.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        std::vector<std::string> order = {"/shared1.png", "/own" + std::to_string(i) + ".png",
                                          "/shared2.gif"};
        // Odd threads walk the list backwards, so shared and own files are fetched at the same
        // time in different orders.
        if (i % 2) std::reverse(order.begin(), order.end());
        start.arrive_and_wait();
        for (int round = 0; round < 3; ++round) {
          for (const std::string& p : order) {
            auto r = fetch(*cache, p);
            if (!r.ok()) {
              std::lock_guard lk(errMu);
              errors.push_back(p + ": " + r.error().message());
              continue;
            }
            // Each thread writes to its own list and needs no lock; errors is shared and does.
            got[i].push_back(p + "=" + *r);
          }
        }
      });
    }
  }
  // The message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(errors.empty()) << errors.front();

  // Every fetch of one remote file answered one path, whose bytes are the remote file's.
  std::map<std::string, std::set<std::string>> paths;
  for (const auto& list : got) {
    for (const std::string& s : list) {
      // The remote names contain no equals sign, so the first one separates the two paths.
      const size_t eq = s.find('=');
      paths[s.substr(0, eq)].insert(s.substr(eq + 1));
    }
  }
  ASSERT_EQ(paths.size(), static_cast<size_t>(kThreads + 2));
  int64_t total = 0;
  for (const auto& [remotePath, locals] : paths) {
    ASSERT_EQ(locals.size(), 1u) << remotePath;
    EXPECT_EQ(ReadFileOrDie(*locals.begin()), remoteBytes(remotePath)) << remotePath;
    total += static_cast<int64_t>(remoteBytes(remotePath).size());
  }
  // Each thread copied the file once, in its first round; the later rounds were hits.
  EXPECT_EQ(counts.Count(vfstest::OpOpen, "/shared1.png"), kThreads);
  // Each copy is indexed and counted once, and no temporary file is left.
  EXPECT_EQ(cache->Len(), static_cast<size_t>(kThreads + 2));
  EXPECT_EQ(cache->Total(), total);
  EXPECT_EQ(names(dir).size(), static_cast<size_t>(kThreads + 2));
}

TEST_F(ImageCacheTest, ManyThreadsFetchingUnderATightBudget) {
  constexpr int kThreads = 6;
  Tree t;
  for (int i = 0; i < 12; ++i) t.SizedFile("f" + std::to_string(i) + ".png", 1'000);
  make(t);
  // Three of the twelve copies fit at a time, so the threads keep evicting what others have just
  // fetched.
  auto cache = newCache(dir, 3'500);
  std::atomic<int> failures{0};
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        for (int k = 0; k < 24; ++k) {
          // Each thread starts at another file and goes round all twelve twice. An eviction by
          // another thread must not make a fetch fail.
          if (!fetch(*cache, "/f" + std::to_string((i + k) % 12) + ".png").ok()) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(cache->Total(), 3'500);
  // All files have the same size, so a copy counted twice or an eviction not subtracted would
  // break this equation.
  EXPECT_EQ(cache->Total(), static_cast<int64_t>(cache->Len()) * 1'000);
  for (const std::string& n : names(dir)) EXPECT_FALSE(n.starts_with(".tmp-")) << n;
}

}  // namespace
}  // namespace orva::preview
