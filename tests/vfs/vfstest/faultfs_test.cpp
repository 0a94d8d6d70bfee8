/*
 * Checks a volume wrapper that shows each hooked operation and its path to a hook and returns the
 * hook's error in place of doing the work. A test typically makes a temporary tree, wraps a local
 * volume with a Recorder or a lambda as the hook, and then compares the returned error, the
 * recorded calls and what is really on disk. Close is the exception to refusal: the descriptor is
 * released even when the hook fails it. Operations on paths that have a hook name of their own run
 * from one table, once allowed and once refused.
 */
#include "orva/vfs/vfstest/faultfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "orva/vfs/localfs/localfs.h"
#include "support/remote_volume.h"
#include "support/tree.h"
#include "vfs/localfs/local_file.h"
#include "vfs/vfstest/fault_file.h"

namespace orva::vfstest {
namespace {

using testing::TempDir;
using testing::TempTree;
using testing::Tree;

// The defaulted equality lets a test compare a whole list of calls at once, order included.
struct Call {
  std::string op;
  std::string path;
  bool operator==(const Call&) const = default;
};

// A hook that records every call and fails the operations named in `failing` with `failure`.
struct Recorder {
  std::vector<Call> calls;
  // Looked up at each call, so a test can change it after the hook was handed over, for instance
  // to let the open pass and refuse the reads.
  std::vector<std::string> failing;
  Error failure = Error::New("injected failure");

  HookFunc hook() {
    // The hook holds a pointer to this Recorder, which must therefore stay in place and outlive
    // every use of the volume it was given to.
    return [this](Op op, const std::string& p) -> Error {
      // Recorded before the decision, so refused calls are in the list too.
      calls.push_back({std::string(op), p});
      for (const auto& f : failing) {
        if (f == op) return failure;
      }
      return {};
    };
  }
  int count(std::string_view op) const {
    int n = 0;
    for (const auto& c : calls) n += c.op == op ? 1 : 0;
    return n;
  }
};

// The view points into the string's own storage: it must not be used after the string is resized
// or gone.
std::span<std::byte> bytes(std::string& s) {
  return std::as_writable_bytes(std::span<char>(s.data(), s.size()));
}

// Reads up to the first error of any kind, the end of the file included, and does not tell which
// it was; a read that broke off early shows only when the caller compares the text.
std::string readAll(vfs::File& f) {
  std::string out, buf(4096, '\0');
  for (;;) {
    auto r = f.Read(bytes(buf));
    // Appended before the error is looked at, so bytes that arrive together with the end are kept.
    out.append(buf.data(), r.N);
    if (r.Err) break;
  }
  return out;
}

Tree sampleTree() {
  return Tree()
      .File("a.txt", "alpha")
      .File("big.txt", FixtureBig)
      .Dir("dir")
      .File("dir/x", "x")
      .Symlink("link", "a.txt")
      .Symlink("dangling", "missing");
}

// The digit at an offset is the offset modulo ten, so a read that starts one byte off gives a
// different text. Tests that split the fixture into chunks rely on the exact size.
TEST(FixtureBigTest, IsTenThousandDigitsInRuns) {
  ASSERT_EQ(FixtureBig.size(), 10'000u);
  for (size_t i = 0; i < FixtureBig.size(); ++i) {
    ASSERT_EQ(FixtureBig[i], static_cast<char>('0' + i % 10)) << "at " << i;
  }
}

TEST(FaultFSTest, WithoutHookAnswersLikeTheBareVolume) {
  TempTree t(sampleTree());
  auto bare = localfs::New();
  FaultFS ffs(bare);
  auto ctx = Context::Background();

  EXPECT_EQ(ffs.Volume(), bare->Volume());
  EXPECT_EQ(ffs.Kind(), bare->Kind());
  EXPECT_EQ(ffs.Label(), bare->Label());
  // Compares addresses: the wrapper must hand out the volume's own object, not an equal one.
  EXPECT_EQ(&ffs.Paths(), &bare->Paths());
  EXPECT_EQ(ffs.Caps().Trash, bare->Caps().Trash);

  for (const char* rel : {"a.txt", "dir", "link", "dangling", "missing"}) {
    const std::string p = t.Path(rel);
    auto want = bare->Lstat(ctx, p);
    auto got = ffs.Lstat(ctx, p);
    ASSERT_EQ(got.ok(), want.ok()) << rel;
    // Only "missing" is expected to end up here, since lstat of a dangling link succeeds on the
    // link itself. There is no record to compare then, hence the continue.
    if (!want.ok()) {
      EXPECT_EQ(got.error().message(), want.error().message());
      EXPECT_TRUE(Is(got.error(), ErrNotExist));
      continue;
    }
    EXPECT_EQ(got->Name, want->Name);
    EXPECT_EQ(got->Mode, want->Mode);
    EXPECT_EQ(got->Size, want->Size);
    EXPECT_EQ(got->ModTime, want->ModTime);
    EXPECT_EQ(got->Target != nullptr, want->Target != nullptr);
    EXPECT_EQ(got->LinkErr.message(), want->LinkErr.message());
  }

  auto want = bare->ReadDir(ctx, t.path());
  auto got = ffs.ReadDir(ctx, t.path());
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->size(), want->size());
  for (size_t i = 0; i < got->size(); ++i) EXPECT_EQ((*got)[i].Name, (*want)[i].Name);

  auto link = ffs.ReadLink(ctx, t.Path("link"));
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(*link, "a.txt");

  auto f = ffs.Open(ctx, t.Path("big.txt"));
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(readAll(**f), FixtureBig);
  auto st = (*f)->Stat();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Size, 10'000);
  EXPECT_FALSE((*f)->Close());
}

TEST(FaultFSTest, HookCountsOpensButNotLstats) {
  TempTree t(sampleTree());
  std::atomic<int> opens{0};
  FaultFS ffs(localfs::New(), [&](Op op, const std::string&) -> Error {
    if (op == OpOpen) ++opens;
    return {};
  });
  auto ctx = Context::Background();
  for (int i = 0; i < 2; ++i) {
    auto f = ffs.Open(ctx, t.Path("a.txt"));
    ASSERT_TRUE(f.ok());
    EXPECT_FALSE((*f)->Close());
  }
  EXPECT_TRUE(ffs.Lstat(ctx, t.Path("a.txt")).ok());
  EXPECT_TRUE(ffs.Lstat(ctx, t.Path("a.txt")).ok());
  // The two Lstat calls meet the hook as well, but under their own name, so the counter stays at
  // the two opens.
  EXPECT_EQ(opens.load(), 2);
}

TEST(FaultFSTest, FailedOpenReturnsTheHookErrorAndNeverReachesTheVolume) {
  TempTree t(sampleTree());
  // The inner wrapper tells whether the wrapped volume was asked at all.
  Recorder inner;
  // Two wrappers are stacked: the outer one refuses, and the recorder of the inner one would show
  // an open that got through.
  auto innerFS = std::make_shared<FaultFS>(localfs::New(), inner.hook());
  const Error denied = Error::Wrap("open refused: permission denied", {ErrPermission});
  FaultFS ffs(innerFS,
              [&](Op op, const std::string&) -> Error { return op == OpOpen ? denied : Error{}; });

  auto f = ffs.Open(Context::Background(), t.Path("a.txt"));
  ASSERT_FALSE(f.ok());
  EXPECT_TRUE(f.error() == denied) << "the very error value, not a copy with the same text";
  EXPECT_TRUE(Is(f.error(), ErrPermission));
  EXPECT_EQ(inner.count(OpOpen), 0);

  // A failure of the volume itself comes back unchanged, and no file is made.
  auto missing = FaultFS(localfs::New()).Open(Context::Background(), t.Path("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  EXPECT_EQ(missing.error().message(), "open " + t.Path("missing") + ": no such file or directory");
}

TEST(FaultFSTest, FailingCloseStillReleasesTheDescriptor) {
  TempTree t(sampleTree());
  const Error stuck = Error::New("close refused");
  FaultFS ffs(localfs::New(),
              [&](Op op, const std::string&) -> Error { return op == OpClose ? stuck : Error{}; });
  auto f = ffs.Open(Context::Background(), t.Path("a.txt"));
  ASSERT_TRUE(f.ok());
  // Reaches through the wrapper to the local file underneath, the only way here to learn the
  // descriptor's number. Both pointers stay usable after Close, because f still owns the objects.
  auto* wrapped = dynamic_cast<faultFile*>(f->get());
  ASSERT_NE(wrapped, nullptr);
  auto* local = dynamic_cast<localfs::detail::LocalFile*>(wrapped->File.get());
  ASSERT_NE(local, nullptr);
  // Noted before the close, after which Fd() answers -1.
  const int fd = local->Fd();
  ASSERT_GE(fd, 0);
  ASSERT_NE(::fcntl(fd, F_GETFD), -1);

  EXPECT_TRUE((*f)->Close() == stuck);
  EXPECT_EQ(local->Fd(), -1);
  // Cleared so that EBADF below can only come from the probe. The probe also counts on nothing
  // opening a file in between, as the kernel gives out the lowest free number again.
  errno = 0;
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " is still open";
  EXPECT_EQ(errno, EBADF);

  // A second close reaches the file again, which reports it was closed already.
  const Error again = (*f)->Close();
  // The hook's error takes precedence over the file's own result, so the caller sees the same
  // value both times.
  EXPECT_TRUE(again == stuck);
}

TEST(FaultFSTest, CloseWithoutHookErrorGivesTheFilesOwnResult) {
  TempTree t(sampleTree());
  FaultFS ffs(localfs::New());
  auto f = ffs.Open(Context::Background(), t.Path("a.txt"));
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE((*f)->Close());
  const Error second = (*f)->Close();
  EXPECT_TRUE(Is(second, ErrClosed)) << second.message();
}

TEST(FaultFSTest, HookThatCancelsAtFirstReadLetsTheReadFinish) {
  TempTree t(sampleTree());
  CancelScope scope(Context::Background());
  std::atomic<int> reads{0};
  FaultFS ffs(localfs::New(), [&](Op op, const std::string&) -> Error {
    // fetch_add answers the old count, so only the first read cancels.
    if (op == OpRead && reads.fetch_add(1) == 0) {
      scope.Cancel();
      // Leaves time between the cancellation and the read itself, so that a read which reacted to
      // the context would have the chance to fail.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  });
  const Context& ctx = scope.context();
  auto f = ffs.Open(ctx, t.Path("a.txt"));
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(ctx.Err());

  std::string buf(16, '\0');
  auto r = (*f)->Read(bytes(buf));
  EXPECT_FALSE(r.Err) << r.Err.message();
  EXPECT_EQ(buf.substr(0, r.N), "alpha");
  // The caller notices at its next look at the context.
  EXPECT_TRUE(Is(ctx.Err(), ErrCancelled));
  EXPECT_FALSE((*f)->Close());
}

TEST(FaultFSTest, ChunkedReadMeetsTheHookOncePerChunk) {
  TempTree t(sampleTree());
  Recorder rec;
  FaultFS ffs(localfs::New(), rec.hook());
  const std::string p = t.Path("big.txt");
  auto f = ffs.Open(Context::Background(), p);
  ASSERT_TRUE(f.ok());
  // Four chunks of 2,500 make exactly the 10,000 bytes of the fixture, so no further read is
  // needed to find the end and the hook sees four reads.
  std::string got, chunk(2'500, '\0');
  for (int i = 0; i < 4; ++i) {
    auto r = (*f)->Read(bytes(chunk));
    ASSERT_FALSE(r.Err) << r.Err.message();
    // The whole chunk is appended below, so a short read would bring in bytes left over from the
    // round before.
    ASSERT_EQ(r.N, chunk.size());
    got += chunk;
  }
  EXPECT_EQ(got, FixtureBig);
  EXPECT_EQ(rec.calls,
            (std::vector<Call>{{"open", p}, {"read", p}, {"read", p}, {"read", p}, {"read", p}}));
  // Stat of the open file passes no hook.
  EXPECT_TRUE((*f)->Stat().ok());
  EXPECT_EQ(rec.calls.size(), 5u);
}

TEST(FaultFSTest, FailedReadReadsNothing) {
  TempTree t(sampleTree());
  Recorder rec;
  FaultFS ffs(localfs::New(), rec.hook());
  auto f = ffs.Open(Context::Background(), t.Path("a.txt"));
  ASSERT_TRUE(f.ok());
  // Set only after Open. The two kinds of read have separate names and must be refused separately.
  rec.failing = {"read", "readat"};
  std::string buf(3, '\0');
  auto r = (*f)->Read(bytes(buf));
  EXPECT_EQ(r.N, 0u);
  EXPECT_TRUE(r.Err == rec.failure);
  auto ra = (*f)->ReadAt(bytes(buf), 1);
  EXPECT_EQ(ra.N, 0u);
  EXPECT_TRUE(ra.Err == rec.failure);
  // The refused read did not move the file position.
  rec.failing.clear();
  r = (*f)->Read(bytes(buf));
  // Had the refused read moved the position by its three bytes, this would give "ha", the rest of
  // "alpha".
  EXPECT_EQ(buf.substr(0, r.N), "alp");
  EXPECT_FALSE((*f)->Close());
}

// Every operation with a name of its own meets the hook with that name and its path, and does
// nothing when the hook refuses.
struct OpCase {
  std::string op;
  std::string path;  // relative to the tree; what the hook must see
  // Performs the operation and answers its error, which must be empty on success.
  std::function<Error(FaultFS&, const Context&, const TempDir&)> run;
  // Null for operations that change nothing. The others look at the disk with system calls, not
  // through the wrapper under test.
  std::function<bool(const TempDir&)> happened;  // whether the operation took effect
};

// Uses lstat, so a link counts by itself, whether or not its target is there. Any failure of lstat
// reads as absent.
bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::vector<OpCase> opCases() {
  const Time when = TimeFromTimespec(1'000'000'000, 0);
  return {
      {"stat", "link",
       [](FaultFS& fs, const Context& ctx, const TempDir& t) {
         return fs.Stat(ctx, t.Path("link")).error();
       },
       nullptr},
      {"realpath", "link",
       [](FaultFS& fs, const Context& ctx, const TempDir& t) {
         return fs.RealPath(ctx, t.Path("link")).error();
       },
       nullptr},
      {"mkdir", "newdir",
       [](FaultFS& fs, const Context& ctx, const TempDir& t) {
         return fs.Mkdir(ctx, t.Path("newdir"), 0755);
       },
       [](const TempDir& t) { return exists(t.Path("newdir")); }},
      {"remove", "a.txt",
       [](FaultFS& fs, const Context& ctx, const TempDir& t) {
         return fs.Remove(ctx, t.Path("a.txt"));
       },
       [](const TempDir& t) { return !exists(t.Path("a.txt")); }},
      {"rename", "a.txt",
       [](FaultFS& fs, const Context& ctx, const TempDir& t) {
         // Of the two paths the hook is shown the old one.
         return fs.Rename(ctx, t.Path("a.txt"), t.Path("b.txt"), vfs::NoReplace);
       },
       [](const TempDir& t) { return exists(t.Path("b.txt")); }},
      {"chmod", "a.txt",
       [](FaultFS& fs, const Context& ctx, const TempDir& t) {
         return fs.Chmod(ctx, t.Path("a.txt"), 0600);
       },
       [](const TempDir& t) {
         struct stat st {};
         // The refused pass expects false, so the tree must not create the file with mode 0600 to
         // begin with.
         return ::stat(t.Path("a.txt").c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
       }},
      {"chtimes", "a.txt",
       [when](FaultFS& fs, const Context& ctx, const TempDir& t) {
         return fs.Chtimes(ctx, t.Path("a.txt"), when, when);
       },
       [](const TempDir& t) {
         struct stat st {};
         return ::stat(t.Path("a.txt").c_str(), &st) == 0 && st.st_mtim.tv_sec == 1'000'000'000;
       }},
      {"symlink", "newlink",
       [](FaultFS& fs, const Context& ctx, const TempDir& t) {
         return fs.Symlink(ctx, "a.txt", t.Path("newlink"));
       },
       [](const TempDir& t) { return exists(t.Path("newlink")); }},
      {"create", "new.txt",
       [](FaultFS& fs, const Context& ctx, const TempDir& t) {
         auto f = fs.Create(ctx, t.Path("new.txt"), 0644, vfs::CreateExcl);
         if (!f.ok()) return f.error();
         // This close meets the hook too, so an allowed create records two calls.
         return (*f)->Close();
       },
       [](const TempDir& t) { return exists(t.Path("new.txt")); }},
  };
}

TEST(FaultFSTest, OtherOperationsMeetTheHookByName) {
  for (const auto& c : opCases()) {
    for (bool refuse : {false, true}) {
      SCOPED_TRACE(c.op + (refuse ? " refused" : " allowed"));
      // A fresh tree for each pass, because remove and rename use up the file they work on.
      TempTree t(sampleTree());
      Recorder rec;
      if (refuse) rec.failing = {c.op};
      FaultFS ffs(localfs::New(), rec.hook());
      Error err = c.run(ffs, Context::Background(), t);
      // Must stop the test here: front() on an empty list is undefined.
      ASSERT_FALSE(rec.calls.empty());
      // Only the first call is compared, since the create case adds a close after it.
      EXPECT_EQ(rec.calls.front(), (Call{c.op, t.Path(c.path)}));
      if (refuse) {
        EXPECT_TRUE(err == rec.failure) << err.message();
        // Calling an empty std::function would throw.
        if (c.happened) {
          EXPECT_FALSE(c.happened(t));
        }
      } else {
        EXPECT_FALSE(err) << err.message();
        if (c.happened) {
          EXPECT_TRUE(c.happened(t));
        }
      }
    }
  }
}

TEST(FaultFSTest, CreatedFilesWriteAndSyncThroughTheHook) {
  TempDir t;
  Recorder rec;
  FaultFS ffs(localfs::New(), rec.hook());
  const std::string p = t.Path("out.txt");
  auto f = ffs.Create(Context::Background(), p, 0644, vfs::CreateExcl);
  ASSERT_TRUE(f.ok()) << f.error().message();
  std::string data = "hello";
  auto w = (*f)->Write(std::as_bytes(std::span<char>(data.data(), data.size())));
  EXPECT_FALSE(w.Err);
  EXPECT_EQ(w.N, 5u);
  EXPECT_FALSE((*f)->Sync());

  rec.failing = {"write", "sync"};
  auto refused = (*f)->Write(std::as_bytes(std::span<char>(data.data(), data.size())));
  EXPECT_EQ(refused.N, 0u);
  EXPECT_TRUE(refused.Err == rec.failure);
  EXPECT_TRUE((*f)->Sync() == rec.failure);
  rec.failing.clear();
  EXPECT_FALSE((*f)->Close());

  EXPECT_EQ(testing::ReadFileOrDie(p), "hello") << "the refused write wrote nothing";
  // The refused write and sync appear beside the ones that passed, six calls in all.
  EXPECT_EQ(
      rec.calls,
      (std::vector<Call>{
          {"create", p}, {"write", p}, {"sync", p}, {"write", p}, {"sync", p}, {"close", p}}));
}

TEST(FaultFSTest, FailedListingAndLinkReadGiveTheHookError) {
  TempTree t(sampleTree());
  Recorder rec;
  rec.failing = {"lstat", "readdir", "readlink"};
  FaultFS ffs(localfs::New(), rec.hook());
  auto ctx = Context::Background();
  auto st = ffs.Lstat(ctx, t.Path("a.txt"));
  auto dir = ffs.ReadDir(ctx, t.path());
  auto link = ffs.ReadLink(ctx, t.Path("link"));
  EXPECT_TRUE(st.error() == rec.failure);
  EXPECT_TRUE(dir.error() == rec.failure);
  EXPECT_TRUE(link.error() == rec.failure);
  EXPECT_EQ(rec.calls,
            (std::vector<Call>{
                {"lstat", t.Path("a.txt")}, {"readdir", t.path()}, {"readlink", t.Path("link")}}));
}

TEST(FaultFSTest, TrashGoesToALocalVolumeOnly) {
  TempTree t(Tree().File("a.txt", "alpha").Dir("data"));
  localfs::trashConfig cfg;
  // Puts the trash inside the temporary tree, which keeps the test out of the user's real one. The
  // lambda refers to t, so the tree must outlive the volume.
  cfg.dataHome = [&]() -> Expected<std::string> { return t.Path("data"); };
  cfg.uid = static_cast<int>(::geteuid());
  cfg.statDev = localfs::lstatDev;
  cfg.now = [] { return TimeFromTimespec(0, 0); };
  auto local = std::make_shared<localfs::FS>(cfg);
  auto ctx = Context::Background();

  Recorder rec;
  rec.failing = {"trash"};
  FaultFS refusing(local, rec.hook());
  EXPECT_TRUE(refusing.Trash(ctx, t.Path("a.txt")) == rec.failure);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{"trash", t.Path("a.txt")}}));
  EXPECT_TRUE(exists(t.Path("a.txt")));

  // The same local volume lies underneath, yet the wrapped volume is now of another type, and that
  // alone has to make Trash unsupported.
  FaultFS other(std::make_shared<orva::testing::RemoteVolume>(local));
  Error unsupported = other.Trash(ctx, t.Path("a.txt"));
  EXPECT_TRUE(Is(unsupported, ErrUnsupported)) << unsupported.message();
  EXPECT_TRUE(exists(t.Path("a.txt")));

  // Comes last because it takes a.txt away, which both checks above still need in place.
  FaultFS passing(local);
  EXPECT_FALSE(passing.Trash(ctx, t.Path("a.txt")));
  EXPECT_FALSE(exists(t.Path("a.txt")));
  // The freedesktop trash layout keeps the contents under Trash/files, below the data directory.
  EXPECT_EQ(testing::ReadFileOrDie(t.Path("data/Trash/files/a.txt")), "alpha");
}

}  // namespace
}  // namespace orva::vfstest
