/*
 * Pins down the value types of the vfs layer: the text of locations and kinds, the numeric mode
 * bits, the translation of POSIX mode words, the questions a file record answers about itself, and
 * the matching of errors. The tests share no state and can run in any order. The two larger ones
 * walk a table and put the failing row into the message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orva/vfs/localfs/localfs.h"
#include "orva/vfs/vfs.h"

namespace orva::vfs {
namespace {

TEST(VolumeModelTest, LocationText) {
  EXPECT_EQ(String(Location{nullptr, "/x"}), "/x");
  EXPECT_EQ(String(Location{localfs::New(), "/x"}), "local:/x");
  EXPECT_EQ(String(Location{localfs::New(), "/tmp/a.txt"}), "local:/tmp/a.txt");
}

TEST(VolumeModelTest, KindText) {
  EXPECT_EQ(String(KindLocal), "local");
  EXPECT_EQ(String(KindSFTP), "sftp");
  EXPECT_EQ(String(KindArchive), "archive");
  EXPECT_EQ(String(static_cast<Kind>(3)), "unknown");
  EXPECT_EQ(String(static_cast<Kind>(255)), "unknown");
}

TEST(VolumeModelTest, ModeBitsHaveTheirFixedValues) {
  // Compared with literals, so that renumbering a bit fails here even if all users of the names
  // still agree. TypeMask holds more than the three types above it: they add up to 0x88080000,
  // which leaves 0x07200000 for other types.
  EXPECT_EQ(TypeDir, 0x80000000u);
  EXPECT_EQ(TypeSymlink, 0x08000000u);
  EXPECT_EQ(TypeIrregular, 0x00080000u);
  EXPECT_EQ(TypeMask, 0x8F280000u);
  EXPECT_EQ(PermMask, 0777u);
  // Both options are zero, so a zero-initialised option selects these two.
  EXPECT_EQ(static_cast<int>(CreateExcl), 0);
  EXPECT_EQ(static_cast<int>(NoReplace), 0);
}

TEST(VolumeModelTest, ModesFromPosixModeWords) {
  // The special bits have to move, not just be copied: 01777 already contains S_ISVTX (01000), and
  // the result carries it as FlagSticky with plain 0777 left below. A character device gets two
  // type bits, a block device TypeDevice alone.
  const struct {
    uint32_t posix;
    FileMode want;
  } cases[] = {
      {S_IFREG | 0644, 0644},
      {S_IFDIR | S_ISVTX | 01777, TypeDir | FlagSticky | 0777},
      {S_IFLNK | 0777, TypeSymlink | 0777},
      {S_IFREG | S_ISUID | S_ISGID | 0755, FlagSetuid | FlagSetgid | 0755},
      {S_IFIFO | 0600, TypeNamedPipe | 0600},
      {S_IFSOCK | 0600, TypeSocket | 0600},
      {S_IFBLK | 0660, TypeDevice | 0660},
      {S_IFCHR | 0666, TypeDevice | TypeCharDevice | 0666},
      {0644, TypeIrregular | 0644},  // no type at all, as some archive entries have
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileModeFromPosix(c.posix), c.want) << std::oct << c.posix;
  }
}

TEST(VolumeModelTest, RecordMethods) {
  auto dirTarget = std::make_shared<const FileInfo>(FileInfo{.Name = "l", .Mode = TypeDir | 0755});
  auto fileTarget = std::make_shared<const FileInfo>(FileInfo{.Name = "l", .Mode = 0644});
  auto pipeTarget = std::make_shared<const FileInfo>(FileInfo{.Name = "l", .Mode = TypeNamedPipe});
  struct Case {
    const char* what;
    FileInfo fi;
    // isDir and isLink follow the record's own mode, while navigable and regularLike look through
    // a link at its Target. So a link to a directory is navigable without being a directory, and a
    // broken link, which has no Target, is neither navigable nor like a regular file.
    bool isDir, isLink, navigable, regularLike;
  } cases[] = {
      {"directory", {.Name = "d", .Mode = TypeDir | 0755}, true, false, true, false},
      {"regular file", {.Name = "f", .Mode = 0644}, false, false, false, true},
      {"link to a directory",
       {.Name = "l", .Mode = TypeSymlink | 0777, .Target = dirTarget},
       false,
       true,
       true,
       false},
      {"link to a file",
       {.Name = "l", .Mode = TypeSymlink | 0777, .Target = fileTarget},
       false,
       true,
       false,
       true},
      {"link to a pipe",
       {.Name = "l", .Mode = TypeSymlink | 0777, .Target = pipeTarget},
       false,
       true,
       false,
       false},
      {"broken link",
       {.Name = "l", .Mode = TypeSymlink | 0777, .LinkErr = ErrNotExist},
       false,
       true,
       false,
       false},
      {"named pipe", {.Name = "p", .Mode = TypeNamedPipe | 0644}, false, false, false, false},
      {"device", {.Name = "z", .Mode = TypeDevice | TypeCharDevice}, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fi.IsDir(), c.isDir) << c.what;
    EXPECT_EQ(c.fi.IsSymlink(), c.isLink) << c.what;
    EXPECT_EQ(c.fi.NavigableDir(), c.navigable) << c.what;
    EXPECT_EQ(c.fi.IsRegularLike(), c.regularLike) << c.what;
  }
}

TEST(VolumeModelTest, ErrorValues) {
  EXPECT_EQ(ErrReadOnly.message(), "read-only file system");
  EXPECT_EQ(SkipDir.message(), "skip this directory");
  EXPECT_EQ(SkipAll.message(), "skip everything and stop the walk");
  EXPECT_FALSE(Is(Error::FromErrno(EROFS, "open /x"), ErrReadOnly))
      << "no error number matches read-only by itself";
  // The match has to get through two layers of context to the error number underneath.
  EXPECT_TRUE(Is(Wrap("ctx", Wrap("more", Error::FromErrno(ENOENT, "lstat /x"))), ErrNotExist));
}

}  // namespace
}  // namespace orva::vfs
