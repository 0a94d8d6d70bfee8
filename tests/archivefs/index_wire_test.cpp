// The index as a worker sends it: what goes in comes out, and damaged bytes are refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archivefs/archive_fixture.h"
#include "archivefs/index.h"
#include "archivefs/index_wire.h"
#include "archivefs/source.h"

namespace orva::archivefs::detail {
namespace {

using orva::testing::PythonZip;
using orva::testing::ReadFileOrDie;
using orva::testing::TempDir;

// The zip is read whole into a shared string and indexed from there, so the returned index is
// built without going back to the file in the temporary directory.
std::shared_ptr<const Index> sampleIndex() {
  TempDir dir;
  const std::string zip = dir.Path("s.zip");
  PythonZip(zip, {{"docs/readme.txt", "hello"}, {"a.txt", "a"}, {"docs/deep/b.bin", "bb"}});
  auto bytes = std::make_shared<const std::string>(ReadFileOrDie(zip));
  Options o;
  auto ix = ReadIndex(Context::Background(), MemorySource(bytes), "s.zip", Time{}, o);
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed read is recorded
  // here and comes back as null, which callers must check.
  EXPECT_TRUE(ix.ok()) << ix.error().message();
  return ix.ok() ? *ix : nullptr;
}

TEST(IndexWire, AnIndexComesBackAsItWent) {
  const auto ix = sampleIndex();
  ASSERT_TRUE(ix);
  const std::string bytes = EncodeIndex(*ix);
  auto back = DecodeIndex(bytes, "s.zip");
  ASSERT_TRUE(back.ok()) << back.error().message();
  const Index& b = **back;
  // Stops the test on a mismatch, since the loop below uses one index for both node lists.
  ASSERT_EQ(b.nodes.size(), ix->nodes.size());
  EXPECT_EQ(b.entries, ix->entries);
  EXPECT_EQ(b.zipEntryAt, ix->zipEntryAt);
  for (size_t i = 0; i < ix->nodes.size(); ++i) {
    const Node &x = ix->nodes[i], &y = b.nodes[i];
    EXPECT_EQ(y.path, x.path);
    EXPECT_EQ(y.children, x.children);
    EXPECT_EQ(y.size, x.size);
    EXPECT_EQ(y.mtime, x.mtime);
    EXPECT_EQ(y.seq, x.seq);
    EXPECT_EQ(y.parent, x.parent);
    EXPECT_EQ(y.mode, x.mode);
    EXPECT_EQ(b.Find(x.path), static_cast<int32_t>(i));
  }
  // Encoding the decoded index again also catches a difference in encoded data that the field
  // checks above leave out.
  EXPECT_EQ(EncodeIndex(b), bytes);
}

TEST(IndexWire, EveryCutAndEveryFlippedByteIsRefusedOrGivesAWalkableIndex) {
  const auto ix = sampleIndex();
  ASSERT_TRUE(ix);
  const std::string bytes = EncodeIndex(*ix);
  // Runs from the empty input up to one byte short of the whole.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    auto r = DecodeIndex(bytes.substr(0, cut), "s.zip");
    ASSERT_FALSE(r.ok()) << "cut at " << cut;
    EXPECT_EQ(r.error().message().rfind("archive s.zip: the reader's index is damaged", 0), 0u)
        << r.error().message();
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string damaged = bytes;
    // XOR with a nonzero value changes every byte it meets: 0x00 becomes 0x5a, and 0x5a becomes
    // 0x00.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    auto r = DecodeIndex(damaged, "s.zip");
    if (!r.ok()) continue;
    // Walk may return an error here; the test only needs each call to come back without a crash.
    for (const Node& n : (*r)->nodes) (void)Walk(**r, n.path, true, "stat", "s.zip");
  }
}

}  // namespace
}  // namespace orva::archivefs::detail
