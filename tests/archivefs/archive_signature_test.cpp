// Archives are told from other files by their formats' signatures before libarchive is asked:
// every format and compression read is still recognised (each made by a real tool), and files
// that carry no signature are answered without libarchive, saying so.
#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "archivefs/archive_fixture.h"
#include "archivefs/signature.h"
#include "orva/archivefs/archivefs.h"
#include "orva/vfs/localfs/localfs.h"

namespace orva::archivefs {
namespace {

using orva::testing::Names;
using orva::testing::PythonOrDie;
using orva::testing::RunOrDie;
using orva::testing::TempDir;
using orva::testing::WriteFileOrDie;

const Context bg = Context::Background();

std::span<const std::byte> bytesOf(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

struct Made {
  std::string file;
  std::vector<std::string> bsdtar;  // bsdtar's options besides -cf
};
void PrintTo(const Made& m, std::ostream* os) { *os << m.file; }

class EveryFormatRead : public ::testing::TestWithParam<Made> {};

TEST_P(EveryFormatRead, IsStillAnArchive) {
  const Made& m = GetParam();
  TempDir dir;
  const orva::testing::TempTree src(orva::testing::Tree().File("readme.txt", "hello\n"));
  std::vector<std::string> argv = {"bsdtar"};
  argv.insert(argv.end(), m.bsdtar.begin(), m.bsdtar.end());
  const std::string out = dir.Path(m.file);
  argv.insert(argv.end(), {"-cf", out, "-C", src.path(), "readme.txt"});
  RunOrDie(argv);
  auto fs = Open(bg, localfs::New(), out);
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  EXPECT_EQ(Names((*fs)->ReadDir(bg, "/")), (std::vector<std::string>{"readme.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Bsdtar, EveryFormatRead,
    ::testing::Values(Made{"x.zip", {"--format", "zip"}}, Made{"ustar", {"--format", "ustar"}},
                      // Old tar headers carry no magic: only their checksum says tar.
                      Made{"v7", {"--format", "v7"}}, Made{"gnu", {"--format", "gnutar"}},
                      Made{"pax", {"--format", "pax"}}, Made{"newc", {"--format", "newc"}},
                      Made{"odc", {"--format", "odc"}}, Made{"bin", {"--format", "bin"}},
                      Made{"lib", {"--format", "ar"}}, Made{"cd", {"--format", "iso9660"}},
                      Made{"seven", {"--format", "7zip"}}, Made{"web", {"--format", "warc"}},
                      Made{"xar", {"--format", "xar"}}, Made{"gz", {"-z"}}, Made{"bz2", {"-j"}},
                      Made{"xz", {"-J"}}, Made{"zst", {"--zstd"}}, Made{"lz4", {"--lz4"}},
                      Made{"lzma", {"--lzma"}}, Made{"lzip", {"--lzip"}}, Made{"compress", {"-Z"}}),
    [](const auto& info) { return info.param.file == "x.zip" ? "zip" : info.param.file; });

// A zip is found from its end, whatever comes before it: a self-extracting script.
TEST(ArchiveSignature, AZipAfterAScriptIsStillAnArchive) {
  TempDir dir;
  PythonOrDie(R"(
import io, sys, zipfile
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    z.writestr("inside.txt", "inside\n")
open(sys.argv[1], "wb").write(b"#!/bin/sh\necho unpacking\nexit 0\n" * 2000 + buf.getvalue())
)",
              {dir.Path("setup.sh")});
  auto fs = Open(bg, localfs::New(), dir.Path("setup.sh"));
  ASSERT_TRUE(fs.ok()) << fs.error().message();
  EXPECT_EQ(Names((*fs)->ReadDir(bg, "/")), (std::vector<std::string>{"inside.txt"}));
}

// Files that are plainly something else, some close to a signature.
TEST(ArchiveSignature, OtherFilesAreNoArchiveWithoutLibarchive) {
  std::string tarLike(600, 'a');  // long enough for a tar header, with no valid checksum
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< >>\nendobj\n";
  const std::string cases[] = {
      "",
      "hello\n",
      "PKG notes: PK is not a zip\n",
      "0707 is a date, not cpio\n",
      "Rar! is no archive without its bytes\n",
      tarLike,
      "caf\xC3\xA9 na\xC3\xAFve \xE6\x97\xA5\xE6\x9C\xAC\n",
      "{\"json\": [1, 2, 3]}\n",
      pdf,
      std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16),
  };
  TempDir dir;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string& c = cases[i];
    SCOPED_TRACE(i);
    EXPECT_FALSE(detail::MayBeArchive(bytesOf(c), bytesOf(c)));
    const std::string path = dir.Path("file" + std::to_string(i));
    WriteFileOrDie(path, c);
    auto fs = Open(bg, localfs::New(), path);
    ASSERT_FALSE(fs.ok());
    EXPECT_TRUE(Is(fs.error(), ErrNotArchive)) << fs.error().message();
    EXPECT_NE(fs.error().message().find("no archive format's signature"), std::string::npos)
        << fs.error().message();
  }
}

// Each signature alone is enough to ask libarchive, which then decides.
TEST(ArchiveSignature, ASignatureAloneSendsTheFileToTheReader) {
  std::string iso(16 * 2048 + 6, '\0');
  iso.replace(16 * 2048, 6,
              "\x01"
              "CD001");
  std::string zeros(512, '\0');
  const std::string cases[] = {
      std::string("7z\xBC\xAF\x27\x1C", 6),
      "!<arch>\n",
      "MSCF",
      "070701",
      "Rar!\x1A\x07",
      "WARC/1.0\r\n",
      "xar!",
      std::string("PK\3\4", 4),
      "MZ",
      "BZh9",
      "\x1F\x8B",
      "LZIP",
      std::string("\xFD"
                  "7zXZ\0",
                  6),
      "\x28\xB5\x2F\xFD",
      "ab-lh5-",
      iso,
      zeros,
  };
  for (const std::string& c : cases) {
    EXPECT_TRUE(detail::MayBeArchive(bytesOf(c), {})) << ::testing::PrintToString(c.substr(0, 8));
  }
  const std::string text = "text, then a zip's end record: PK\5\6";
  EXPECT_TRUE(detail::MayBeArchive(bytesOf("text"), bytesOf(text)));
}

}  // namespace
}  // namespace orva::archivefs
