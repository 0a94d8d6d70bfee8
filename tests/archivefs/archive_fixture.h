// Archives for the archive volume's tests, made at test time: one tree of content (nested
// directories, a text file, a PNG, links) packed in every format users meet, and single-purpose
// hostile archives written with Python, which can store what no well-behaved tool would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "orva/archivefs/archivefs.h"
#include "orva/base/context.h"
#include "orva/vfs/localfs/localfs.h"
#include "picture/make_picture.h"
#include "support/make_archive.h"
#include "support/tree.h"

namespace orva::testing {

inline const std::string kReadme = "hello from inside the archive\n";
inline const std::string kNote = "# note\n\nnested three levels down\n";
inline std::string SamplePNG() { return MakePNG(40, 30); }

// The content every format packs: docs/readme.txt, docs/deep/nested/note.md, pics/sunset.png,
// docs/readme-link -> readme.txt, dirlink -> docs.
inline Tree SampleTree() {
  return Tree()
      .File("docs/readme.txt", kReadme)
      .File("docs/deep/nested/note.md", kNote)
      .File("pics/sunset.png", SamplePNG())
      .Symlink("docs/readme-link", "readme.txt")
      .Symlink("dirlink", "docs");
}

// One way of packing a directory: the archive's file name and the command that makes it from
// the directory `src` (the working directory of bsdtar is set with -C).
struct Packer {
  std::string file;  // "sample.zip"
  std::vector<std::string> (*argv)(const std::string& out, const std::string& src);
};

// Test names and messages show the archive's file name.
inline void PrintTo(const Packer& p, std::ostream* os) { *os << p.file; }

inline std::vector<Packer> AllPackers() {
  const auto bsdtar = [](const std::string& out, const std::string& src) {
    return std::vector<std::string>{"bsdtar", "-a",   "-cf",  out,      "-C",
                                    src,      "docs", "pics", "dirlink"};
  };
  return {
      {"sample.zip", bsdtar},
      {"sample.tar", bsdtar},
      {"sample.tar.gz", bsdtar},
      {"sample.tar.bz2", bsdtar},
      {"sample.tar.xz", bsdtar},
      {"sample.tar.zst", bsdtar},
      {"sample.7z",
       [](const std::string& out, const std::string& src) {
         // 7z names entries relative to its working directory; -snl keeps links as links.
         return std::vector<std::string>{
             "sh", "-c", "cd \"$1\" && exec 7z a -bd -snl \"$2\" docs pics dirlink",
             "sh", src,  out};
       }},
  };
}

// Writes a zip with Python's zipfile from (name, content) pairs in order; a content starting
// with "->" makes a symbolic link to the rest, one starting with "<" takes the bytes of the file
// named by the rest (command-line arguments cannot carry every byte).
inline void PythonZip(const std::string& out,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> args = {out};
  for (const auto& [name, content] : entries) {
    args.push_back(name);
    args.push_back(content);
  }
  PythonOrDie(R"(
import sys, zipfile, warnings
warnings.simplefilter("ignore")  # duplicate names are the point of some tests
out, rest = sys.argv[1], sys.argv[2:]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for name, content in zip(rest[0::2], rest[1::2]):
        name = name.encode("utf-8", "surrogateescape").decode("utf-8", "surrogateescape")
        info = zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10))
        if content.startswith("->"):
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
            z.writestr(info, content[2:])
        elif name.endswith("/"):
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, "")
        else:
            info.external_attr = (0o100644 << 16)
            info.compress_type = zipfile.ZIP_DEFLATED
            if content.startswith("<"):
                content = open(content[1:], "rb").read()
            z.writestr(info, content)
)",
              args);
}

// Writes a zip whose one deflated entry `name` is `mib` MiB of zero bytes: a thousand times
// larger than the zip, as in a decompression bomb.
inline void ZeroEntryZip(const std::string& out, const std::string& name, int mib) {
  PythonOrDie(R"(
import sys, zipfile
out, name, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    with z.open(name, "w", force_zip64=True) as w:
        block = bytes(1 << 20)
        for _ in range(mib):
            w.write(block)
)",
              {out, name, std::to_string(mib)});
}

// Writes a zip holding inner.tar, a tar of big.bin (`mib` MiB of zero bytes) and then
// small.txt ("hi\n"): listing the tar means inflating all of big.bin.
inline void TarInZip(const std::string& out, int mib) {
  PythonOrDie(R"(
import io, sys, tarfile, zipfile
out, size = sys.argv[1], int(sys.argv[2]) << 20
class Zeros(io.RawIOBase):
    def __init__(self, n): self.left = n
    def readable(self): return True
    def readinto(self, b):
        k = min(len(b), self.left)
        b[:k] = bytes(k)
        self.left -= k
        return k
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("inner.tar", "w", force_zip64=True) as w:
        with tarfile.open(fileobj=w, mode="w|") as t:
            big = tarfile.TarInfo("big.bin")
            big.size = size
            t.addfile(big, io.BufferedReader(Zeros(size), 1 << 20))
            small = tarfile.TarInfo("small.txt")
            small.size = 3
            t.addfile(small, io.BytesIO(b"hi\n"))
)",
              {out, std::to_string(mib)});
}

// The names of a listing, in its order; a failed listing fails the test and gives none.
inline std::vector<std::string> Names(const Expected<std::vector<vfs::FileInfo>>& list) {
  EXPECT_TRUE(list.ok()) << list.error().message();
  std::vector<std::string> out;
  if (list.ok()) {
    for (const auto& fi : *list) out.push_back(fi.Name);
  }
  return out;
}

// The whole entry read with Read in small pieces, which cross libarchive's blocks.
inline std::string ReadByRead(vfs::FS& fs, const std::string& path) {
  auto f = fs.Open(Context::Background(), path);
  EXPECT_TRUE(f.ok()) << f.error().message();
  if (!f.ok()) return "";
  std::string out;
  std::vector<std::byte> buf(7);
  for (;;) {
    IOResult r = (*f)->Read(buf);
    out.append(reinterpret_cast<const char*>(buf.data()), r.N);
    if (r.Err) {
      EXPECT_TRUE(Is(r.Err, ErrEOF)) << r.Err.message();
      break;
    }
  }
  EXPECT_FALSE((*f)->Close());
  return out;
}

// The first 64 KiB of the entry, read with one ReadAt.
inline std::string ReadByReadAt(vfs::FS& fs, const std::string& path) {
  auto f = fs.Open(Context::Background(), path);
  EXPECT_TRUE(f.ok()) << f.error().message();
  if (!f.ok()) return "";
  std::string out(1 << 16, '\0');
  IOResult r = (*f)->ReadAt(std::as_writable_bytes(std::span(out)), 0);
  EXPECT_TRUE(!r.Err || Is(r.Err, ErrEOF)) << r.Err.message();
  out.resize(r.N);
  return out;
}

}  // namespace orva::testing
