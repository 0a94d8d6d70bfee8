/*
 * Runs the local volume against real trees on disk and checks its records, listings, errors and
 * changes. A test declares a Tree, has TempTree create it, calls the volume through the fixture's
 * fs and ctx, then looks at the result or at the disk again. Errors are compared by kind with Is,
 * and by exact text where the wording matters. An Error converts to true when something went
 * wrong, so EXPECT_FALSE around Close, Mkdir or Rename expects success. The last two tests close a
 * file while a second thread reads from it.
 */
#include "orva/vfs/localfs/localfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/tree.h"
#include "vfs/localfs/local_file.h"
#include "vfs/localfs/local_internal.h"

namespace orva::localfs {
namespace {

using orva::testing::TempTree;
using orva::testing::Tree;
using namespace std::chrono_literals;

// googletest builds a new fixture object for each test, so no test sees another's fs or ctx.
class LocalFSTest : public ::testing::Test {
 protected:
  std::shared_ptr<FS> fs = New();
  Context ctx = Context::Background();

  // Keeps the order of the list, so comparing the result with a vector checks the sorting as well
  // as the names.
  std::vector<std::string> names(const std::vector<vfs::FileInfo>& list) {
    std::vector<std::string> out;
    for (const auto& fi : list) out.push_back(fi.Name);
    return out;
  }
};

TEST_F(LocalFSTest, Identity) {
  EXPECT_EQ(fs->Kind(), vfs::KindLocal);
  EXPECT_EQ(fs->Volume(), "local");
  EXPECT_EQ(fs->Label(), "local");
  EXPECT_EQ(fs->String(), "local");
  vfs::Caps c = fs->Caps();
  EXPECT_FALSE(c.ReadOnly);
  EXPECT_TRUE(c.AtomicReplace && c.NoReplace && c.Symlinks && c.Chmod && c.Chtimes && c.Fsync &&
              c.Trash && c.Exec);
}

TEST_F(LocalFSTest, ListingIsInByteOrder) {
  TempTree t(Tree().File("b", "").File("A", "").File("a", "").Dir("_d").File("B", ""));
  auto list = fs->ReadDir(ctx, t.path());
  ASSERT_TRUE(list.ok()) << list.error().message();
  // Byte values decide: A is 0x41, B 0x42, _ 0x5F, a 0x61 and b 0x62. A sort that ignored case
  // would put a beside A and not give this order.
  EXPECT_EQ(names(*list), (std::vector<std::string>{"A", "B", "_d", "a", "b"}));
  EXPECT_TRUE((*list)[2].IsDir());
}

TEST_F(LocalFSTest, EmptyDirectoryListsNothing) {
  TempTree t(Tree().Dir("empty"));
  auto list = fs->ReadDir(ctx, t.Path("empty"));
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
}

TEST_F(LocalFSTest, RecordOfAFile) {
  // The nonzero sub-second part makes the comparison with ModTime fail if the nanoseconds get lost
  // on the way.
  Time mtime = TimeFromTimespec(1'700'000'000, 123'456'789);
  TempTree t(Tree().File("f.txt", "hello", {.mode = 0640, .mtime = mtime}));
  auto fi = fs->Lstat(ctx, t.Path("f.txt"));
  ASSERT_TRUE(fi.ok());
  EXPECT_EQ(fi->Name, "f.txt");
  EXPECT_EQ(fi->Size, 5);
  // A regular file carries no type bit, so the whole Mode equals the permission bits.
  EXPECT_EQ(fi->Mode, 0640u);
  EXPECT_EQ(fi->ModTime, mtime);
  EXPECT_FALSE(fi->Target);
  EXPECT_FALSE(fi->LinkErr);
}

TEST_F(LocalFSTest, ModeFlags) {
  TempTree t(Tree()
                 .Dir("sticky", {.mode = 01777})
                 .File("suid", "", {.mode = 04755})
                 .File("sgid", "", {.mode = 02755}));
  // The leading octal digit is expected back as a flag: 01777 is 01000, reported as FlagSticky,
  // plus 0777. In the same way 04000 becomes FlagSetuid and 02000 FlagSetgid.
  EXPECT_EQ(fs->Lstat(ctx, t.Path("sticky"))->Mode, vfs::TypeDir | vfs::FlagSticky | 0777);
  EXPECT_EQ(fs->Lstat(ctx, t.Path("suid"))->Mode, vfs::FlagSetuid | 0755);
  EXPECT_EQ(fs->Lstat(ctx, t.Path("sgid"))->Mode, vfs::FlagSetgid | 0755);
  // Masked to the type bits, because the permissions of /dev/null are the machine's affair. A
  // character device has two bits set, the general device bit and the character one.
  EXPECT_EQ(fs->Lstat(ctx, "/dev/null")->Mode & vfs::TypeMask,
            vfs::TypeDevice | vfs::TypeCharDevice);
}

TEST_F(LocalFSTest, NameOfAPath) {
  EXPECT_EQ(fs->Lstat(ctx, "/")->Name, "/");
  TempTree t(Tree().Dir("dir"));
  // Trailing slashes are not part of the name, be it one or two; the root, which is nothing but a
  // slash, keeps it.
  EXPECT_EQ(fs->Lstat(ctx, t.Path("dir") + "/")->Name, "dir");
  EXPECT_EQ(fs->Lstat(ctx, t.Path("dir") + "//")->Name, "dir");
  // Asked of the helper directly: lstat of an empty path fails with ENOENT, so Lstat could not
  // show this case.
  EXPECT_EQ(detail::baseName(""), ".");
}

TEST_F(LocalFSTest, BrokenLink) {
  TempTree t(Tree().Symlink("broken", "nowhere"));
  auto fi = fs->Lstat(ctx, t.Path("broken"));
  // The link itself exists, so Lstat succeeds. That it leads nowhere is part of the record: Target
  // stays empty and LinkErr holds the reason.
  ASSERT_TRUE(fi.ok());
  EXPECT_TRUE(fi->IsSymlink());
  EXPECT_FALSE(fi->Target);
  ASSERT_TRUE(fi->LinkErr);
  EXPECT_TRUE(Is(fi->LinkErr, ErrNotExist));
  // The text says stat and not lstat, because the step that failed is the one that follows the
  // link.
  EXPECT_EQ(fi->LinkErr.message(), "stat " + t.Path("broken") + ": no such file or directory");
}

TEST_F(LocalFSTest, LinkToADirectory) {
  TempTree t(Tree().Dir("real").Symlink("link", "real"));
  auto fi = fs->Lstat(ctx, t.Path("link"));
  ASSERT_TRUE(fi.ok());
  EXPECT_TRUE(fi->Mode & vfs::TypeSymlink);
  ASSERT_TRUE(fi->Target);
  EXPECT_EQ(fi->Target->Name, "link") << "a target record carries the link's name";
  EXPECT_TRUE(fi->Target->IsDir());
  // NavigableDir looks through the link and IsDir does not, so code that must not follow links has
  // to ask IsDir.
  EXPECT_TRUE(fi->NavigableDir());
  EXPECT_FALSE(fi->IsDir());
  EXPECT_EQ(fi->Size, static_cast<int64_t>(std::string("real").size()))
      << "the link's own size, not the target's";
}

TEST_F(LocalFSTest, LoopingLinksAreRecordsNotErrors) {
  // a leads to b and b back to a, so the system gives up on following either. The plain file f
  // shows that good entries are still listed beside them.
  TempTree t(Tree().Symlink("a", "b").Symlink("b", "a").File("f", "x"));
  auto list = fs->ReadDir(ctx, t.path());
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  // In byte order a and b come before f, so indexes 0 and 1 are the two links.
  for (int i = 0; i < 2; ++i) {
    const auto& fi = (*list)[i];
    EXPECT_TRUE(fi.IsSymlink());
    EXPECT_FALSE(fi.Target);
    ASSERT_TRUE(fi.LinkErr) << fi.Name;
    EXPECT_NE(fi.LinkErr.message().find("too many levels of symbolic links"), std::string::npos)
        << fi.LinkErr.message();
  }
}

TEST_F(LocalFSTest, NamedPipeIsListedAndExaminedWithoutOpening) {
  TempTree t(Tree().Pipe("fifo"));
  // Opening a pipe with no writer would block this test forever.
  auto list = fs->ReadDir(ctx, t.path());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].Mode & vfs::TypeNamedPipe);
  EXPECT_EQ((*list)[0].Size, 0);
  auto fi = fs->Lstat(ctx, t.Path("fifo"));
  ASSERT_TRUE(fi.ok());
  EXPECT_TRUE(fi->Mode & vfs::TypeNamedPipe);
}

// The three trees lie around the mark: 1023 entries stop short of the check, 1024 just reach it,
// and 3000 go past it.
TEST_F(LocalFSTest, ListingLooksAtTheContextEvery1024Entries) {
  Tree big;
  for (int i = 0; i < 3000; ++i) big.File("f" + std::to_string(i), "");
  TempTree t3000(big);
  Tree small;
  for (int i = 0; i < 1023; ++i) small.File("f" + std::to_string(i), "");
  TempTree t1023(small);
  Tree exact;
  for (int i = 0; i < 1024; ++i) exact.File("f" + std::to_string(i), "");
  TempTree t1024(exact);

  CancelScope scope(Context::Background());
  // Cancelled before any listing starts, so the outcome depends on the number of entries and not
  // on timing.
  scope.Cancel();
  auto cancelled = fs->ReadDir(scope.context(), t3000.path());
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().message(), "context canceled");
  EXPECT_TRUE(Is(cancelled.error(), ErrCancelled));

  auto under = fs->ReadDir(scope.context(), t1023.path());
  ASSERT_TRUE(under.ok()) << "a listing of fewer than 1024 entries never looks at the context";
  EXPECT_EQ(under->size(), 1023u);

  EXPECT_FALSE(fs->ReadDir(scope.context(), t1024.path()).ok());

  // A timeout of zero has run out from the start. Its error is of another kind than cancelling, so
  // a caller can tell the two apart.
  Context expired = WithTimeout(Context::Background(), 0ns);
  auto late = fs->ReadDir(expired, t3000.path());
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "context deadline exceeded");
  EXPECT_FALSE(Is(late.error(), ErrCancelled));

  // The same tree under a live context lists whole, which shows that the failures above came from
  // the context and not from the size.
  auto full = fs->ReadDir(ctx, t3000.path());
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->size(), 3000u);
}

TEST_F(LocalFSTest, NamesWithTheirTypes) {
  TempTree t(Tree().File("b", "").Dir("a").Symlink("c", "a").Pipe("d").File(".e", ""));
  auto names = fs->ReadDirNames(ctx, t.path());
  ASSERT_TRUE(names.ok());
  ASSERT_EQ(names->size(), 5u);
  // Expected in byte order: the dot is 0x2E and sorts before the letters, and hidden names are not
  // left out. Type 0 is a regular file.
  const std::pair<const char*, vfs::FileMode> want[] = {
      {".e", 0}, {"a", vfs::TypeDir}, {"b", 0}, {"c", vfs::TypeSymlink}, {"d", vfs::TypeNamedPipe}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*names)[i].Name, want[i].first);
    // ext4 and tmpfs report types; a file system that does not leaves TypeKnown false.
    if ((*names)[i].TypeKnown) {
      EXPECT_EQ((*names)[i].Type, want[i].second) << want[i].first;
    }
  }
  EXPECT_TRUE(Is(fs->ReadDirNames(ctx, t.Path("missing")).error(), ErrNotExist));

  Tree big;
  for (int i = 0; i < 1024; ++i) big.File("f" + std::to_string(i), "");
  TempTree t1024(big);
  CancelScope scope(Context::Background());
  scope.Cancel();
  // The same cancelled context fails on 1024 names and goes unnoticed on the five of t, so
  // ReadDirNames follows the rule that ReadDir does.
  EXPECT_TRUE(Is(fs->ReadDirNames(scope.context(), t1024.path()).error(), ErrCancelled));
  EXPECT_TRUE(fs->ReadDirNames(scope.context(), t.path()).ok())
      << "fewer than 1024 names never look at the context";
}

TEST_F(LocalFSTest, MissingEntries) {
  TempTree t(Tree().File("file", "x"));
  const std::string missing = t.Path("missing");
  auto fi = fs->Lstat(ctx, missing);
  ASSERT_FALSE(fi.ok());
  EXPECT_EQ(fi.error().message(), "lstat " + missing + ": no such file or directory");
  EXPECT_TRUE(Is(fi.error(), ErrNotExist));
  EXPECT_TRUE(Is(fs->Open(ctx, missing).error(), ErrNotExist));
  EXPECT_TRUE(Is(fs->ReadLink(ctx, missing).error(), ErrNotExist));
  EXPECT_TRUE(Is(fs->ReadDir(ctx, missing).error(), ErrNotExist));
  // The path exists but cannot be opened as a directory, hence "open" in the message where Lstat
  // above says "lstat".
  auto notDir = fs->ReadDir(ctx, t.Path("file"));
  ASSERT_FALSE(notDir.ok());
  EXPECT_EQ(notDir.error().message(), "open " + t.Path("file") + ": not a directory");
}

TEST_F(LocalFSTest, UnreadableDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  TempTree t(Tree().Dir("locked", {.mode = 0}));
  EXPECT_TRUE(Is(fs->ReadDir(ctx, t.Path("locked")).error(), ErrPermission));
}

// Runs in a child as `nobody`: lists a directory it may read but not search.
[[noreturn]] void listUnsearchableAsNobody(const std::string& dir) {
  // The group goes first: once the uid is dropped, the process may no longer change its gid.
  // Started by an ordinary user, the child stays that user, to whom mode 0644 denies searching
  // just the same.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
  auto listed = localfs::New()->ReadDir(Context::Background(), dir);
  // The checks end in _exit with a code of their own, because an assertion that failed in the
  // child would not be recorded in the parent. The code tells which check it was: 5, for instance,
  // means the listing did not have two entries.
  if (!listed.ok()) _exit(4);
  if (listed->size() != 2) _exit(5);
  for (const vfs::FileInfo& fi : *listed) {
    if (!Is(fi.Err, ErrPermission) || fi.Size != 0) _exit(6);
    if (fi.Err.message() != "lstat " + dir + "/" + fi.Name + ": permission denied") _exit(7);
    if (fi.Name == "sub" && !fi.IsDir()) _exit(8);
    if (fi.Name != "sub" && fi.Name != "y") _exit(9);
  }
  _exit(0);
}

// Mode 0644 on a directory: its names can be read, its entries not examined. The listing names
// them with what the directory itself says and an error each, rather than failing whole.
TEST_F(LocalFSTest, ADirectoryThatCanBeReadButNotSearchedListsItsNames) {
  TempTree t(Tree().File("d/y", "data").Dir("d/sub"));
  ASSERT_EQ(::chmod(t.Path("d").c_str(), 0644), 0);
  // When the tests run as root the child is another user, who needs search permission on the top
  // of the tree to get to d at all.
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  // This style starts the test program anew for the child and runs this test there up to
  // EXPECT_EXIT, rather than carrying on from a fork of a process that may have threads. The lines
  // above therefore run in the child too, on a tree of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(listUnsearchableAsNobody(t.Path("d")), ::testing::ExitedWithCode(0), "");
  // An ordinary user cannot delete d/y and d/sub without search permission on d, so it is given
  // back before t is destroyed.
  ASSERT_EQ(::chmod(t.Path("d").c_str(), 0755), 0);
}

// A link reached through another link and "..": its target is looked up where the entry really
// is, not at the path cleaned as text.
TEST_F(LocalFSTest, LinkTargetsAreLookedUpWhereTheEntryIs) {
  TempTree t(Tree()
                 .Dir("real/sub")
                 .File("real/target", "real one")
                 .Symlink("real/sub/up", "../target")
                 .Symlink("link", "real/sub")
                 .File("target", "decoy, longer than the real one"));
  // The system takes link to real/sub, ".." to real and sub to real/sub, whose one entry is up.
  // Its text ../target then means real/target, 8 bytes long. Cleaned as text the path would be
  // sub, and ../target from there is the longer decoy.
  auto listed = fs->ReadDir(ctx, t.Path("link/../sub"));
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  ASSERT_TRUE((*listed)[0].Target) << (*listed)[0].LinkErr.message();
  EXPECT_EQ((*listed)[0].Target->Size, 8);
}

TEST_F(LocalFSTest, ReadLinkGivesTheTextAsStored) {
  // Long enough to show up a buffer that cuts the text short.
  std::string longTarget(1000, 'x');
  TempTree t(Tree().Symlink("rel", "../a/./b//c").Symlink("long", longTarget).File("f", ""));
  EXPECT_EQ(*fs->ReadLink(ctx, t.Path("rel")), "../a/./b//c");
  EXPECT_EQ(*fs->ReadLink(ctx, t.Path("long")), longTarget);
  EXPECT_FALSE(fs->ReadLink(ctx, t.Path("f")).ok());
}

TEST_F(LocalFSTest, MapErrWrapsReadOnly) {
  Error sys = Error::FromErrno(EROFS, "open /mnt/x");
  // EROFS lies below a wrapping here, and mapErr still finds it. The read-only text goes in front
  // and the old message is kept whole behind it.
  Error mapped = detail::mapErr(Wrap("writing", sys));
  EXPECT_EQ(mapped.message(), "read-only file system: writing: open /mnt/x: read-only file system");
  EXPECT_TRUE(Is(mapped, vfs::ErrReadOnly));
  Error perm = detail::mapErr(
      Error::Wrap("x", {Error::FromErrno(EROFS, "a"), Error::FromErrno(EACCES, "b")}));
  EXPECT_TRUE(Is(perm, vfs::ErrReadOnly));
  EXPECT_TRUE(Is(perm, ErrPermission)) << "keeps the kinds it matched before";
  Error other = Error::FromErrno(ENOENT, "lstat /x");
  EXPECT_EQ(detail::mapErr(other), other) << "any other error is returned unchanged";
  // No error in gives no error out, so the result of a call that succeeded can be passed through
  // as it is.
  EXPECT_FALSE(detail::mapErr(Error{}));
}

TEST_F(LocalFSTest, StatFollowsLinks) {
  TempTree t(Tree().File("target", "12345").Symlink("link", "target").Symlink("bad", "none"));
  // Name comes from the path asked for, the rest from the target. Where Lstat records a dangling
  // link in LinkErr, Stat fails outright.
  auto st = fs->Stat(ctx, t.Path("link"));
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Name, "link");
  EXPECT_EQ(st->Size, 5);
  EXPECT_FALSE(st->IsSymlink());
  EXPECT_TRUE(Is(fs->Stat(ctx, t.Path("bad")).error(), ErrNotExist));
}

TEST_F(LocalFSTest, CreateExclusiveAndTruncating) {
  TempTree t(Tree().File("old", "previous contents"));
  auto f = fs->Create(ctx, t.Path("new"), 0600, vfs::CreateExcl);
  ASSERT_TRUE(f.ok()) << f.error().message();
  std::string data = "fresh";
  auto w = (*f)->Write(std::as_bytes(std::span(data)));
  EXPECT_EQ(w.N, 5u);
  EXPECT_FALSE(w.Err);
  EXPECT_FALSE((*f)->Close());
  EXPECT_EQ(orva::testing::ReadFileOrDie(t.Path("new")), "fresh");
  // 0600 has no group or other bits that a usual umask such as 022 or 077 could clear, so the
  // exact mode can be expected.
  EXPECT_EQ(fs->Lstat(ctx, t.Path("new"))->Mode, 0600u);

  auto again = fs->Create(ctx, t.Path("old"), 0644, vfs::CreateExcl);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(Is(again.error(), ErrExist));
  EXPECT_EQ(orva::testing::ReadFileOrDie(t.Path("old")), "previous contents");

  // Nothing is written before Close, so the size of 0 shows that opening alone emptied the file.
  auto trunc = fs->Create(ctx, t.Path("old"), 0644, vfs::CreateTrunc);
  ASSERT_TRUE(trunc.ok());
  EXPECT_FALSE((*trunc)->Close());
  EXPECT_EQ(fs->Lstat(ctx, t.Path("old"))->Size, 0);
  EXPECT_TRUE(Is(fs->Create(ctx, t.Path("nodir/x"), 0644, vfs::CreateTrunc).error(), ErrNotExist));
}

TEST_F(LocalFSTest, RenameModes) {
  TempTree t(Tree().File("a", "A").File("b", "B").Dir("d").Dir("e"));
  Error refused = fs->Rename(ctx, t.Path("a"), t.Path("b"), vfs::NoReplace);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(Is(refused, ErrExist));
  EXPECT_EQ(orva::testing::ReadFileOrDie(t.Path("a")), "A") << "nothing moved";
  EXPECT_EQ(orva::testing::ReadFileOrDie(t.Path("b")), "B");
  // A plain rename(2) would put d in the place of the empty directory e, so NoReplace has to be
  // honoured for directories as well as files.
  EXPECT_TRUE(Is(fs->Rename(ctx, t.Path("d"), t.Path("e"), vfs::NoReplace), ErrExist));

  EXPECT_FALSE(fs->Rename(ctx, t.Path("a"), t.Path("c"), vfs::NoReplace));
  EXPECT_EQ(orva::testing::ReadFileOrDie(t.Path("c")), "A");
  EXPECT_FALSE(fs->Rename(ctx, t.Path("c"), t.Path("b"), vfs::Replace));
  EXPECT_EQ(orva::testing::ReadFileOrDie(t.Path("b")), "A");
  EXPECT_TRUE(Is(fs->Lstat(ctx, t.Path("c")).error(), ErrNotExist));
  EXPECT_TRUE(Is(fs->Rename(ctx, t.Path("gone"), t.Path("x"), vfs::Replace), ErrNotExist));
}

TEST_F(LocalFSTest, MkdirAndRemove) {
  TempTree t(Tree().File("f", "x").Dir("full").File("full/inside", ""));
  EXPECT_FALSE(fs->Mkdir(ctx, t.Path("new"), 0750));
  // A umask of 022 clears 020 and 002, neither of which is in 0750, so the mode arrives whole.
  EXPECT_EQ(fs->Lstat(ctx, t.Path("new"))->Mode, vfs::TypeDir | 0750);
  EXPECT_TRUE(Is(fs->Mkdir(ctx, t.Path("new"), 0750), ErrExist));

  EXPECT_FALSE(fs->Remove(ctx, t.Path("new"))) << "an empty directory";
  EXPECT_FALSE(fs->Remove(ctx, t.Path("f"))) << "a file";
  EXPECT_TRUE(Is(fs->Lstat(ctx, t.Path("f")).error(), ErrNotExist));
  // Remove does not descend: a directory with something in it is refused.
  EXPECT_TRUE(Is(fs->Remove(ctx, t.Path("full")), ErrExist)) << "ENOTEMPTY matches ErrExist";
  EXPECT_TRUE(Is(fs->Remove(ctx, t.Path("missing")), ErrNotExist));
}

TEST_F(LocalFSTest, ChmodChtimesSymlinkRealPath) {
  TempTree t(Tree().Dir("d").File("d/f", "x"));
  // The flag goes out through Chmod and has to come back through Lstat, which checks the mode
  // conversion in both directions.
  EXPECT_FALSE(fs->Chmod(ctx, t.Path("d/f"), 0600 | vfs::FlagSetgid));
  EXPECT_EQ(fs->Lstat(ctx, t.Path("d/f"))->Mode, 0600 | vfs::FlagSetgid);
  EXPECT_TRUE(Is(fs->Chmod(ctx, t.Path("none"), 0600), ErrNotExist));

  // The two times differ, so swapped arguments would show.
  Time atime = TimeFromTimespec(1'000'000'000, 1), mtime = TimeFromTimespec(1'500'000'000, 2);
  EXPECT_FALSE(fs->Chtimes(ctx, t.Path("d/f"), atime, mtime));
  struct stat st {};
  ASSERT_EQ(::stat(t.Path("d/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'000) << "the first time is the access time";
  EXPECT_EQ(fs->Lstat(ctx, t.Path("d/f"))->ModTime, mtime);
  EXPECT_TRUE(Is(fs->Chtimes(ctx, t.Path("none"), atime, mtime), ErrNotExist));

  EXPECT_FALSE(fs->Symlink(ctx, "d/f", t.Path("l")));
  EXPECT_EQ(*fs->ReadLink(ctx, t.Path("l")), "d/f") << "target text first, then the link";
  EXPECT_TRUE(Is(fs->Symlink(ctx, "d/f", t.Path("l")), ErrExist));

  auto real = fs->RealPath(ctx, t.Path("l"));
  ASSERT_TRUE(real.ok());
  // Compared with the RealPath of the file and not with t.Path, since the temporary directory may
  // itself be reached through a link.
  auto want = fs->RealPath(ctx, t.Path("d/f"));
  EXPECT_EQ(*real, *want);
  EXPECT_EQ(real->front(), '/');
  EXPECT_EQ(real->find("/l"), std::string::npos);
  EXPECT_TRUE(Is(fs->RealPath(ctx, t.Path("none")).error(), ErrNotExist));
}

TEST_F(LocalFSTest, OpenedFileReadsStatsAndReadsAt) {
  TempTree t(Tree().File("f", "0123456789"));
  auto f = fs->Open(ctx, t.Path("f"));
  ASSERT_TRUE(f.ok());
  std::array<std::byte, 4> buf{};
  auto r = (*f)->ReadAt(buf, 6);
  EXPECT_EQ(r.N, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 4), "6789");
  // Two of the ten bytes lie beyond offset 8, and the short count arrives together with ErrEOF in
  // the same call.
  auto tail = (*f)->ReadAt(buf, 8);
  EXPECT_EQ(tail.N, 2u);
  EXPECT_EQ(tail.Err, ErrEOF);
  std::array<std::byte, 16> all{};
  // ReadAt has not moved the file's position: Read still starts at byte 0 and gets all 10 bytes,
  // and the next Read reports the end.
  auto whole = (*f)->Read(all);
  EXPECT_EQ(whole.N, 10u);
  EXPECT_EQ((*f)->Read(all).Err, ErrEOF);
  auto fi = (*f)->Stat();
  ASSERT_TRUE(fi.ok());
  EXPECT_EQ(fi->Name, "f");
  EXPECT_EQ(fi->Size, 10);
  EXPECT_TRUE((*f)->Write(std::as_bytes(std::span("x", 1))).Err) << "opened for reading only";
  EXPECT_FALSE((*f)->Close());
  EXPECT_TRUE(Is((*f)->Close(), ErrClosed)) << "a second close does no harm and says so";
  auto after = (*f)->Read(all);
  EXPECT_TRUE(Is(after.Err, ErrClosed));
  EXPECT_EQ(after.Err.message(), "read " + t.Path("f") + ": file already closed");
  EXPECT_TRUE(Is((*f)->Stat().error(), ErrClosed));
}

// A reader blocked on a pipe with a silent writer: Close from another thread must end the read
// with an error, release the descriptor once, and leave later operations failing cleanly.
TEST_F(LocalFSTest, CloseFromAnotherThreadEndsAWaitingRead) {
  TempTree t(Tree().Pipe("fifo"));
  // Keep a writer open so that opening for reading does not wait, but write nothing.
  int writer = ::open(t.Path("fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  auto f = fs->Open(ctx, t.Path("fifo"));
  ASSERT_TRUE(f.ok());
  // The concrete type is needed for Fd, which shows the descriptor before and after Close.
  auto* local = dynamic_cast<detail::LocalFile*>(f->get());
  ASSERT_NE(local, nullptr);
  int fd = local->Fd();
  ASSERT_GE(fd, 0);

  // got can be a plain variable because it is read after the join; done is atomic because it is
  // looked at while the reader may still be running.
  IOResult got;
  std::atomic<bool> done{false};
  std::jthread reader([&] {
    std::array<std::byte, 64> buf{};
    got = (*f)->Read(buf);
    done = true;
  });
  // Gives the reader time to enter Read, so that Close meets a waiting call and not one yet to
  // begin.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done.load()) << "the read should be waiting for data";
  EXPECT_FALSE((*f)->Close());
  reader.join();
  EXPECT_EQ(got.N, 0u);
  EXPECT_TRUE(Is(got.Err, ErrClosed));
  EXPECT_EQ(local->Fd(), -1);
  EXPECT_TRUE(Is((*f)->Close(), ErrClosed));
  ::close(writer);
}

// Many reads racing a close: every read either completes or fails with ErrClosed, and the
// sanitizers see no use of a released descriptor.
TEST_F(LocalFSTest, CloseRacingReadsOfARegularFile) {
  // 1 << 20 bytes in pieces of 4096 take 256 reads, which leaves room for a close in their midst.
  TempTree t(Tree().SizedFile("big", 1 << 20));
  for (int round = 0; round < 20; ++round) {
    auto f = fs->Open(ctx, t.Path("big"));
    ASSERT_TRUE(f.ok());
    std::atomic<int> bad{0};
    std::jthread reader([&] {
      std::vector<std::byte> buf(4096);
      for (;;) {
        auto r = (*f)->Read(buf);
        if (r.Err) {
          // Two endings are right: ErrEOF if the reader got through first, ErrClosed if Close did.
          // Any other error, such as one for a bad descriptor, is counted.
          if (r.Err != ErrEOF && !Is(r.Err, ErrClosed)) ++bad;
          return;
        }
      }
    });
    // The wait grows from 0 to 950 microseconds over the 20 rounds, so the closes fall at
    // different points of the reading.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
    (void)(*f)->Close();
    // The reader holds f and bad by reference, so it must have ended before bad is judged and the
    // round's variables go away.
    reader.join();
    EXPECT_EQ(bad.load(), 0);
  }
}

}  // namespace
}  // namespace orva::localfs
