// The SFTP volume against a real OpenSSH server started for the test: records and listings as
// the local volume gives them for the same files, reads, previews, hostile names, entries that
// must never be opened, and the archive volume on top of it.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orva/archivefs/archivefs.h"
#include "orva/preview/cache.h"
#include "orva/preview/image_cache.h"
#include "orva/preview/preview.h"
#include "orva/sftpfs/sftpfs.h"
#include "orva/vfs/localfs/localfs.h"
#include "sftpfs/client.h"
#include "support/encode_picture.h"
#include "support/make_archive.h"
#include "support/sshd.h"
#include "support/tree.h"

namespace orva::sftpfs {
namespace {

using namespace std::chrono_literals;
using testing::ReadFileOrDie;
using testing::TempDir;
using testing::TempTree;
using testing::Tree;

// Reads files through an SFTP volume and checks the results against the same files on disk. The
// server and one tree of sample files are made once for the suite, while SetUp gives each test new
// Sessions and a new volume, so no connection or remembered listing passes from one test to the
// next. Server and test share a machine, so one absolute path serves the SFTP volume, the local
// volume and std::filesystem alike. Tests that need other files put them in a TempDir of their own
// and leave the shared tree as it was.
const Context bg = Context::Background();

// Makes four bytes for each pixel, so 20 by 10 gives 800. The values wrap at 256: index 20 gives
// 260, stored as 4. Starting the product with size_t keeps it from being computed in int.
std::vector<uint8_t> rgba(int w, int h) {
  std::vector<uint8_t> px(size_t{4} * w * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 13);
  return px;
}

// Reads from the file's current position to its end. An error other than end of file fails the
// test, and the bytes read up to then are still returned.
std::string readAll(vfs::File& f) {
  std::string out;
  std::byte buf[5000];
  for (;;) {
    auto r = f.Read(buf);
    // The bytes are taken before the error is looked at, since a read may deliver its last bytes
    // together with the end of file.
    out.append(reinterpret_cast<const char*>(buf), r.N);
    if (r.Err) {
      EXPECT_TRUE(Is(r.Err, ErrEOF)) << r.Err.message();
      return out;
    }
  }
}

class SftpVolume : public ::testing::Test {
 protected:
  // Builds what all tests of the suite share, with one entry for each kind of file they ask about.
  // The link to /dev/null brings a device within reach without making a device node, which would
  // need privileges.
  static void SetUpTestSuite() {
    server_ = new testing::Sshd();
    tree_ = new TempTree(Tree()
                             .File("hello.txt", "hello over sftp\nsecond line\n")
                             .File("code.cpp", "int main() { return 0; }\n")
                             .File("pic.png", testing::EncodePNG(20, 10, rgba(20, 10)))
                             .File("big.bin", std::string(200'000, 'x'))
                             .File("dir/a.txt", "a")
                             .Dir("dir/sub")
                             .Symlink("link.txt", "hello.txt")
                             .Symlink("dirlink", "dir")
                             .Symlink("broken", "nowhere")
                             .Symlink("null", "/dev/null")
                             .Pipe("fifo"));
  }
  static void TearDownTestSuite() {
    delete tree_;
    delete server_;
    tree_ = nullptr;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->Ready()) << server_->Error();
    sessions_ = std::make_unique<Sessions>(ClientOf(*server_));
    // The user is left empty here, yet IdentityAndWritesRefused expects server_->User() in the
    // volume's name, so the client's options have to supply it.
    auto fs = sessions_->Open(bg, {"", "127.0.0.1", server_->Port()});
    ASSERT_TRUE(fs.ok()) << fs.error().message();
    fs_ = *fs;
  }
  std::string at(const std::string& rel) const { return tree_->Path(rel); }

  // Static because a new fixture object is made for each test, while the server and the tree must
  // last for the whole suite.
  static testing::Sshd* server_;
  static TempTree* tree_;
  std::unique_ptr<Sessions> sessions_;
  // Declared after sessions_, so it is destroyed first and lets go of the volume before the
  // Sessions it came from ends.
  std::shared_ptr<vfs::FS> fs_;
};
testing::Sshd* SftpVolume::server_ = nullptr;
TempTree* SftpVolume::tree_ = nullptr;

TEST_F(SftpVolume, IdentityAndWritesRefused) {
  EXPECT_EQ(fs_->Kind(), vfs::KindSFTP);
  EXPECT_EQ(fs_->Volume(),
            "sftp:" + server_->User() + "@127.0.0.1:" + std::to_string(server_->Port()));
  EXPECT_TRUE(fs_->Caps().ReadOnly);
  EXPECT_TRUE(Is(fs_->Mkdir(bg, at("new"), 0755), vfs::ErrReadOnly));
  EXPECT_TRUE(Is(fs_->Remove(bg, at("hello.txt")), vfs::ErrReadOnly));
  EXPECT_TRUE(Is(fs_->Create(bg, at("x"), 0644, vfs::CreateExcl).error(), vfs::ErrReadOnly));
  EXPECT_TRUE(Is(fs_->Rename(bg, at("hello.txt"), at("y"), vfs::Replace), vfs::ErrReadOnly));
  // The disk is checked as well as the errors: a refused call must not have taken effect on the
  // server.
  EXPECT_TRUE(std::filesystem::exists(at("hello.txt")));
  EXPECT_FALSE(std::filesystem::exists(at("new")));
}

// Every record matches what the local volume says of the same file (times to the second: SFTP
// version 3 carries no fractions).
TEST_F(SftpVolume, RecordsMatchTheLocalVolume) {
  auto local = localfs::New();
  // Compares two records of one file. The sizes of directories are left out, and for a link that
  // leads nowhere only the presence of an error is compared, not its text.
  auto same = [](const vfs::FileInfo& a, const vfs::FileInfo& b, const std::string& what) {
    EXPECT_EQ(a.Name, b.Name) << what;
    EXPECT_EQ(a.Mode, b.Mode) << what;
    if (!a.IsDir()) {
      EXPECT_EQ(a.Size, b.Size) << what;
    }
    // Both times are rounded down, so 10.75 s from the local volume and 10 s from the server both
    // become 10.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(a.ModTime),
              std::chrono::floor<std::chrono::seconds>(b.ModTime))
        << what;
    // A failed ASSERT leaves only this lambda, not the test. It is needed here because the lines
    // below read both targets once a has one.
    ASSERT_EQ(a.Target != nullptr, b.Target != nullptr) << what;
    if (a.Target) {
      EXPECT_EQ(a.Target->Mode, b.Target->Mode) << what;
      EXPECT_EQ(a.Target->Name, b.Target->Name) << what;
    }
    EXPECT_EQ(static_cast<bool>(a.LinkErr), static_cast<bool>(b.LinkErr)) << what;
  };
  // These calls come before any listing in this test, so the server itself answers them. The same
  // names are asked again after ReadDir, to cover records kept from the listing.
  for (const char* n : {"hello.txt", "dir", "link.txt", "dirlink", "broken", "fifo", "null"}) {
    auto r = fs_->Lstat(bg, at(n));
    auto l = local->Lstat(bg, at(n));
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_TRUE(l.ok());
    same(*r, *l, n);
    // Of these names only "broken" gets here. Its own record is still returned without failure,
    // and the missing target is told in LinkErr.
    if (r->LinkErr) {
      EXPECT_TRUE(Is(r->LinkErr, ErrNotExist)) << r->LinkErr.message();
    }
  }
  auto rd = fs_->ReadDir(bg, tree_->path());
  auto ld = local->ReadDir(bg, tree_->path());
  ASSERT_TRUE(rd.ok()) << rd.error().message();
  ASSERT_TRUE(ld.ok());
  // The two volumes need not list in the same order, and the comparison below goes by index. The
  // vector is taken by value, so the sort works on a copy.
  auto byName = [](std::vector<vfs::FileInfo> v) {
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
    return v;
  };
  const auto r = byName(*rd), l = byName(*ld);
  ASSERT_EQ(r.size(), l.size());
  for (size_t i = 0; i < r.size(); ++i) same(r[i], l[i], "listing " + l[i].Name);
  // Right after a listing, its entries' records come from the listing: the same records.
  for (const char* n : {"hello.txt", "dir", "link.txt", "dirlink", "broken", "fifo", "null"}) {
    auto listed = fs_->Lstat(bg, at(n));
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    same(*listed, *local->Lstat(bg, at(n)), std::string("after the listing ") + n);
  }

  // A cast to a reference throws when the volume does not implement NameLister, so the test fails
  // at this line instead of going on with a null pointer.
  auto names = dynamic_cast<vfs::NameLister&>(*fs_).ReadDirNames(bg, tree_->path());
  ASSERT_TRUE(names.ok()) << names.error().message();
  std::map<std::string, vfs::FileMode> types;
  for (const auto& n : *names) {
    EXPECT_TRUE(n.TypeKnown) << n.Name;
    types[n.Name] = n.Type;
  }
  // The map holds a repeated name once, so a duplicate that hides a lost entry would leave it
  // smaller than the local listing.
  EXPECT_EQ(types.size(), l.size());
  EXPECT_EQ(types["dir"], vfs::TypeDir);
  EXPECT_EQ(types["dirlink"], vfs::TypeSymlink);
  EXPECT_EQ(types["fifo"], vfs::TypeNamedPipe);
  EXPECT_EQ(types["hello.txt"], 0u);

  // Stat follows the link and reports a directory, but the name stays that of the path asked for,
  // not "dir".
  auto st = fs_->Stat(bg, at("dirlink"));
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->IsDir());
  EXPECT_EQ(st->Name, "dirlink");
  EXPECT_TRUE(Is(fs_->Lstat(bg, at("missing")).error(), ErrNotExist));
  EXPECT_TRUE(Is(fs_->ReadDir(bg, at("missing")).error(), ErrNotExist));
}

TEST_F(SftpVolume, LinksAndPaths) {
  auto text = fs_->ReadLink(bg, at("link.txt"));
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "hello.txt");
  // "dirlink" leads to "dir", whose parent is the tree again, so this ends at hello.txt with its
  // links resolved. The expected value goes through canonical because the temporary directory's
  // own path may contain links.
  auto real = fs_->RealPath(bg, at("dirlink/../link.txt"));
  ASSERT_TRUE(real.ok()) << real.error().message();
  EXPECT_EQ(*real, std::filesystem::canonical(at("dir/../link.txt")).string());
  auto home = fs_->RealPath(bg, ".");
  ASSERT_TRUE(home.ok());
  EXPECT_TRUE(fs_->Paths().IsAbs(*home)) << *home;
  // Join works on the text alone: "b/../c" shrinks to "c", though none of these directories needs
  // to exist.
  EXPECT_EQ(fs_->Paths().Join("/a", "b/../c"), "/a/c");
  EXPECT_FALSE(fs_->ReadLink(bg, at("hello.txt")).ok());
}

TEST_F(SftpVolume, ReadsAndReadAt) {
  auto f = fs_->Open(bg, at("big.bin"));
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(readAll(**f), std::string(200'000, 'x'));
  std::byte buf[100];
  // Only 50 of the 200,000 bytes lie past offset 199,950, so the request for 100 comes back short
  // and carries the end of file with it.
  auto r = (*f)->ReadAt(buf, 199'950);
  EXPECT_EQ(r.N, 50u);
  EXPECT_TRUE(Is(r.Err, ErrEOF));
  // The end of file met before does not stick: a read that fills its buffer reports no error,
  // wherever the earlier reads stopped.
  r = (*f)->ReadAt(buf, 10);
  EXPECT_EQ(r.N, 100u);
  EXPECT_FALSE(r.Err);
  auto info = (*f)->Stat();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Size, 200'000);
  EXPECT_TRUE(Is((*f)->Write(std::as_bytes(std::span("x", 1))).Err, vfs::ErrReadOnly));
  // An Error converts to true when it holds a failure, so the first close has to succeed.
  EXPECT_FALSE((*f)->Close());
  EXPECT_TRUE((*f)->Close());  // a second close reports, harmlessly
  EXPECT_TRUE(Is((*f)->Read(buf).Err, ErrClosed));

  // A directory, a pipe and a device are never opened on the server.
  EXPECT_EQ(ErrnoOf(fs_->Open(bg, at("dir")).error()), EISDIR);
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so an open
  // on the server could hang. "null" is a link, which shows that the refusal depends on what the
  // path leads to.
  for (const char* n : {"fifo", "null"}) {
    auto special = fs_->Open(bg, at(n));
    ASSERT_FALSE(special.ok()) << n;
    EXPECT_TRUE(Is(special.error(), ErrUnsupported)) << special.error().message();
  }
  // The volume still answers after all that.
  EXPECT_TRUE(fs_->Stat(bg, at("hello.txt")).ok());
}

TEST_F(SftpVolume, Previews) {
  TempDir cacheDir;
  auto images = preview::NewImageCache(cacheDir.Path("images"), 0);
  ASSERT_TRUE(images.ok());
  // A new preview cache for each call means that no result is reused from an earlier one. The
  // image cache is shared by all the calls.
  auto build = [&](const std::string& rel) {
    preview::Request req;
    req.Loc = {fs_, at(rel)};
    req.Images = *images;
    return preview::NewCache(8)->Build(bg, req);
  };
  auto text = build("hello.txt");
  ASSERT_EQ(text.Kind, preview::Kind::Text) << text.Err.message();
  EXPECT_EQ(std::vector<std::string>(text.Plain.begin(), text.Plain.end()),
            (std::vector<std::string>{"hello over sftp", "second line"}));
  auto link = build("link.txt");
  EXPECT_EQ(link.Kind, preview::Kind::Text);
  // The content comes from the file the link leads to, while the link's own text is kept in the
  // metadata.
  EXPECT_EQ(link.Meta.LinkTarget, "hello.txt");

  auto pic = build("pic.png");
  ASSERT_EQ(pic.Kind, preview::Kind::Image) << pic.Err.message();
  ASSERT_TRUE(pic.Image);
  EXPECT_EQ(pic.Image->Width, 20);
  ASSERT_FALSE(pic.Image->Local.empty()) << pic.Err.message();
  // A remote picture has no local path of its own, so its bytes are copied into the image cache.
  // The copy must equal the original byte for byte.
  EXPECT_TRUE(pic.Image->Local.starts_with(cacheDir.path()));
  EXPECT_EQ(ReadFileOrDie(pic.Image->Local), ReadFileOrDie(at("pic.png")));

  auto dir = build("dir");
  ASSERT_EQ(dir.Kind, preview::Kind::Directory) << dir.Err.message();
  EXPECT_EQ(dir.Dir.size(), 2u);
  // A pipe, a link to a device and a link to nothing have no content to show, so each gets the
  // Special kind without an open that might block.
  for (const char* special : {"fifo", "null", "broken"}) {
    EXPECT_EQ(build(special).Kind, preview::Kind::Special) << special;
  }
}

// Names with any bytes arrive as they are, and open by the same bytes.
TEST_F(SftpVolume, NamesWithAnyBytes) {
  // The bytes 0xff and 0xfe never occur in UTF-8, so a client that decoded names as text would
  // change or lose that one. The escape, tab, newline and bell would show any cleaning of control
  // characters.
  const std::vector<std::string> names = {"esc\x1b[31mred", "tab\tand\nnewline", "\xff\xfe latin",
                                          "bell\x07", "caf\xc3\xa9"};
  TempDir d;
  for (const auto& n : names) testing::WriteFileOrDie(d.Path(n), "content of " + n);
  auto listed = fs_->ReadDir(bg, d.path());
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  std::vector<std::string> got;
  for (const auto& fi : *listed) got.push_back(fi.Name);
  std::sort(got.begin(), got.end());
  auto want = names;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // Opening by the original bytes shows that names survive the way to the server as well as the
  // way back.
  for (const auto& n : names) {
    auto f = fs_->Open(bg, d.Path(n));
    ASSERT_TRUE(f.ok()) << f.error().message();
    EXPECT_EQ(readAll(**f), "content of " + n);
  }
}

TEST_F(SftpVolume, LargeDirectory) {
  TempDir d;
  constexpr int kEntries = 10'000;
  for (int i = 0; i < kEntries; ++i) {
    testing::WriteFileOrDie(d.Path("entry-" + std::to_string(i)), "");
  }
  auto names = dynamic_cast<vfs::NameLister&>(*fs_).ReadDirNames(bg, d.path());
  ASSERT_TRUE(names.ok()) << names.error().message();
  EXPECT_EQ(names->size(), size_t{kEntries});
  // The batches come back in the order the server read them: the server's readdir order, each
  // name once, none lost between batches.
  std::vector<std::string> local, remote;
  // Reads the directory directly for the expected order. Nothing may be added to or removed from
  // it between the two readings, or the orders could differ.
  DIR* dir = ::opendir(d.path().c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* e = ::readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") local.push_back(n);
  }
  ::closedir(dir);
  for (const auto& n : *names) remote.push_back(n.Name);
  // Comparing the vectors unsorted checks order, repeats and losses at once. A set or a sort would
  // hide a batch out of place.
  EXPECT_EQ(remote, local);
  auto all = fs_->ReadDir(bg, d.path());
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), size_t{kEntries});

  preview::Request req;
  req.Loc = {fs_, d.path()};
  auto listing = preview::Build(bg, req);
  ASSERT_EQ(listing.Kind, preview::Kind::Directory) << listing.Err.message();
  // The request sets no limit, so the preview stops at its own 80 entries and has to say that the
  // other 9,920 are left out.
  EXPECT_TRUE(listing.Truncated);
  EXPECT_EQ(listing.Dir.size(), 80u);
}

// A listing's record answers one lstat of its entry made right after it; the next lstat, and
// one of another path to the same file, ask the server.
TEST_F(SftpVolume, ListingAnswersTheLstatRightAfterItOnce) {
  TempDir d;
  testing::WriteFileOrDie(d.Path("f"), "abc");
  // The directory has to exist for "sub/../f" below, because a server that walks the path must
  // pass through it.
  ASSERT_EQ(::mkdir(d.Path("sub").c_str(), 0755), 0);
  ASSERT_TRUE(dynamic_cast<vfs::NameLister&>(*fs_).ReadDirNames(bg, d.path()).ok());
  // The file grows from 3 to 10 bytes after the listing, so the size tells where a record came
  // from: 3 from the listing, 10 from the server.
  testing::WriteFileOrDie(d.Path("f"), "abcdefghij");
  auto first = fs_->Lstat(bg, d.Path("f"));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->Size, 3);
  EXPECT_EQ(first->Name, "f");
  // The first lstat used up the remembered record, so this one sees the new size. Without that
  // rule a changed file could go on showing its old state.
  auto second = fs_->Lstat(bg, d.Path("f"));
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->Size, 10);
  ASSERT_TRUE(dynamic_cast<vfs::NameLister&>(*fs_).ReadDirNames(bg, d.path()).ok());
  auto viaOther = fs_->Lstat(bg, d.Path("sub/../f"));
  ASSERT_TRUE(viaOther.ok()) << viaOther.error().message();
  EXPECT_EQ(viaOther->Size, 10);
}

// A text preview of a 1 GB file reads its head only.
TEST_F(SftpVolume, HugeFilePreviewReadsTheHead) {
  TempDir d;
  testing::WriteFileOrDie(d.Path("huge.log"), testing::NumberedLines(20'000));
  // Extends the file to 1,073,741,824 bytes. The added part reads as zeros and normally takes no
  // disk space, so the test stays quick unless a preview tries to read it all.
  ASSERT_EQ(::truncate(d.Path("huge.log").c_str(), int64_t{1} << 30), 0);
  preview::Request req;
  req.Loc = {fs_, d.Path("huge.log")};
  auto r = preview::Build(bg, req);
  ASSERT_EQ(r.Kind, preview::Kind::Text) << r.Err.message();
  EXPECT_TRUE(r.Truncated);
  EXPECT_EQ(r.Meta.Size, int64_t{1} << 30);
}

TEST_F(SftpVolume, ArchiveOnTheRemoteVolume) {
  TempDir d;
  testing::PythonOrDie(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('docs/readme.txt', 'inside a remote zip')\n"
      "    z.writestr('top.txt', 'top')\n",
      {d.Path("remote.zip")});
  // The archive volume is given the SFTP volume as its base, so the zip is read through the
  // connection and not from the local disk.
  auto zip = archivefs::Open(bg, fs_, d.Path("remote.zip"));
  ASSERT_TRUE(zip.ok()) << zip.error().message();
  auto top = (*zip)->ReadDir(bg, "/");
  ASSERT_TRUE(top.ok()) << top.error().message();
  // The two entries are "docs" and "top.txt". The zip stores no entry for "docs", so the directory
  // has to be derived from the path of readme.txt.
  EXPECT_EQ(top->size(), 2u);
  auto f = (*zip)->Open(bg, "/docs/readme.txt");
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(readAll(**f), "inside a remote zip");
}

// One connection serves many threads at once.
TEST_F(SftpVolume, SharedByManyThreads) {
  // Names the user that SetUp left empty. Both spellings must lead to the same volume name.
  auto again = sessions_->Open(bg, {server_->User(), "127.0.0.1", server_->Port()});
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ((*again)->Volume(), fs_->Volume());
  std::vector<std::jthread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    // The number t is captured by value because the loop changes it while the threads run. Odd
    // threads use the second handle and even ones the first.
    threads.emplace_back([&, t] {
      auto& fs = t % 2 ? *again : fs_;
      for (int i = 0; i < 25; ++i) {
        auto f = fs->Open(bg, at("hello.txt"));
        if (f.ok() && readAll(**f) == "hello over sftp\nsecond line\n") ++good;
      }
    });
  }
  // Destroying the jthreads joins them, so the count is final before it is read: 4 threads with 25
  // reads each make 100.
  threads.clear();
  EXPECT_EQ(good.load(), 100);
}

}  // namespace
}  // namespace orva::sftpfs
