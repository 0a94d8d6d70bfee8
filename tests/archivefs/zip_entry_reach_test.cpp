// A zip entry is read from its own local header, found through the central directory's offsets,
// instead of stepping over every entry before it; where the offsets cannot be trusted, the
// entry is still read, by stepping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archivefs/archive_fixture.h"
#include "orva/archivefs/archivefs.h"
#include "orva/vfs/localfs/localfs.h"

namespace orva::archivefs {
namespace {

using orva::testing::PythonOrDie;
using orva::testing::ReadByRead;
using orva::testing::ReadByReadAt;
using orva::testing::TempDir;

const Context bg = Context::Background();

// Writes NAME.zip files of 1,500 entries "dir/fNNNNN.txt" holding "entry N" twenty times:
// deflated; with every local header offset moved into a ZIP64 extra field, as writers do past
// 4 GiB; written to a stream that cannot seek, so that each entry's sizes follow its data in a
// data descriptor; and stored uncompressed.
constexpr const char* kMakeZips = R"(
import io, struct, sys, zipfile
out = sys.argv[1]
N = 1500
def fill(z):
    for i in range(N):
        z.writestr(f"dir/f{i:05}.txt", f"entry {i}\n" * 20)
with zipfile.ZipFile(out + "/deflated.zip", "w", zipfile.ZIP_DEFLATED) as z:
    fill(z)
with zipfile.ZipFile(out + "/stored.zip", "w", zipfile.ZIP_STORED) as z:
    fill(z)
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
    def seekable(self): return False
with open(out + "/streamed.zip", "wb") as f:
    with zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
        fill(z)
data = open(out + "/deflated.zip", "rb").read()
eocd = data.rfind(b"PK\x05\x06")
count, cd_size, cd_offset = struct.unpack("<HII", data[eocd + 10:eocd + 20])
records, at = [], cd_offset
for _ in range(count):
    name_len, extra_len, comment_len = struct.unpack("<HHH", data[at + 28:at + 34])
    end = at + 46 + name_len + extra_len + comment_len
    rec = bytearray(data[at:end])
    offset = struct.unpack("<I", rec[42:46])[0]
    rec[42:46] = b"\xff\xff\xff\xff"
    extra = struct.pack("<HHQ", 1, 8, offset)
    rec[30:32] = struct.pack("<H", extra_len + len(extra))
    rec = rec[:46 + name_len] + extra + rec[46 + name_len:]
    records.append(bytes(rec))
    at = end
cd = b"".join(records)
tail = bytearray(data[eocd:])
tail[12:16] = struct.pack("<I", len(cd))
open(out + "/zip64-offsets.zip", "wb").write(data[:cd_offset] + cd + bytes(tail))
)";

// Breaks the signature of the first entry's local header in each file, leaving its size as it
// is: a reader that steps through the entries stops there.
constexpr const char* kBreakFirstHeader = R"(
import sys
for path in sys.argv[1:]:
    with open(path, "r+b") as f:
        f.write(b"XX")
)";

std::string Content(int i) {
  std::string s;
  for (int k = 0; k < 20; ++k) s += "entry " + std::to_string(i) + "\n";
  return s;
}

// Once a volume has its index, reading an entry needs no entry before it: with the first entry's
// header broken after the index was read, the last entry and one in the middle still read in
// full, by Read and by ReadAt.
TEST(ZipEntryReach, AnEntryIsReadFromItsOwnHeader) {
  TempDir dir;
  PythonOrDie(kMakeZips, {dir.path()});
  const std::vector<std::string> names = {"deflated.zip", "stored.zip", "streamed.zip",
                                          "zip64-offsets.zip"};
  std::vector<std::shared_ptr<vfs::FS>> volumes;
  std::vector<std::string> paths;
  for (const auto& name : names) {
    auto fs = Open(bg, localfs::New(), dir.Path(name));
    ASSERT_TRUE(fs.ok()) << name << ": " << fs.error().message();
    volumes.push_back(*fs);
    paths.push_back(dir.Path(name));
  }
  PythonOrDie(kBreakFirstHeader, paths);
  for (size_t v = 0; v < volumes.size(); ++v) {
    SCOPED_TRACE(names[v]);
    EXPECT_EQ(ReadByRead(*volumes[v], "/dir/f01499.txt"), Content(1499));
    EXPECT_EQ(ReadByReadAt(*volumes[v], "/dir/f00750.txt"), Content(750));
  }
  // Stepping through such an archive fails at its first entry: a volume opened afresh cannot
  // read its index.
  for (const auto& path : paths) EXPECT_FALSE(Open(bg, localfs::New(), path).ok()) << path;
}

// Where the offsets are not those libarchive goes by, or the header found there disagrees with
// the directory, entries are read by stepping, and read right: bytes put in front of the archive
// (as self-extracting archives have) shift every offset, a local header may name another file
// than the central directory does, or leave its sizes zero.
TEST(ZipEntryReach, EntriesReadRightWhereOffsetsCannotBeUsed) {
  TempDir dir;
  PythonOrDie(R"(
import sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(out + "/plain.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(50):
        z.writestr(f"f{i:02}.txt", f"entry {i}\n" * 20)
data = open(out + "/plain.zip", "rb").read()
open(out + "/prefixed.zip", "wb").write(b"#!/bin/sh\n" + b"x" * 500 + b"\n" + data)
# The local header of f49.txt says g49.txt; the central directory still says f49.txt.
at = data.rfind(b"PK\x03\x04")
open(out + "/renamed.zip", "wb").write(data[:at + 30] + b"g" + data[at + 31:])
# The local header of f49.txt says its sizes are zero, as some writers leave them; the central
# directory has them right.
with zipfile.ZipFile(out + "/stored.zip", "w", zipfile.ZIP_STORED) as z:
    for i in range(50):
        z.writestr(f"f{i:02}.txt", f"entry {i}\n" * 20)
data = bytearray(open(out + "/stored.zip", "rb").read())
at = data.rfind(b"PK\x03\x04")
data[at + 18:at + 26] = bytes(8)
open(out + "/sizes-zeroed.zip", "wb").write(data)
)",
              {dir.path()});
  for (const std::string name : {"prefixed.zip", "renamed.zip", "sizes-zeroed.zip"}) {
    SCOPED_TRACE(name);
    auto fs = Open(bg, localfs::New(), dir.Path(name));
    ASSERT_TRUE(fs.ok()) << fs.error().message();
    for (const int i : {0, 25, 49}) {
      auto list = (*fs)->ReadDir(bg, "/");
      ASSERT_TRUE(list.ok()) << list.error().message();
      ASSERT_EQ(list->size(), 50u);
      const std::string entry = "/" + (*list)[static_cast<size_t>(i)].Name;
      EXPECT_EQ(ReadByRead(**fs, entry), Content(i)) << entry;
    }
  }
}

}  // namespace
}  // namespace orva::archivefs
