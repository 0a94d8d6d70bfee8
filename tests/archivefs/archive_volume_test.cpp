// The archive volume over real archives of every format: listings, records, links, data, and
// the read-only rules.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "archivefs/archive_fixture.h"
#include "orva/archivefs/archivefs.h"
#include "orva/vfs/localfs/localfs.h"

namespace orva::archivefs {
namespace {

using orva::testing::AllPackers;
using orva::testing::kNote;
using orva::testing::kReadme;
using orva::testing::Names;
using orva::testing::Packer;
using orva::testing::ReadByRead;
using orva::testing::SamplePNG;
using orva::testing::SampleTree;
using orva::testing::TempDir;
using orva::testing::TempTree;

// Each archive format is packed from one sample tree by an external command, opened through
// localfs and questioned through the volume interface, so one set of expectations covers listings,
// links, data and refusals. The fixture packs and opens the archive before each parameterised
// test, and the test bodies work on that volume alone. The plain tests at the end build their own
// archives for cases the sample tree doesn't hold: use after closing, ar members with bare
// permission bits, and damaged zip data.
const Context bg = Context::Background();

class EveryFormat : public ::testing::TestWithParam<Packer> {
 protected:
  // A failed ASSERT returns from SetUp only, but googletest then skips the test body, so the tests
  // can use fs_ without checking it for null.
  void SetUp() override {
    orva::testing::RunOrDie(GetParam().argv(archive(), src_.path()));
    auto fs = Open(bg, localfs::New(), archive());
    ASSERT_TRUE(fs.ok()) << fs.error().message();
    fs_ = *fs;
  }
  std::string archive() const { return out_.Path(GetParam().file); }

  // Order matters here: members are destroyed in reverse, so fs_ drops its reference to the volume
  // before out_, which holds the archive file, goes away.
  TempTree src_{SampleTree()};
  TempDir out_;
  std::shared_ptr<vfs::FS> fs_;
};

TEST_P(EveryFormat, ListsNestedDirectoriesAndLinks) {
  auto top = fs_->ReadDir(bg, "/");
  ASSERT_TRUE(top.ok()) << top.error().message();
  // The comparison is ordered, and the indexes below depend on it: 0 is dirlink and 1 is docs.
  EXPECT_EQ(Names(top), (std::vector<std::string>{"dirlink", "docs", "pics"}));
  EXPECT_TRUE((*top)[0].IsSymlink());
  EXPECT_TRUE((*top)[0].NavigableDir());  // a link to a directory inside the archive
  EXPECT_TRUE((*top)[1].IsDir());

  auto docs = fs_->ReadDir(bg, "/docs");
  ASSERT_TRUE(docs.ok()) << docs.error().message();
  EXPECT_EQ(Names(docs), (std::vector<std::string>{"deep", "readme-link", "readme.txt"}));
  auto nested = fs_->ReadDir(bg, "/docs/deep/nested");
  ASSERT_TRUE(nested.ok()) << nested.error().message();
  // This must be an ASSERT, because the next line indexes the first entry and an empty listing
  // would be read out of bounds.
  ASSERT_EQ(Names(nested), std::vector<std::string>{"note.md"});
  EXPECT_EQ((*nested)[0].Size, static_cast<int64_t>(kNote.size()));

  // Through the link to a directory, as the kernel walks one.
  auto viaLink = fs_->ReadDir(bg, "/dirlink");
  ASSERT_TRUE(viaLink.ok()) << viaLink.error().message();
  EXPECT_EQ(Names(viaLink), Names(docs));
}

// The names-only listing, which previews use to examine only the entries they show, agrees with
// the full one: the same names in the same order, each with its record's type.
TEST_P(EveryFormat, ListsNamesWithTheTypesOfTheirRecords) {
  // The names-only listing is an optional interface beside vfs::FS, so it is reached by a cast
  // that gives null when a volume lacks it.
  auto* lister = dynamic_cast<vfs::NameLister*>(fs_.get());
  ASSERT_NE(lister, nullptr);
  for (const std::string dir : {"/", "/docs", "/dirlink", "/docs/deep/nested"}) {
    SCOPED_TRACE(dir);
    auto names = lister->ReadDirNames(bg, dir);
    auto records = fs_->ReadDir(bg, dir);
    ASSERT_TRUE(names.ok()) << names.error().message();
    ASSERT_TRUE(records.ok()) << records.error().message();
    ASSERT_EQ(names->size(), records->size());
    for (size_t i = 0; i < names->size(); ++i) {
      EXPECT_EQ((*names)[i].Name, (*records)[i].Name);
      // TypeMask drops the permission bits, which a names-only entry doesn't carry. For a regular
      // file both sides are 0.
      EXPECT_EQ((*names)[i].Type, (*records)[i].Mode & vfs::TypeMask) << (*names)[i].Name;
      EXPECT_TRUE((*names)[i].TypeKnown);
    }
  }
  auto file = lister->ReadDirNames(bg, "/docs/readme.txt");
  ASSERT_FALSE(file.ok());
  EXPECT_NE(file.error().message().find("not a directory"), std::string::npos)
      << file.error().message();
  EXPECT_TRUE(Is(lister->ReadDirNames(bg, "/missing").error(), ErrNotExist));
}

TEST_P(EveryFormat, RecordsLinksAndData) {
  auto link = fs_->Lstat(bg, "/docs/readme-link");
  ASSERT_TRUE(link.ok()) << link.error().message();
  EXPECT_TRUE(link->IsSymlink());
  EXPECT_EQ(link->Name, "readme-link");
  // Lstat describes the link itself and also carries the record of what it leads to. Target is
  // null when the link can't be followed, and LinkErr then gives the reason.
  ASSERT_NE(link->Target, nullptr) << link->LinkErr.message();
  // The target's record keeps the link's name, not readme.txt, while its size is that of the file.
  EXPECT_EQ(link->Target->Name, "readme-link");
  EXPECT_EQ(link->Target->Size, static_cast<int64_t>(kReadme.size()));
  EXPECT_TRUE(link->IsRegularLike());
  auto text = fs_->ReadLink(bg, "/docs/readme-link");
  ASSERT_TRUE(text.ok());
  // ReadLink gives the text as stored, relative to the link's directory; only RealPath resolves
  // it.
  EXPECT_EQ(*text, "readme.txt");
  auto st = fs_->Stat(bg, "/dirlink/readme-link");
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->Mode & vfs::TypeMask, 0u);
  auto real = fs_->RealPath(bg, "/dirlink/readme-link");
  ASSERT_TRUE(real.ok());
  // Two links are resolved on the way: dirlink leads to /docs, and readme-link inside it leads to
  // readme.txt.
  EXPECT_EQ(*real, "/docs/readme.txt");

  EXPECT_EQ(ReadByRead(*fs_, "/docs/readme.txt"), kReadme);
  EXPECT_EQ(ReadByRead(*fs_, "/dirlink/readme-link"), kReadme);
  EXPECT_EQ(ReadByRead(*fs_, "/docs/deep/nested/note.md"), kNote);
  EXPECT_EQ(ReadByRead(*fs_, "/pics/sunset.png"), SamplePNG());
}

TEST_P(EveryFormat, ReadAtGoesBackAndForth) {
  auto f = fs_->Open(bg, "/pics/sunset.png");
  ASSERT_TRUE(f.ok()) << f.error().message();
  const std::string png = SamplePNG();
  // Two of the three moves go backwards, 1000 to 16 and 2000 to 0. Decompressing onwards from the
  // last position can't serve those, so they exercise starting the entry again. The sample must
  // hold at least 2100 bytes for each read to be full.
  for (int64_t off : {int64_t{1000}, int64_t{16}, int64_t{2000}, int64_t{0}}) {
    std::string got(100, '\0');
    IOResult r = (*f)->ReadAt(std::as_writable_bytes(std::span(got)), off);
    ASSERT_FALSE(r.Err) << r.Err.message();
    EXPECT_EQ(got, png.substr(static_cast<size_t>(off), 100)) << "offset " << off;
  }
  std::string tail(100, '\0');
  // The read starts 10 bytes before the end and asks for 100, so the count and the end of file
  // arrive in the same result. A caller has to use N before it acts on Err.
  IOResult r =
      (*f)->ReadAt(std::as_writable_bytes(std::span(tail)), static_cast<int64_t>(png.size()) - 10);
  EXPECT_EQ(r.N, 10u);
  EXPECT_TRUE(Is(r.Err, ErrEOF));
  // Read keeps its own position, whatever ReadAt did.
  std::string head(8, '\0');
  r = (*f)->Read(std::as_writable_bytes(std::span(head)));
  EXPECT_EQ(head, png.substr(0, 8));
}

TEST_P(EveryFormat, IsARemoteReadOnlyVolumeNamedByTheArchive) {
  EXPECT_EQ(fs_->Kind(), vfs::KindArchive);
  EXPECT_EQ(fs_->Label(), archive());
  EXPECT_TRUE(fs_->Caps().ReadOnly);
  EXPECT_NE(fs_->Volume().find(archive()), std::string::npos);
  EXPECT_TRUE(Is(fs_->Mkdir(bg, "/new", 0755), vfs::ErrReadOnly));
  EXPECT_TRUE(Is(fs_->Remove(bg, "/docs/readme.txt"), vfs::ErrReadOnly));
  EXPECT_TRUE(Is(fs_->Rename(bg, "/docs", "/d", vfs::Replace), vfs::ErrReadOnly));
  auto created = fs_->Create(bg, "/x", 0644, vfs::CreateExcl);
  ASSERT_FALSE(created.ok());
  EXPECT_TRUE(Is(created.error(), vfs::ErrReadOnly));
  auto f = fs_->Open(bg, "/docs/readme.txt");
  ASSERT_TRUE(f.ok());
  // The handle was opened for reading and is valid, so this checks that the file refuses writes
  // too, not just the volume's own methods.
  const char b = 'x';
  EXPECT_TRUE(Is((*f)->Write(std::as_bytes(std::span(&b, 1))).Err, vfs::ErrReadOnly));

  auto missing = fs_->Lstat(bg, "/docs/none.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  // Errors name an entry as the archive's path, two colons and the inner path without its leading
  // slash.
  EXPECT_NE(missing.error().message().find(archive() + "::docs/none.txt"), std::string::npos)
      << missing.error().message();
  auto dir = fs_->Open(bg, "/docs");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(ErrnoOf(dir.error()), EISDIR);
  auto notDir = fs_->ReadDir(bg, "/docs/readme.txt");
  ASSERT_FALSE(notDir.ok());
  EXPECT_EQ(ErrnoOf(notDir.error()), ENOTDIR);
}

INSTANTIATE_TEST_SUITE_P(Archives, EveryFormat, ::testing::ValuesIn(AllPackers()),
                         [](const auto& info) {
                           // Googletest allows only letters, digits and underscores in a
                           // parameter's name, so a file called x.tar.gz would give x_tar_gz.
                           std::string n = info.param.file;
                           for (char& c : n) {
                             if (c == '.') c = '_';
                           }
                           return n;
                         });

TEST(ArchiveFS, CloseEndsReadsAndASecondCloseIsHarmless) {
  TempTree src(SampleTree());
  TempDir out;
  // The packer is picked by its position, so reordering AllPackers changes which format is tested
  // under this file name.
  orva::testing::RunOrDie(AllPackers()[2].argv(out.Path("a.tar.gz"), src.path()));
  auto fs = Open(bg, localfs::New(), out.Path("a.tar.gz"));
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  auto f = (*fs)->Open(bg, "/docs/readme.txt");
  ASSERT_TRUE(f.ok());
  // An Error converts to true when something failed, so EXPECT_FALSE here means the first Close
  // succeeded.
  EXPECT_FALSE((*f)->Close());
  std::byte b[4];
  EXPECT_TRUE(Is((*f)->Read(b).Err, ErrClosed));
  EXPECT_TRUE(Is((*f)->ReadAt(b, 0).Err, ErrClosed));
  EXPECT_TRUE(Is((*f)->Close(), ErrClosed));
  // Stat still answers after Close, with the size of the entry, while both kinds of read are
  // refused.
  auto st = (*f)->Stat();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Size, static_cast<int64_t>(kReadme.size()));
}

TEST(ArchiveFS, MembersOfAnArArchiveAreFilesThoughTheirModeHasNoType) {
  // `ar rcs` (Debian's default) stores each member's permissions without file-type bits.
  TempDir dir;
  const std::string member = dir.Path("h.txt");
  orva::testing::WriteFileOrDie(member, "a member of a static library\n");
  const std::string lib = dir.Path("libh.a");
  orva::testing::RunOrDie({"ar", "rcs", lib, member});
  auto fs = Open(bg, localfs::New(), lib);
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  auto st = (*fs)->Stat(bg, "/h.txt");
  ASSERT_TRUE(st.ok()) << st.error().message();
  // Zero type bits are how the volume's modes express a regular file, as in the link test above.
  EXPECT_EQ(st->Mode & vfs::TypeMask, 0u) << std::hex << st->Mode;
  EXPECT_EQ(ReadByRead(**fs, "/h.txt"), "a member of a static library\n");
}

// The error of reading the entry `path` of the archive `zip` to its end.
Error readError(const std::string& zip, const std::string& path) {
  auto fs = Open(bg, localfs::New(), zip);
  if (!fs.ok()) return fs.error();
  auto f = (*fs)->Open(bg, path);
  // Failures to open the archive, to open the entry and to read it all come back the same way, so
  // only the message tells the stage.
  if (!f.ok()) return f.error();
  std::vector<std::byte> buf(1 << 16);
  for (;;) {
    const IOResult r = (*f)->Read(buf);
    // The end of the entry is the one good outcome and becomes an empty Error, which tests as
    // false.
    if (r.Err) return Is(r.Err, ErrEOF) ? Error{} : r.Err;
  }
}

TEST(ArchiveFS, DamagedDataOfAnEntryWithoutPasswordIsSaidAsLibarchiveSaysIt) {
  TempDir dir;
  const std::string text = dir.Path("t.txt");
  std::string body;
  // The numbers jump about (0, 7919, 5831, ...), so the text keeps a sizeable compressed body to
  // damage; one repeated line would shrink to almost nothing.
  for (int i = 0; body.size() < 200000; ++i)
    body += "line " + std::to_string(i * 7919 % 10007) + "\n";
  orva::testing::WriteFileOrDie(text, body);
  // LZMA inside a zip, the method zipx names (7z stores no password here), with the middle of
  // its compressed data scrambled and the headers whole.
  const std::string zipx = dir.Path("t.zipx");
  orva::testing::RunOrDie({"7z", "a", "-bd", "-bso0", "-tzip", "-mm=LZMA", zipx, text});
  std::string bytes = orva::testing::ReadFileOrDie(zipx);
  // The second quarter of the file is overwritten with the low byte of i * 31, a fixed pattern, so
  // every run damages the same data in the same way.
  for (size_t i = bytes.size() / 4; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>(i * 31);
  orva::testing::WriteFileOrDie(zipx, bytes);
  // A deflated entry whose headers claim five bytes more than its data holds: libarchive's
  // message for it ends in a line break.
  const std::string wrongSize = dir.Path("wrong-size.zip");
  // The uncompressed size is stored twice, at offset 22 of the local header and offset 24 of the
  // central directory's record. Both are raised by 5 so that they still agree with each other and
  // only the data contradicts them.
  orva::testing::PythonOrDie(R"(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('t.txt', 'hello world\n' * 100)
b = bytearray(open(sys.argv[1], 'rb').read())
cd = b.find(b'PK\x01\x02')
for at in (22, cd + 24):
    struct.pack_into('<I', b, at, struct.unpack_from('<I', b, at)[0] + 5)
open(sys.argv[1], 'wb').write(b)
)",
                             {wrongSize});
  for (const std::string& zip : {zipx, wrongSize}) {
    const Error err = readError(zip, "/t.txt");
    ASSERT_TRUE(err) << zip << ": the damaged data read as whole";
    // Bad data can look like a wrong or missing password, so neither the error's kind nor its text
    // may speak of encryption for these entries.
    EXPECT_FALSE(Is(err, ErrEncrypted)) << err.message();
    EXPECT_EQ(err.message().find("encrypted"), std::string::npos) << err.message();
    EXPECT_EQ(err.message().find('\n'), std::string::npos) << err.message();
  }
  // The text is 12 bytes written 100 times, hence 1200 read, and the raised headers promise 1205.
  // Comparing the whole message also fixes the order of its parts: the entry first, then the
  // archive, then libarchive's words.
  EXPECT_EQ(readError(wrongSize, "/t.txt").message(),
            "read " + wrongSize + "::t.txt: archive " + wrongSize +
                ": ZIP uncompressed data is wrong size (read 1200, expected 1205)");
}

}  // namespace
}  // namespace orva::archivefs
