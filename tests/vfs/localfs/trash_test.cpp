/*
 * Checks how entries move into the trash, what their info files say, and how they come back. The
 * TrashTest fixture hands the volume a made-up data directory, device probe and clock, so that one
 * real temporary tree passes for two file systems. Its tests create entries with make, trash them,
 * and compare the files and info directories with what infoText predicts. The escaping and parsing
 * of info files are tested as plain string functions. The last two tests turn to the real device
 * probe and the default configuration.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "orva/paths/paths.h"
#include "orva/vfs/localfs/localfs.h"
#include "support/tree.h"
#include "vfs/localfs/trash.h"

namespace orva::localfs {
namespace {

using testing::ReadFileOrDie;
using testing::TempDir;
using testing::TempTree;
using testing::Tree;

// 2024-03-05 06:07:08.9 UTC
const Time kNow = TimeFromTimespec(1'709'618'828, 900'000'000);

// With a null buffer realpath allocates its result, which has to be freed here; freeing null does
// nothing. A path that cannot be resolved fails the test and gives an empty string.
std::string realPathOf(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  EXPECT_NE(r, nullptr) << p;
  std::string out(r ? r : "");
  std::free(r);
  return out;
}

// Uses lstat, so a link counts as existing even when its target does not. The trashed link in the
// first test below depends on that.
bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Returns the type bits along with the permissions, so callers mask the value or pass it to
// S_ISLNK. After a failed lstat the zeroed record gives 0.
mode_t modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

// A directory that cannot be opened gives an empty list instead of an exception, so a check for
// emptiness also passes where the directory was not made.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.push_back(e.path().filename().string());
  }
  // The iterator promises no order, and the callers compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

// The path must come in already percent-encoded. The default date is kNow in UTC with its fraction
// dropped: 06:07:08.9 is written as 06:07:08.
std::string infoText(const std::string& path, const std::string& date = "2024-03-05T06:07:08") {
  return "[Trash Info]\nPath=" + path + "\nDeletionDate=" + date + "\n";
}

// Runs each test in a fixed time zone, so that local deletion dates are known.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // The old value is copied, because the setenv below may invalidate the pointer that getenv
    // gave.
    if (const char* old = ::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // A TZ that was not set is removed again, since an empty one would not mean the same. Scopes
  // nest: one made inside a test ends before the fixture's and puts back its UTC0.
  ~ScopedTZ() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// A simulated environment on a real temporary tree: the data directory is root/data/share, the
// user is the real effective user (directories we make are owned by it), the clock stands still,
// and everything below root/usb counts as another file system.
class TrashTest : public ::testing::Test {
 protected:
  // Creates data but not data/share, so that the tests can see the first use of the trash make it.
  explicit TrashTest(Tree extra = Tree()) : tree_(extra.Dir("data").Dir("usb")) {
    // Info files hold paths as text, so root is resolved first in case the temporary directory is
    // reached through a link.
    root = realPathOf(tree_.path());
    dataHome = root + "/data/share";
    usb = root + "/usb";
  }

  // The functions read the fixture's members when they are called, so a test may change dataHome
  // beforehand, and the fixture must outlive any FS built from this.
  trashConfig config() {
    trashConfig c;
    c.dataHome = [this]() -> Expected<std::string> { return dataHome; };
    c.uid = static_cast<int>(::geteuid());
    c.statDev = [this](const std::string& p) -> Expected<uint64_t> {
      // The real probe runs first, so that a missing path still gives its true error; only then is
      // the number replaced. The slash in the prefix keeps a sibling such as root/usb2 out:
      // root/usb/sub/b.txt is on device 2, root/usb2 would be on device 1.
      auto real = lstatDev(p);
      if (!real.ok()) return real;
      if (p == usb || p.rfind(usb + "/", 0) == 0) return uint64_t{2};
      return uint64_t{1};
    };
    c.now = [] { return kNow; };
    return c;
  }

  // Builds a new FS from a new configuration for each call. The Error is false on success, which
  // is why tests wrap this in ASSERT_FALSE.
  Error trash(const std::string& rel) { return FS(config()).Trash(Context::Background(), at(rel)); }
  std::string at(const std::string& rel) const { return root + "/" + rel; }
  // Adds to the tree that is already there, so a test may call it more than once.
  void make(const Tree& t) const { t.MaterialiseAt(root); }

  ScopedTZ tz_{"UTC0"};
  TempTree tree_;
  std::string root, dataHome, usb;
  const std::string uid = std::to_string(::geteuid());
};

TEST_F(TrashTest, SameFileSystemGoesToTheHomeTrash) {
  make(Tree()
           .File("docs/a.txt", "alpha")
           .Dir("docs/dir")
           .File("docs/dir/inner", "inner")
           .File("docs/target", "target")
           .Symlink("docs/link", "target"));
  // One entry of each kind that rename treats alike: a file, a directory with contents and a link.
  // Once moved, the link dangles, since its target stays in docs.
  for (const char* name : {"a.txt", "dir", "link"}) {
    SCOPED_TRACE(name);
    const std::string from = at("docs/") + name;
    ASSERT_FALSE(trash("docs/" + std::string(name)));
    EXPECT_FALSE(exists(from));
    EXPECT_TRUE(exists(dataHome + "/Trash/files/" + name));
    EXPECT_EQ(ReadFileOrDie(dataHome + "/Trash/info/" + name + ".trashinfo"), infoText(from));
  }
  EXPECT_EQ(ReadFileOrDie(dataHome + "/Trash/files/a.txt"), "alpha");
  EXPECT_EQ(ReadFileOrDie(dataHome + "/Trash/files/dir/inner"), "inner");
  // The link itself moved; its target stayed.
  EXPECT_TRUE(S_ISLNK(modeOf(dataHome + "/Trash/files/link")));
  EXPECT_EQ(ReadFileOrDie(at("docs/target")), "target");
  // The data directory and the trash did not exist: they are made private to the user.
  for (const char* d : {"", "/Trash", "/Trash/files", "/Trash/info"}) {
    EXPECT_EQ(modeOf(dataHome + d) & 07777, 0700u) << d;
  }
  EXPECT_EQ(modeOf(dataHome + "/Trash/info/a.txt.trashinfo") & 0777, 0600u);
  EXPECT_FALSE(exists(usb + "/.Trash-" + uid));
}

TEST_F(TrashTest, DeletionDateIsLocalTime) {
  // POSIX time zones count the offset westwards, so -3 lies east of Greenwich and 06:07:08 UTC
  // becomes 09:07:08.
  ScopedTZ east("XST-3");  // three hours ahead of UTC
  make(Tree().File("a.txt", "a"));
  ASSERT_FALSE(trash("a.txt"));
  EXPECT_EQ(ReadFileOrDie(dataHome + "/Trash/info/a.txt.trashinfo"),
            infoText(at("a.txt"), "2024-03-05T09:07:08"));
}

TEST_F(TrashTest, AnotherFileSystemGoesToItsTopDirectory) {
  make(Tree().File("usb/sub/b.txt", "bravo").File("usb/c.txt", "charlie"));
  ASSERT_FALSE(trash("usb/sub/b.txt"));
  ASSERT_FALSE(trash("usb/c.txt"));
  const std::string dir = usb + "/.Trash-" + uid;
  EXPECT_EQ(modeOf(dir) & 07777, 0700u);
  EXPECT_EQ(ReadFileOrDie(dir + "/files/b.txt"), "bravo");
  EXPECT_EQ(ReadFileOrDie(dir + "/files/c.txt"), "charlie");
  // There the path is relative to the top directory.
  EXPECT_EQ(ReadFileOrDie(dir + "/info/b.txt.trashinfo"), infoText("sub/b.txt"));
  EXPECT_EQ(ReadFileOrDie(dir + "/info/c.txt.trashinfo"), infoText("c.txt"));
  EXPECT_FALSE(exists(usb + "/sub/b.txt"));
  EXPECT_FALSE(exists(dataHome)) << "the home trash is not touched for another file system";
}

TEST_F(TrashTest, StickySharedTrashIsUsedAndAnyOtherIsPassedOver) {
  struct Case {
    std::string name;
    Tree setup;
    std::string want;  // trash directory, relative to usb
  };
  // One case out of four is accepted: .Trash must be a directory, have the sticky bit and not be a
  // link, not even one to a sticky directory. The others fall back to the user's own .Trash-
  // directory beside it.
  const Case cases[] = {
      {"sticky", Tree().Dir("usb/.Trash", {.mode = 01777}), ".Trash/" + uid},
      {"not sticky", Tree().Dir("usb/.Trash", {.mode = 0777}), ".Trash-" + uid},
      {"link to sticky", Tree().Dir("usb/real", {.mode = 01777}).Symlink("usb/.Trash", "real"),
       ".Trash-" + uid},
      {"sticky file", Tree().File("usb/.Trash", "", {.mode = 01666}), ".Trash-" + uid},
  };
  // Copied, because File below adds an entry to the case's tree.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // Clears both kinds of trash left by the previous case; make then creates usb again as a
    // parent directory.
    std::filesystem::remove_all(usb);
    make(c.setup.File("usb/sub/b.txt", "bravo"));
    ASSERT_FALSE(trash("usb/sub/b.txt"));
    const std::string dir = usb + "/" + c.want;
    EXPECT_EQ(ReadFileOrDie(dir + "/files/b.txt"), "bravo");
    EXPECT_EQ(ReadFileOrDie(dir + "/info/b.txt.trashinfo"), infoText("sub/b.txt"));
    EXPECT_EQ(modeOf(dir) & 07777, 0700u);
    // Passing over a shared trash must leave nothing behind in it. The second path is where a
    // followed link would have led.
    if (c.want != ".Trash/" + uid) {
      EXPECT_FALSE(exists(usb + "/.Trash/" + uid));
      EXPECT_FALSE(exists(usb + "/real/" + uid));
    }
  }
}

TEST_F(TrashTest, ForeignOrLinkedPrivateTrashIsRefused) {
  make(Tree()
           .File("usb/b.txt", "bravo")
           .Dir("elsewhere")
           .Symlink("usb/.Trash-" + uid, "../elsewhere"));
  // Refused outright: the entry goes neither through the link nor to the home trash instead.
  Error err = trash("usb/b.txt");
  EXPECT_TRUE(Is(err, ErrPermission)) << err.message();
  EXPECT_EQ(ReadFileOrDie(usb + "/b.txt"), "bravo");
  EXPECT_TRUE(namesIn(at("elsewhere")).empty());

  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  // Removes the link itself and leaves elsewhere alone, which frees the name for a real directory.
  std::filesystem::remove(usb + "/.Trash-" + uid);
  make(Tree().Dir("usb/.Trash-" + uid, {.mode = 0777}));
  // The directory now belongs to uid 4242 while the configuration says 0. Root could write there
  // all the same, so the refusal must come from a check and not from a failing write.
  ASSERT_EQ(::chown((usb + "/.Trash-" + uid).c_str(), 4242, 4242), 0);
  err = trash("usb/b.txt");
  EXPECT_TRUE(Is(err, ErrPermission)) << err.message();
  EXPECT_EQ(ReadFileOrDie(usb + "/b.txt"), "bravo");
  EXPECT_TRUE(namesIn(usb + "/.Trash-" + uid).empty());
}

TEST_F(TrashTest, CollisionsPickTheNextFreeName) {
  make(Tree()
           .File("x/a.txt", "x")
           .File("y/a.txt", "y")
           .File("z/a.txt", "z")
           .File("w/a.txt", "w")
           // A file left in the trash without its info file holds its name as well.
           .File("data/share/Trash/files/a.txt.4", "orphan"));
  // x takes a.txt, y a.txt.2 and z a.txt.3. For w the next number would be 4, but the orphan holds
  // it in files, so w gets a.txt.5.
  for (const char* d : {"x", "y", "z", "w"}) ASSERT_FALSE(trash(std::string(d) + "/a.txt")) << d;
  const std::string files = dataHome + "/Trash/files/", info = dataHome + "/Trash/info/";
  EXPECT_EQ(namesIn(files),
            (std::vector<std::string>{"a.txt", "a.txt.2", "a.txt.3", "a.txt.4", "a.txt.5"}));
  // No info file may remain for a.txt.4, the name that turned out to be taken. The plain a.txt
  // sorts last because "2" comes before "t".
  EXPECT_EQ(namesIn(info), (std::vector<std::string>{"a.txt.2.trashinfo", "a.txt.3.trashinfo",
                                                     "a.txt.5.trashinfo", "a.txt.trashinfo"}));
  EXPECT_EQ(ReadFileOrDie(files + "a.txt.4"), "orphan");
  const std::pair<const char*, const char*> placed[] = {
      {"a.txt", "x"}, {"a.txt.2", "y"}, {"a.txt.3", "z"}, {"a.txt.5", "w"}};
  for (const auto& [name, dir] : placed) {
    EXPECT_EQ(ReadFileOrDie(files + name), dir);
    EXPECT_EQ(ReadFileOrDie(info + name + ".trashinfo"), infoText(at(dir) + "/a.txt"));
  }
}

TEST_F(TrashTest, AwkwardNamesArePercentEncoded) {
  // Accented letters are two bytes each in UTF-8 and are encoded byte by byte, as %C3%A9. The
  // newline matters most: written raw it would end the Path line early. In the files directory the
  // name stays as it is.
  const std::string name = "r\xC3\xA9sum\xC3\xA9 50%\n#1?&+=;(x)~_-.txt";
  make(Tree().File("dir with space/" + name, "awkward"));
  ASSERT_FALSE(trash("dir with space/" + name));
  EXPECT_EQ(ReadFileOrDie(dataHome + "/Trash/files/" + name), "awkward");
  // The name of the temporary root differs from run to run, so it goes through the function
  // itself; the rest is spelled out to keep the expectation independent of it.
  EXPECT_EQ(ReadFileOrDie(dataHome + "/Trash/info/" + name + ".trashinfo"),
            infoText(detail::escapeTrashPath(root) +
                     "/dir%20with%20space/r%C3%A9sum%C3%A9%2050%25%0A%231%3F%26%2B%3D%3B%28x%29~_-"
                     ".txt"));
}

TEST(EscapeTrashPathTest, KeepsOnlyUnreservedBytesAndSlashes) {
  EXPECT_EQ(detail::escapeTrashPath("/a-Z_0.9~/b"), "/a-Z_0.9~/b");
  // The length of 6 is given because the string begins with a zero byte, at which a plain literal
  // would end.
  EXPECT_EQ(detail::escapeTrashPath(std::string("\x00\x7f\xff :%", 6)), "%00%7F%FF%20%3A%25");
}

TEST(TrashInfoReadTest, PathsOfAnyBytesComeBackAsWritten) {
  const std::string names[] = {
      "/plain/name.txt",
      std::string("/\x00nul\x01\x1b[31m\x7f\xff\xfe", 13),
      "/r\xC3\xA9sum\xC3\xA9 50%\n#1?&+=;[x]~_-.txt",
      "relative/%41%zz",
      "",
  };
  for (const std::string& name : names) {
    // Writes and reads back. The literal %41 in one name must not return as A, so the percent sign
    // has to be escaped on writing. An empty path is valid here, unlike a missing Path line.
    auto rec = detail::parseTrashInfo(detail::trashInfo(name, Time{}));
    ASSERT_TRUE(rec.ok()) << rec.error().message();
    EXPECT_EQ(rec->path, name);
    // Ten characters of date, a T and eight of time make 19. The date itself is not compared, as
    // no time zone is fixed in this test.
    EXPECT_EQ(rec->deletionDate.size(), 19u);
  }
}

TEST(TrashInfoReadTest, ReadsWhatOtherWritersWrite) {
  struct Case {
    std::string text;
    std::string path;  // empty: an error is expected
    std::string date;
  };
  // Accepted are CRLF line ends, lower-case hex digits, comments and blank lines before the group,
  // and a last line without a newline. The first Path wins, and keys outside the [Trash Info]
  // group do not count. An escape cut short or with a digit that is not hex makes the whole file
  // an error.
  const Case cases[] = {
      {"[Trash Info]\r\nPath=/a%2fb%20c\r\nDeletionDate=2024-01-02T03:04:05\r\n", "/a/b c",
       "2024-01-02T03:04:05"},
      {"# comment\n\n[Trash Info]\nDeletionDate=d\nPath=/x\nPath=/second\n", "/x", "d"},
      {"[Trash Info]\nPath=/x\n[Other]\nDeletionDate=not ours\n", "/x", ""},
      {"[Trash Info]\nPath=/x", "/x", ""},
      {"Path=/x\n[Trash Info]\n", "", ""},
      {"[Other]\nPath=/x\n", "", ""},
      {"[Trash Info]\nDeletionDate=d\n", "", ""},
      {"[Trash Info]\nPath=/bad%4\n", "", ""},
      {"[Trash Info]\nPath=/bad%g0\n", "", ""},
      {"[Trash Info]\nPath=/bad%", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    auto rec = detail::parseTrashInfo(c.text);
    if (c.path.empty()) {
      EXPECT_FALSE(rec.ok()) << c.text;
      continue;
    }
    ASSERT_TRUE(rec.ok()) << c.text << ": " << rec.error().message();
    EXPECT_EQ(rec->path, c.path) << c.text;
    EXPECT_EQ(rec->deletionDate, c.date) << c.text;
  }
}

TEST_F(TrashTest, LongNamesAreShortenedInTheTrashOnly) {
  // Two-byte characters, so that a cut in the middle of one would show.
  std::string name;
  while (name.size() < 250) name += "\xC3\xA9";
  // The name is 250 bytes long, and with the ten of ".trashinfo" it would pass the 255 that Linux
  // file systems usually allow.
  make(Tree().File(name, "long").File("again/" + name, "again"));
  ASSERT_FALSE(trash(name));
  ASSERT_FALSE(trash("again/" + name));
  auto files = namesIn(dataHome + "/Trash/files");
  ASSERT_EQ(files.size(), 2u);
  const std::string& first = files[0];
  EXPECT_LT(first.size(), name.size());
  EXPECT_EQ(name.rfind(first, 0), 0u) << "a prefix of the name";
  EXPECT_EQ(first.size() % 2, 0u) << "cut between characters";
  // Both names shorten to the same text, so the second also meets the collision rule. There is
  // room for the number as well.
  EXPECT_EQ(files[1], first + ".2");
  EXPECT_EQ(ReadFileOrDie(dataHome + "/Trash/files/" + first), "long");
  // The info file keeps the full path, so the original name is not lost with the shortening.
  EXPECT_EQ(ReadFileOrDie(dataHome + "/Trash/info/" + first + ".trashinfo"),
            infoText(detail::escapeTrashPath(at(name))));
}

TEST_F(TrashTest, FailingRenameLeavesTheEntryAndNoInfoFile) {
  // The data directory lies inside the directory to be trashed: no rename can move a directory
  // into itself.
  dataHome = at("top/data");
  // The trash thus lies at top/data/Trash, and moving top there would be a rename into its own
  // subtree, which the system refuses.
  make(Tree().File("top/keep.txt", "kept").Dir("top/data/Trash/info"));
  Error err = trash("top");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("trash " + at("top") + ": rename ", 0), 0u) << err.message();
  EXPECT_EQ(ReadFileOrDie(at("top/keep.txt")), "kept");
  // A failed move must not leave an info file that speaks of an entry still in its old place.
  EXPECT_TRUE(namesIn(dataHome + "/Trash/info").empty());
  EXPECT_TRUE(namesIn(dataHome + "/Trash/files").empty());
}

TEST_F(TrashTest, NeverCopiesAcrossFileSystems) {
  // A device probe that wrongly calls two real file systems one: the rename meets the real
  // boundary and fails, and nothing is copied.
  TempDir probe;
  char pattern[] = "/dev/shm/orva-trash-XXXXXX";
  // mkdtemp writes the name it chose into pattern, so shm must be taken from it afterwards.
  if (::access("/dev/shm", W_OK) != 0 || !::mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm";
  const std::string shm = pattern;
  // These are the real device numbers, not the fixture's. The test needs two that differ, and
  // otherwise removes its directory before skipping.
  auto a = lstatDev(shm), b = lstatDev(root);
  if (!a.ok() || !b.ok() || *a == *b) {
    std::filesystem::remove_all(shm);
    GTEST_SKIP() << "/dev/shm is on the same file system";
  }
  // The fixture's probe gives device 1 to both sides, so the home trash is chosen and the rename
  // then fails at the real boundary.
  dataHome = shm + "/share";
  make(Tree().File("a.txt", "alpha"));
  Error err = trash("a.txt");
  EXPECT_TRUE(err);
  EXPECT_EQ(ReadFileOrDie(at("a.txt")), "alpha");
  EXPECT_TRUE(namesIn(dataHome + "/Trash/info").empty());
  EXPECT_TRUE(namesIn(dataHome + "/Trash/files").empty());
  // This directory lies outside the fixture's tree, so it has to be removed here.
  std::filesystem::remove_all(shm);
}

TEST_F(TrashTest, ErrorsKeepTheirKindsAndLeaveEverythingInPlace) {
  make(Tree().File("a.txt", "alpha"));
  Error missing = trash("nothing-here");
  EXPECT_TRUE(Is(missing, ErrNotExist)) << missing.message();
  EXPECT_EQ(missing.message(), "trash " + at("nothing-here") + ": lstat " + at("nothing-here") +
                                   ": no such file or directory");
  Error noDir = trash("no-dir/a.txt");
  EXPECT_TRUE(Is(noDir, ErrNotExist)) << noDir.message();
  EXPECT_FALSE(exists(dataHome)) << "nothing is made for an entry that is not there";

  const Error noHome = Error::New("cannot determine home directory");
  // Starts from the fixture's configuration and replaces one function, so the error that comes out
  // can be traced to the data directory. Its kind and its text must both survive the wrapping.
  trashConfig c = config();
  c.dataHome = [&]() -> Expected<std::string> { return noHome; };
  Error err = FS(c).Trash(Context::Background(), at("a.txt"));
  EXPECT_TRUE(Is(err, noHome));
  EXPECT_EQ(err.message(), "trash " + at("a.txt") + ": cannot determine home directory");

  c.dataHome = []() -> Expected<std::string> { return std::string(".local/share"); };
  EXPECT_TRUE(FS(c).Trash(Context::Background(), at("a.txt"))) << "a relative data directory";

  // None of these names an entry within a directory that could be moved, so all are refused.
  for (const char* bad : {"/", ".", "..", ""}) {
    EXPECT_TRUE(FS(config()).Trash(Context::Background(), bad)) << bad;
  }

  CancelScope scope(Context::Background());
  scope.Cancel();
  // The context is already cancelled on entry, so the file must not have moved; the read that
  // follows confirms it.
  EXPECT_TRUE(Is(FS(config()).Trash(scope.context(), at("a.txt")), ErrCancelled));
  EXPECT_EQ(ReadFileOrDie(at("a.txt")), "alpha");
}

TEST_F(TrashTest, MountPointIsNotMoved) {
  make(Tree().File("usb/b.txt", "bravo"));
  // usb is on device 2 and its parent on device 1, which makes it a mount point to the volume. It
  // is refused before the home trash is made.
  Error err = FS(config()).Trash(Context::Background(), usb);
  EXPECT_TRUE(err);
  EXPECT_TRUE(exists(usb + "/b.txt"));
  EXPECT_FALSE(exists(dataHome));
}

TEST_F(TrashTest, TrailingSlashAndDotsStillNameTheEntry) {
  make(Tree().File("d/sub/x", "x").Dir("d/other"));
  // Name and recorded path are those of the cleaned path d/sub, without the slash at the end or
  // the detour through other.
  ASSERT_FALSE(FS(config()).Trash(Context::Background(), root + "/d/other/../sub/"));
  EXPECT_FALSE(exists(at("d/sub")));
  EXPECT_EQ(ReadFileOrDie(dataHome + "/Trash/files/sub/x"), "x");
  EXPECT_EQ(ReadFileOrDie(dataHome + "/Trash/info/sub.trashinfo"), infoText(at("d/sub")));
}

// Restore puts an entry back where TrashEntry took it from, in either trash, and takes its
// info file away; what it moved is the entry itself, contents and all.
TEST_F(TrashTest, RestorePutsTheEntryBackAndForgetsItsInfo) {
  make(Tree()
           .File("docs/a.txt", "alpha")
           .File("docs/odd\x01 %name", "odd")
           .Dir("docs/dir")
           .File("docs/dir/inner", "inner")
           .File("usb/b.txt", "beta"));
  FS fs(config());
  const Context ctx = Context::Background();
  for (const char* rel : {"docs/a.txt", "docs/odd\x01 %name", "docs/dir", "usb/b.txt"}) {
    SCOPED_TRACE(rel);
    // The returned record says where the entry was and under which directory and name it now lies.
    // Restore takes that record back, so the test hands it on unchanged.
    auto t = fs.TrashEntry(ctx, at(rel));
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(t->Original, at(rel));
    EXPECT_TRUE(exists(t->TrashDir + "/files/" + t->Name));
    // Has to hold before Restore runs, since an entry still standing at its old path would be a
    // collision.
    ASSERT_FALSE(exists(at(rel)));
    ASSERT_FALSE(fs.Restore(ctx, *t));
    EXPECT_TRUE(exists(at(rel)));
    EXPECT_FALSE(exists(t->TrashDir + "/files/" + t->Name));
    EXPECT_FALSE(exists(t->TrashDir + "/info/" + t->Name + ".trashinfo"));
  }
  EXPECT_EQ(ReadFileOrDie(at("docs/a.txt")), "alpha");
  EXPECT_EQ(ReadFileOrDie(at("docs/dir/inner")), "inner");
  EXPECT_EQ(ReadFileOrDie(at("usb/b.txt")), "beta");
}

// Restore never loses a file: what stands at the original path again stays, and so does the
// trashed entry; one that left the trash, or whose directory is gone, is said to be missing.
TEST_F(TrashTest, RestoreNeverReplacesAndSaysWhatIsMissing) {
  make(Tree().File("docs/a.txt", "old").File("gone/b.txt", "b").File("docs/c.txt", "c"));
  FS fs(config());
  const Context ctx = Context::Background();
  auto a = fs.TrashEntry(ctx, at("docs/a.txt"));
  ASSERT_TRUE(a.ok());
  // A new file takes the old path, so Restore has to choose between refusing and overwriting.
  testing::WriteFileOrDie(at("docs/a.txt"), "new");
  Error err = fs.Restore(ctx, *a);
  EXPECT_TRUE(Is(err, ErrExist)) << err.message();
  EXPECT_EQ(ReadFileOrDie(at("docs/a.txt")), "new");
  EXPECT_EQ(ReadFileOrDie(a->TrashDir + "/files/" + a->Name), "old");
  // The info file stays too, so the trashed entry remains complete after the refusal.
  EXPECT_TRUE(exists(a->TrashDir + "/info/" + a->Name + ".trashinfo"));

  auto b = fs.TrashEntry(ctx, at("gone/b.txt"));
  ASSERT_TRUE(b.ok());
  // gone is empty by now, so a plain remove works. Restore does not make the missing directory
  // again.
  std::filesystem::remove(at("gone"));
  err = fs.Restore(ctx, *b);
  EXPECT_TRUE(Is(err, ErrNotExist)) << err.message();
  EXPECT_TRUE(exists(b->TrashDir + "/files/" + b->Name));

  auto c = fs.TrashEntry(ctx, at("docs/c.txt"));
  ASSERT_TRUE(c.ok());
  // Both halves are deleted, as when the trash has been emptied in the meantime.
  std::filesystem::remove(c->TrashDir + "/files/" + c->Name);
  std::filesystem::remove(c->TrashDir + "/info/" + c->Name + ".trashinfo");
  err = fs.Restore(ctx, *c);
  EXPECT_TRUE(Is(err, ErrNotExist)) << err.message();
  EXPECT_FALSE(exists(at("docs/c.txt")));

  // An info file that now speaks of another entry is not taken for this one's.
  make(Tree().File("docs/d.txt", "d"));
  auto d = fs.TrashEntry(ctx, at("docs/d.txt"));
  ASSERT_TRUE(d.ok());
  // A copy of the record with another original path: the info file still says docs/d.txt, and the
  // mismatch must stop the move.
  FS::Trashed other = *d;
  other.Original = at("docs/elsewhere.txt");
  EXPECT_TRUE(fs.Restore(ctx, other));
  EXPECT_FALSE(exists(at("docs/elsewhere.txt")));
  EXPECT_TRUE(exists(d->TrashDir + "/files/" + d->Name));
}

TEST(LstatDevTest, DevicesOfPathsLinksAndMissingEntries) {
  TempTree t(Tree().File("a", "a").Dir("d").Symlink("to-shm", "/dev/shm"));
  auto a = lstatDev(t.Path("a")), d = lstatDev(t.Path("d")), link = lstatDev(t.Path("to-shm"));
  ASSERT_TRUE(a.ok() && d.ok() && link.ok());
  EXPECT_EQ(*a, *d);
  EXPECT_EQ(*link, *a) << "the link itself, not its target";
  auto shm = lstatDev("/dev/shm");
  // A machine may lack /dev/shm, in which case this comparison is left out.
  if (shm.ok()) {
    EXPECT_NE(*shm, *a) << "/dev/shm is a file system of its own";
  }

  auto missing = lstatDev(t.Path("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  EXPECT_EQ(missing.error().message(),
            "lstat " + t.Path("missing") + ": no such file or directory");
}

TEST(DefaultTrashConfigTest, UsesTheDataDirectoryTheClockAndTheUidAtCreation) {
  paths::System simulated = paths::OSSystem();
  // Any other variable gets a different answer, so the expected /data/x can only come from
  // XDG_DATA_HOME.
  simulated.getenv = [](std::string_view name) {
    return name == "XDG_DATA_HOME" ? std::string("/data/x") : std::string("/home/u");
  };
  simulated.geteuid = [] { return 1000; };
  auto home = defaultTrashConfig(simulated).dataHome();
  ASSERT_TRUE(home.ok());
  EXPECT_EQ(*home, "/data/x");
  trashConfig c = defaultTrashConfig();
  const auto own = c.dataHome();
  const auto want = paths::DataHome();
  // The two need not succeed, but must agree: without a home directory both fail, and the paths
  // are not compared.
  ASSERT_EQ(own.ok(), want.ok()) << "the process's own by default";
  if (own.ok()) {
    EXPECT_EQ(*own, *want);
  }

  const auto before = std::chrono::system_clock::now();
  const Time now = c.now();
  EXPECT_GE(now, std::chrono::time_point_cast<Duration>(before));
  EXPECT_LE(now - before, std::chrono::seconds(5));
  // The fallbacks differ, so two failing probes would not pass for equal devices.
  EXPECT_EQ(c.statDev("/").value_or(0), lstatDev("/").value_or(1));
  EXPECT_EQ(c.uid, static_cast<int>(::geteuid()));
  EXPECT_EQ(New()->trash().uid, static_cast<int>(::geteuid()));

  if (::geteuid() != 0) return;
  // The uid is read once: a later change of effective user leaves the record as it was.
  ASSERT_EQ(::seteuid(4242), 0);
  const int after = defaultTrashConfig().uid;
  // Switched back before any result is judged, so that what follows runs as root again.
  ASSERT_EQ(::seteuid(0), 0);
  EXPECT_EQ(c.uid, 0);
  EXPECT_EQ(after, 4242);
}

}  // namespace
}  // namespace orva::localfs
