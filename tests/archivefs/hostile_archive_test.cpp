// Archives that try to escape, confuse, hide or exhaust: every one gives a clear answer and
// nothing reaches outside the archive.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archivefs/archive_fixture.h"
#include "orva/archivefs/archivefs.h"
#include "orva/vfs/localfs/localfs.h"
#include "support/dir_volume.h"

namespace orva::archivefs {
namespace {

using orva::testing::AllPackers;
using orva::testing::Names;
using orva::testing::PythonOrDie;
using orva::testing::PythonZip;
using orva::testing::ReadByReadAt;
using orva::testing::ReadFileOrDie;
using orva::testing::RunOrDie;
using orva::testing::SampleTree;
using orva::testing::TempDir;
using orva::testing::TempTree;
using orva::testing::WriteFileOrDie;

const Context bg = Context::Background();

TEST(HostileArchive, NamesAreCleanedBelowTheTopAndTheLastDuplicateWins) {
  TempDir dir;
  const std::string zip = dir.Path("names.zip");
  PythonZip(zip, {{"a/b/c.txt", "deep"},
                  {"../../escape.txt", "escaped?"},
                  {"/absolute.txt", "absolute"},
                  {"x/../y.txt", "y"},
                  {"./dot.txt", "dot"},
                  {"dup.txt", "old"},
                  {"dup.txt", "new"},
                  {"file-then-dir", "a file first"},
                  {"file-then-dir/inside.txt", "inside"},
                  {"dir-then-file/kept.txt", "kept"},
                  {"dir-then-file", "a later file"},
                  {"ctl\x1b[31m\x07.txt", "control bytes"},
                  {"caf\xc3\xa9/na\xc3\xafve.txt", "utf-8 names"},
                  {"..", "a file named only by dots"}});
  auto fs = Open(bg, localfs::New(), zip);
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  EXPECT_EQ(
      Names((*fs)->ReadDir(bg, "/")),
      (std::vector<std::string>{"a", "absolute.txt", "caf\xc3\xa9", "ctl\x1b[31m\x07.txt",
                                "dir-then-file", "dot.txt", "dup.txt", "entry 13 without a name",
                                "escape.txt", "file-then-dir", "y.txt"}));
  // Names stored as UTF-8 are read whatever the process locale ("C" here).
  EXPECT_EQ(ReadByReadAt(**fs, "/caf\xc3\xa9/na\xc3\xafve.txt"), "utf-8 names");
  EXPECT_EQ(ReadByReadAt(**fs, "/entry 13 without a name"), "a file named only by dots");
  // Implied directories exist, with a directory's record.
  auto a = (*fs)->Lstat(bg, "/a/b");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->IsDir());
  EXPECT_EQ(ReadByReadAt(**fs, "/a/b/c.txt"), "deep");
  EXPECT_EQ(ReadByReadAt(**fs, "/escape.txt"), "escaped?");
  EXPECT_EQ(ReadByReadAt(**fs, "/absolute.txt"), "absolute");
  EXPECT_EQ(ReadByReadAt(**fs, "/dup.txt"), "new");
  EXPECT_EQ(ReadByReadAt(**fs, "/file-then-dir/inside.txt"), "inside");
  // A file never replaces a directory that holds entries.
  EXPECT_EQ(Names((*fs)->ReadDir(bg, "/dir-then-file")), std::vector<std::string>{"kept.txt"});
  // The volume's own paths cannot climb either.
  EXPECT_EQ(ReadByReadAt(**fs, "/../../../escape.txt"), "escaped?");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("../escape.txt")));
}

// A tar written by Python with links inside, outside, absolute, in a loop and hard.
std::string linkTar(const TempDir& dir) {
  const std::string tar = dir.Path("links.tar.gz");
  PythonOrDie(R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w:gz") as t:
    def add(name, kind=tarfile.REGTYPE, data=b"", link=""):
        info = tarfile.TarInfo(name)
        info.type = kind
        info.linkname = link
        info.size = len(data)
        info.mtime = 1700000000
        t.addfile(info, io.BytesIO(data) if data else None)
    add("docs/readme.txt", data=b"readme\n")
    add("inside", tarfile.SYMTYPE, link="docs/readme.txt")
    add("docs/up", tarfile.SYMTYPE, link="../docs/./readme.txt")
    add("outside", tarfile.SYMTYPE, link="../../../../etc/passwd")
    add("absolute", tarfile.SYMTYPE, link="/etc/passwd")
    add("loop-a", tarfile.SYMTYPE, link="loop-b")
    add("loop-b", tarfile.SYMTYPE, link="loop-a")
    add("self", tarfile.SYMTYPE, link="self/x")
    add("hard", tarfile.LNKTYPE, link="docs/readme.txt")
    add("hard-missing", tarfile.LNKTYPE, link="nowhere")
    add("fifo", tarfile.FIFOTYPE)
)",
              {tar});
  return tar;
}

TEST(HostileArchive, LinksAreFollowedInsideTheArchiveOnly) {
  TempDir dir;
  auto fs = Open(bg, localfs::New(), linkTar(dir));
  ASSERT_TRUE(fs.ok()) << fs.error().message();

  for (const char* ok : {"/inside", "/docs/up"}) {
    auto fi = (*fs)->Lstat(bg, ok);
    ASSERT_TRUE(fi.ok()) << ok;
    ASSERT_NE(fi->Target, nullptr) << ok << ": " << fi->LinkErr.message();
    EXPECT_EQ(fi->Target->Size, 7) << ok;
    EXPECT_EQ(ReadByReadAt(**fs, ok), "readme\n") << ok;
  }
  struct Broken {
    const char* path;
    const char* text;
    Error kind;
    int errnum;
  };
  for (const Broken& b :
       {Broken{"/outside", "../../../../etc/passwd", ErrOutsideArchive, 0},
        Broken{"/absolute", "/etc/passwd", ErrOutsideArchive, 0},
        Broken{"/loop-a", "loop-b", Error{}, ELOOP}, Broken{"/self", "self/x", Error{}, ELOOP}}) {
    auto fi = (*fs)->Lstat(bg, b.path);
    ASSERT_TRUE(fi.ok()) << b.path;
    EXPECT_TRUE(fi->IsSymlink()) << b.path;
    EXPECT_EQ(fi->Target, nullptr) << b.path;
    ASSERT_TRUE(fi->LinkErr) << b.path;
    if (b.kind) {
      EXPECT_TRUE(Is(fi->LinkErr, b.kind)) << fi->LinkErr.message();
    }
    if (b.errnum) {
      EXPECT_EQ(ErrnoOf(fi->LinkErr), b.errnum) << fi->LinkErr.message();
    }
    auto text = (*fs)->ReadLink(bg, b.path);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, b.text);  // the text as stored, never resolved on the host
    auto opened = (*fs)->Open(bg, b.path);
    EXPECT_FALSE(opened.ok()) << b.path;
    EXPECT_FALSE((*fs)->Stat(bg, b.path).ok()) << b.path;
  }
  // The listing that holds the broken links succeeds.
  EXPECT_EQ(Names((*fs)->ReadDir(bg, "/")).size(), 10u);

  EXPECT_EQ(ReadByReadAt(**fs, "/hard"), "readme\n");
  auto hard = (*fs)->Lstat(bg, "/hard");
  ASSERT_TRUE(hard.ok());
  EXPECT_EQ(hard->Size, 7);
  auto missing = (*fs)->Open(bg, "/hard-missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist)) << missing.error().message();

  auto fifo = (*fs)->Lstat(bg, "/fifo");
  ASSERT_TRUE(fifo.ok());
  EXPECT_NE(fifo->Mode & vfs::TypeNamedPipe, 0u);
  EXPECT_FALSE((*fs)->Open(bg, "/fifo").ok());
}

TEST(HostileArchive, EncryptedEntriesGiveAClearErrorAndNoPrompt) {
  TempTree src(SampleTree());
  TempDir dir;
  const std::string zip = dir.Path("enc.zip"), sevenZ = dir.Path("enc.7z"),
                    hidden = dir.Path("hidden.7z");
  // Without the link: the text of a link in a 7z is stored as encrypted data, so libarchive
  // cannot read such an archive's index at all (bsdtar -t fails on it the same way).
  const auto pack = [&](const std::string& out, const std::string& flags) {
    RunOrDie({"sh", "-c",
              "cd \"$1\" && exec 7z a -bd -psecret " + flags + " \"$2\" docs/readme.txt docs/deep",
              "sh", src.path(), out});
  };
  pack(zip, "-tzip");
  pack(sevenZ, "-mhe=off");
  pack(hidden, "-mhe=on");
  for (const std::string& path : {zip, sevenZ}) {
    auto fs = Open(bg, localfs::New(), path);
    ASSERT_TRUE(fs.ok()) << fs.error().message();
    EXPECT_EQ(Names((*fs)->ReadDir(bg, "/docs")), (std::vector<std::string>{"deep", "readme.txt"}))
        << path;
    auto f = (*fs)->Open(bg, "/docs/readme.txt");
    ASSERT_FALSE(f.ok()) << path;
    EXPECT_TRUE(Is(f.error(), ErrEncrypted)) << f.error().message();
  }
  // Encrypted headers: not even the names can be read.
  auto fs = Open(bg, localfs::New(), hidden);
  ASSERT_FALSE(fs.ok());
  EXPECT_TRUE(Is(fs.error(), ErrEncrypted)) << fs.error().message();
}

TEST(HostileArchive, TruncatedCorruptAndForeignFilesGiveClearErrors) {
  TempTree src(SampleTree());
  TempDir dir;
  // A cut archive ends early and says so. Flipped bytes inside compressed data may instead
  // decompress into garbage that no format recognises, which is then no archive at all.
  struct Damaged {
    std::string path;
    bool mayLookForeign;
  };
  std::vector<Damaged> damaged;
  for (const auto& p : AllPackers()) {
    if (p.file == "sample.tar") continue;  // a cut plain tar is a shorter, valid one
    const std::string whole = dir.Path(p.file);
    RunOrDie(p.argv(whole, src.path()));
    const std::string bytes = ReadFileOrDie(whole);
    const std::string cut = dir.Path("cut-" + p.file);
    WriteFileOrDie(cut, bytes.substr(0, bytes.size() / 2));
    damaged.push_back({cut, false});
    std::string flipped = bytes;
    for (size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; i += 7) flipped[i] ^= 0x5A;
    const std::string bad = dir.Path("bad-" + p.file);
    WriteFileOrDie(bad, flipped);
    damaged.push_back({bad, p.file.find(".tar.") != std::string::npos});
  }
  for (const auto& [path, mayLookForeign] : damaged) {
    // Either the index read fails, or reading every entry does: never a crash, never silence.
    auto fs = Open(bg, localfs::New(), path);
    if (!fs.ok()) {
      EXPECT_NE(fs.error().message().find(path), std::string::npos) << fs.error().message();
      if (!mayLookForeign) {
        EXPECT_FALSE(Is(fs.error(), ErrNotArchive)) << fs.error().message();
      }
      continue;
    }
    bool failed = false;
    for (const char* entry :
         {"/docs/readme.txt", "/docs/deep/nested/note.md", "/pics/sunset.png"}) {
      auto f = (*fs)->Open(bg, entry);
      if (!f.ok()) {
        failed = true;
        continue;
      }
      std::string buf(1 << 16, '\0');
      IOResult r = (*f)->ReadAt(std::as_writable_bytes(std::span(buf)), 0);
      if (r.Err && !Is(r.Err, ErrEOF)) failed = true;
      if (!r.Err) failed = true;  // more data than any entry holds
      if (r.N > 0 && buf.substr(0, r.N) != ReadFileOrDie(src.Path(entry + 1))) failed = true;
    }
    EXPECT_TRUE(failed) << path << " read back whole and unchanged";
  }
  for (const std::string& foreign :
       {std::string(), std::string("just some text\n"), std::string(4096, '\x7f')}) {
    WriteFileOrDie(dir.Path("foreign"), foreign);
    auto fs = Open(bg, localfs::New(), dir.Path("foreign"));
    ASSERT_FALSE(fs.ok());
    EXPECT_TRUE(Is(fs.error(), ErrNotArchive)) << fs.error().message();
  }
  auto missing = Open(bg, localfs::New(), dir.Path("no-such.zip"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
}

TEST(HostileArchive, TheIndexIsBounded) {
  TempDir dir;
  const std::string zip = dir.Path("many.zip");
  PythonOrDie(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(300):
        z.writestr(f"d{i % 3}/f{i}.txt", "x")
)",
              {zip});
  Options tight;
  tight.MaxEntries = 200;
  auto fs = Open(bg, localfs::New(), zip, tight);
  ASSERT_FALSE(fs.ok());
  EXPECT_TRUE(Is(fs.error(), ErrTooManyEntries)) << fs.error().message();
  Options shortNames;
  shortNames.MaxNameBytes = 1000;
  fs = Open(bg, localfs::New(), zip, shortNames);
  ASSERT_FALSE(fs.ok());
  EXPECT_TRUE(Is(fs.error(), ErrTooManyEntries)) << fs.error().message();
  fs = Open(bg, localfs::New(), zip);
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  // Within the default bounds: 300 files below 3 implied directories.
  EXPECT_EQ(Names((*fs)->ReadDir(bg, "/")), (std::vector<std::string>{"d0", "d1", "d2"}));
  auto d0 = (*fs)->ReadDir(bg, "/d0");
  ASSERT_TRUE(d0.ok());
  EXPECT_EQ(d0->size(), 100u);
}

// An archive declaring more entries than the bound is refused from its end records, before
// libarchive reads a central directory that would take hundreds of megabytes for millions of
// entries. The archives here hold three entries but declare many, so only that check can give
// "too many entries"; a fake end record inside a comment does not refuse an archive.
TEST(HostileArchive, ADeclaredEntryCountPastTheBoundIsRefusedBeforeReading) {
  TempDir dir;
  PythonOrDie(R"(
import struct, sys, zipfile
out = sys.argv[1]
def small(path, comment=b""):
    with zipfile.ZipFile(path, "w") as z:
        for n in ("a.txt", "b/c.txt", "d.txt"):
            z.writestr(n, "x")
        z.comment = comment
    return open(path, "rb").read()
def declare16(data, count):
    eocd = data.rfind(b"PK\x05\x06")
    return data[:eocd + 8] + struct.pack("<HH", count, count) + data[eocd + 12:]
def declare64(data, count):
    eocd = data[-22:]
    cd_size, cd_offset = struct.unpack("<II", eocd[12:20])
    body = data[:-22]
    record = struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, count, count,
                         cd_size, cd_offset)
    locator = struct.pack("<IIQI", 0x07064b50, 0, len(body), 1)
    end = eocd[:8] + struct.pack("<HHII", 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF) + eocd[20:]
    return body + record + locator + end
base = small(out + "/plain.zip")
open(out + "/declares-60000.zip", "wb").write(declare16(base, 60000))
open(out + "/declares-million.zip", "wb").write(declare64(base, 1000000))
fake = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 60000, 60000, 0, 0, 0)
small(out + "/fake-in-comment.zip", b"note " + fake + b" end")
)",
              {dir.path()});
  Options tight;
  tight.MaxEntries = 1000;
  for (const auto& [name, options] : std::vector<std::pair<std::string, Options>>{
           {"declares-60000.zip", tight}, {"declares-million.zip", Options{}}}) {
    auto fs = Open(bg, localfs::New(), dir.Path(name), options);
    ASSERT_FALSE(fs.ok()) << name;
    EXPECT_TRUE(Is(fs.error(), ErrTooManyEntries)) << name << ": " << fs.error().message();
  }
  auto plain = Open(bg, localfs::New(), dir.Path("plain.zip"), tight);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(Names((*plain)->ReadDir(bg, "/")), (std::vector<std::string>{"a.txt", "b", "d.txt"}));
  // libarchive itself takes the record in the comment for the end and finds no entries (bsdtar
  // lists none either); what matters here is that the count in it does not refuse the archive.
  auto fake = Open(bg, localfs::New(), dir.Path("fake-in-comment.zip"), tight);
  EXPECT_TRUE(fake.ok()) << fake.error().message();
}

TEST(HostileArchive, ACancelledContextStopsTheIndexReadAndLongListings) {
  TempDir dir;
  const std::string zip = dir.Path("wide.zip");
  PythonOrDie(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(3000):
        z.writestr(f"wide/{i:05}", "")
    for i in range(1023):
        z.writestr(f"narrow/{i:05}", "")
)",
              {zip});
  CancelScope scope(bg);
  scope.Cancel();
  auto refused = Open(scope.context(), localfs::New(), zip);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrCancelled)) << refused.error().message();

  auto fs = Open(bg, localfs::New(), zip);
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  auto wide = (*fs)->ReadDir(scope.context(), "/wide");
  ASSERT_FALSE(wide.ok());
  EXPECT_TRUE(Is(wide.error(), ErrCancelled));
  auto narrow = (*fs)->ReadDir(scope.context(), "/narrow");
  ASSERT_TRUE(narrow.ok());
  EXPECT_EQ(narrow->size(), 1023u);
}

TEST(ArchiveData, AZipEntryIsReachedWithoutReadingTheOnesBeforeIt) {
  TempDir dir;
  const std::string zip = dir.Path("big-first.zip");
  // 32 MiB of incompressible data stored first, then a small entry. Read through, the big entry
  // would take well over a hundred reads of the archive file at the largest block size.
  PythonOrDie(R"(
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    z.writestr("big.bin", os.urandom(32 << 20))
    z.writestr("last.txt", "the last entry\n")
)",
              {zip});
  orva::testing::OpCounter counter;
  auto fs = Open(bg, counter.Wrap(localfs::New()), zip);
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  const int indexReads = counter.Count(vfstest::OpReadAt);
  EXPECT_LT(indexReads, 40);  // the index comes from the directory at the end
  EXPECT_EQ(ReadByReadAt(**fs, "/last.txt"), "the last entry\n");
  EXPECT_LT(counter.Count(vfstest::OpReadAt) - indexReads, 40);
}

}  // namespace
}  // namespace orva::archivefs
