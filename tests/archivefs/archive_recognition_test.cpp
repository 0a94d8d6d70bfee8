// What counts as an archive, and how far into an archive inside another one the volume reads:
// zero bytes are no archive unless the name says tar, a bomb entry is recognised from its head,
// and a nested archive is read up to a bound, with a clear error past it.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "archivefs/archive_fixture.h"
#include "orva/archivefs/archivefs.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"

namespace orva::archivefs {
namespace {

using orva::testing::AllPackers;
using orva::testing::Names;
using orva::testing::PythonOrDie;
using orva::testing::PythonZip;
using orva::testing::ReadByReadAt;
using orva::testing::RunOrDie;
using orva::testing::SampleTree;
using orva::testing::TarInZip;
using orva::testing::TempDir;
using orva::testing::TempTree;
using orva::testing::WriteFileOrDie;
using orva::testing::ZeroEntryZip;

const Context bg = Context::Background();

// A file made by Python: `script` writes sys.argv[1].
struct ZeroCase {
  std::string name;
  std::string script;
  bool archive;  // opens as an empty archive; otherwise ErrNotArchive
};

void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.name; }

class ZeroBytes : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(ZeroBytes, AreAnEmptyTarOnlyWhenNamedSo) {
  const ZeroCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.Path(c.name);
  PythonOrDie("import sys, gzip, tarfile\nout = sys.argv[1]\n" + c.script, {path});
  auto fs = Open(bg, localfs::New(), path);
  if (c.archive) {
    ASSERT_TRUE(fs.ok()) << fs.error().message();
    EXPECT_TRUE(Names((*fs)->ReadDir(bg, "/")).empty());
    return;
  }
  ASSERT_FALSE(fs.ok());
  EXPECT_TRUE(Is(fs.error(), ErrNotArchive)) << fs.error().message();
  EXPECT_NE(fs.error().message().find(path), std::string::npos) << fs.error().message();
}

const std::string kZeros512 = "open(out, 'wb').write(bytes(512))";
const std::string kZeros10K = "open(out, 'wb').write(bytes(10240))";
const std::string kEmptyTar = "tarfile.open(out, 'w').close()";
const std::string kEmptyTarGz = "tarfile.open(out, 'w:gz').close()";
const std::string kZerosGz = "gzip.open(out, 'wb').write(bytes(10240))";
// A disk image: a zeroed first sector, then content.
const std::string kImage = "open(out, 'wb').write(bytes(2048) + b'boot data' * 100)";

INSTANTIATE_TEST_SUITE_P(Files, ZeroBytes,
                         ::testing::Values(ZeroCase{"zeros", kZeros512, false},
                                           ZeroCase{"zeros.txt", kZeros10K, false},
                                           ZeroCase{"disk.img", kImage, false},
                                           ZeroCase{"zeros.gz", kZerosGz, false},
                                           ZeroCase{"tarball-of-nothing", kEmptyTar, false},
                                           ZeroCase{"empty.tar", kEmptyTar, true},
                                           ZeroCase{"EMPTY.TAR", kZeros10K, true},
                                           ZeroCase{"empty.tar.gz", kEmptyTarGz, true},
                                           ZeroCase{"empty.tgz", kEmptyTarGz, true}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

TEST(ZeroBytes, PreviewAsBinaryData) {
  TempDir dir;
  const std::string path = dir.Path("sparse.txt");
  WriteFileOrDie(path, std::string(4096, '\0'));
  preview::Request req;
  req.Loc = {localfs::New(), path};
  EXPECT_EQ(preview::Build(bg, req).Kind, preview::Kind::Binary);
  auto fs = Open(bg, localfs::New(), path);
  ASSERT_FALSE(fs.ok());
  EXPECT_TRUE(Is(fs.error(), ErrNotArchive)) << fs.error().message();
}

// An entry of hundreds of MiB of zeros is told from an archive by its first bytes: with a bound
// of 1 MiB on what is read of it, the answer is still "not an archive", never "too large".
TEST(NestedArchive, ABombEntryIsRecognisedFromItsHead) {
  TempDir dir;
  const std::string zip = dir.Path("bomb.zip");
  ZeroEntryZip(zip, "zeros.txt", 256);
  auto outer = Open(bg, localfs::New(), zip);
  ASSERT_TRUE(outer.ok()) << outer.error().message();
  Options o;
  o.MaxNestedBytes = 1 << 20;
  auto inner = Open(bg, *outer, "/zeros.txt", o);
  ASSERT_FALSE(inner.ok());
  EXPECT_TRUE(Is(inner.error(), ErrNotArchive)) << inner.error().message();

  preview::Request req;
  req.Loc = {*outer, "/zeros.txt"};
  preview::Result r = preview::Build(bg, req);
  EXPECT_EQ(r.Kind, preview::Kind::Binary) << r.Err.message();
  EXPECT_EQ(r.Meta.Size, int64_t{256} << 20);
}

TEST(NestedArchive, ATarInAZipIsReadUpToTheBound) {
  TempDir dir;
  const std::string zip = dir.Path("nested.zip");
  TarInZip(zip, 8);
  auto outer = Open(bg, localfs::New(), zip);
  ASSERT_TRUE(outer.ok()) << outer.error().message();

  // Within the bound (the default): listed, and its entries read.
  auto inner = Open(bg, *outer, "/inner.tar");
  ASSERT_TRUE(inner.ok()) << inner.error().message();
  EXPECT_EQ(Names((*inner)->ReadDir(bg, "/")), (std::vector<std::string>{"big.bin", "small.txt"}));
  EXPECT_EQ(ReadByReadAt(**inner, "/small.txt"), "hi\n");
  EXPECT_EQ(ReadByReadAt(**inner, "/big.bin"), std::string(1 << 16, '\0'));

  // Past it: an error that names the archive and the bound, not a listing that stops early.
  Options o;
  o.MaxNestedBytes = 1 << 20;
  auto bounded = Open(bg, *outer, "/inner.tar", o);
  ASSERT_FALSE(bounded.ok());
  EXPECT_TRUE(Is(bounded.error(), ErrNestedTooLarge)) << bounded.error().message();
  EXPECT_EQ(bounded.error().message(),
            "archive " + zip +
                "::inner.tar: archive inside an archive is too large (no more than its first 1 "
                "MiB are read)");
}

// A 7z keeps its header at its end: inside a zip it is still read, within the bound.
TEST(NestedArchive, A7zInAZipIsReadWithinTheBound) {
  TempDir dir;
  TempTree src(SampleTree());
  const std::string seven = dir.Path("sample.7z");
  RunOrDie(AllPackers()[6].argv(seven, src.path()));
  const std::string zip = dir.Path("outer.zip");
  PythonZip(zip, {{"in/sample.7z", "<" + seven}});
  auto outer = Open(bg, localfs::New(), zip);
  ASSERT_TRUE(outer.ok()) << outer.error().message();
  auto inner = Open(bg, *outer, "/in/sample.7z");
  ASSERT_TRUE(inner.ok()) << inner.error().message();
  EXPECT_EQ(Names((*inner)->ReadDir(bg, "/")),
            (std::vector<std::string>{"dirlink", "docs", "pics"}));
  EXPECT_EQ(ReadByReadAt(**inner, "/docs/readme.txt"), orva::testing::kReadme);

  Options o;
  o.MaxNestedBytes = 64;  // the header lies beyond
  auto bounded = Open(bg, *outer, "/in/sample.7z", o);
  ASSERT_FALSE(bounded.ok());
  EXPECT_TRUE(Is(bounded.error(), ErrNestedTooLarge)) << bounded.error().message();
}

// The context's end stops a nested read in the middle of inflating the outer entry, and the
// error says why.
TEST(NestedArchive, ItsReadEndsWithTheContext) {
  TempDir dir;
  const std::string zip = dir.Path("nested.zip");
  TarInZip(zip, 256);
  auto outer = Open(bg, localfs::New(), zip);
  ASSERT_TRUE(outer.ok()) << outer.error().message();
  Options o;
  o.MaxNestedBytes = int64_t{1} << 30;
  const Context ctx = WithTimeout(bg, std::chrono::milliseconds(20));
  auto inner = Open(ctx, *outer, "/inner.tar", o);
  ASSERT_FALSE(inner.ok());
  EXPECT_TRUE(Is(inner.error(), ErrDeadlineExceeded)) << inner.error().message();
}

}  // namespace
}  // namespace orva::archivefs
