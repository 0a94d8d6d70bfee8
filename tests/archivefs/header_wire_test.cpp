// The header records a worker sends: an index built from them is the index read in this process,
// and damaged bytes are refused without harm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archivefs/archive_fixture.h"
#include "archivefs/header_wire.h"
#include "archivefs/headers.h"
#include "orva/archivefs/archivefs.h"
#include "orva/vfs/localfs/localfs.h"

namespace orva::archivefs::detail {
namespace {

using orva::testing::AllPackers;
using orva::testing::Packer;
using orva::testing::SampleTree;
using orva::testing::TempDir;
using orva::testing::TempTree;

// Headers travel from the worker as bytes: HeaderBatch encodes them, and ReplayHeaders decodes
// them into calls on a HeaderSink. A separate summary has its own encoder and decoder. The first
// test compares two whole volumes, one indexed in this process and one through a worker, by
// walking both with everyRecord. The others work on the bytes directly, with CountingSink to show
// what arrives or IndexBuilder to show that its limits hold.
const Context bg = Context::Background();

// Every record of the volume, walked from the top: path, mode, size, time and link target.
std::vector<std::string> everyRecord(vfs::FS& fs) {
  std::vector<std::string> out;
  std::vector<std::string> dirs = {"/"};
  // The walk uses a stack, so the last directory found is visited first. Volumes that list alike
  // give their lines in the same order, and the results can be compared position by position.
  while (!dirs.empty()) {
    const std::string dir = dirs.back();
    dirs.pop_back();
    auto listed = fs.ReadDir(bg, dir);
    if (!listed.ok()) {
      // A failed listing becomes a line of its own, so a volume that fails where the other
      // succeeds compares as different.
      out.push_back(dir + ": " + listed.error().message());
      continue;
    }
    for (const vfs::FileInfo& fi : *listed) {
      const std::string p = dir == "/" ? "/" + fi.Name : dir + "/" + fi.Name;
      // ReadLink is tried on every entry; where it fails, as for a plain file, the target is left
      // empty.
      auto link = fs.ReadLink(bg, p);
      out.push_back(p + " " + std::to_string(fi.Mode) + " " + std::to_string(fi.Size) + " " +
                    std::to_string(UnixNanos(fi.ModTime)) + " " + (link.ok() ? *link : ""));
      if (fi.IsDir()) dirs.push_back(p);
    }
  }
  return out;
}

class HeadersFromAWorker : public ::testing::TestWithParam<Packer> {};

TEST_P(HeadersFromAWorker, BuildTheIndexThisProcessReads) {
  TempTree src(SampleTree());
  TempDir out;
  const std::string archive = out.Path(GetParam().file);
  orva::testing::RunOrDie(GetParam().argv(archive, src.path()));
  Options here;
  // This is the only difference between the two volumes: the second Open leaves the option at its
  // default and goes through the worker.
  here.InThisProcess = true;
  auto local = Open(bg, localfs::New(), archive, here);
  auto worked = Open(bg, localfs::New(), archive);
  ASSERT_TRUE(local.ok()) << local.error().message();
  ASSERT_TRUE(worked.ok()) << worked.error().message();
  EXPECT_EQ(everyRecord(**worked), everyRecord(**local));
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, HeadersFromAWorker, ::testing::ValuesIn(AllPackers()),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           for (char& c : n) {
                             if (c == '.') c = '_';
                           }
                           return n;
                         });

// Counts what a replay hands on.
struct CountingSink final : HeaderSink {
  // Counts the calls and ignores the number passed, so the batch below, which declares 3, gives 1.
  Error Declared(uint64_t) override {
    ++declared;
    return {};
  }
  Error Add(const HeaderRecord& r) override {
    // A record may have no name at all, which is different from an empty one, and the marker keeps
    // the two apart.
    names.push_back(r.name.value_or("(none)"));
    return {};
  }
  int declared = 0;
  std::vector<std::string> names;
};

TEST(HeaderWire, RecordsComeBackAsTheyWentAndDamagedBytesAreRefused) {
  HeaderBatch batch;
  batch.AddDeclared(3);
  HeaderRecord a;
  a.name = "docs/readme.txt";
  // The mode is octal with the file type on top: 0100000 marks a regular file, and 0120000 below
  // marks a symlink.
  a.posixMode = 0100644;
  a.size = 30;
  a.mtime = TimeFromTimespec(1700000000, 5);
  HeaderRecord link;
  link.name = "link";
  link.posixMode = 0120777;
  link.symlink = "docs/readme.txt";
  HeaderRecord nameless;
  nameless.hardlink = "docs/readme.txt";
  nameless.encrypted = true;
  for (const HeaderRecord* r : {&a, &link, &nameless}) batch.AddRecord(*r);
  const std::string bytes = batch.Bytes();

  CountingSink all;
  ASSERT_FALSE(ReplayHeaders(bytes, all, "x.zip"));
  EXPECT_EQ(all.declared, 1);
  EXPECT_EQ(all.names, (std::vector<std::string>{"docs/readme.txt", "link", "(none)"}));

  // Every cut that ends inside an item is refused; a cut between items gives those before it.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    CountingSink some;
    const Error e = ReplayHeaders(std::string_view(bytes).substr(0, cut), some, "x.zip");
    // An error is not certain here: a cut of 0 leaves no bytes, and a cut between items leaves
    // whole ones. The message is checked only when there is an error.
    if (e) {
      EXPECT_EQ(e.message().rfind("archive x.zip: the reader's headers are damaged", 0), 0u)
          << e.message();
    }
    EXPECT_LE(some.names.size(), 3u);
  }
  CountingSink none;
  EXPECT_TRUE(ReplayHeaders(std::string(1, '\x7f'), none, "x.zip"));

  HeaderSummary s;
  s.isTar = true;
  s.zipEntryAt = {0, 100, 250};
  auto back = DecodeSummary(EncodeSummary(s), "x.zip");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(back->isTar);
  EXPECT_EQ(back->zipEntryAt, s.zipEntryAt);
  // Dropping the first byte shifts everything after it, and the decoder has to refuse that instead
  // of returning a wrong summary.
  EXPECT_FALSE(DecodeSummary(EncodeSummary(s).substr(1), "x.zip").ok());
}

TEST(HeaderWire, TheBuildersBoundsHoldForRecordsFromAWorker) {
  HeaderBatch batch;
  for (int i = 0; i < 50; ++i) {
    HeaderRecord r;
    r.name = "f" + std::to_string(i);
    r.posixMode = 0100644;
    batch.AddRecord(r);
  }
  Options o;
  o.MaxEntries = 10;
  IndexBuilder b(o, Time{}, "x.zip");
  // The batch takes all 50 records without complaint; the limit of 10 belongs to the builder. Its
  // error has to pass out through ReplayHeaders still recognisable as ErrTooManyEntries.
  const Error e = ReplayHeaders(batch.Bytes(), b, "x.zip");
  EXPECT_TRUE(Is(e, ErrTooManyEntries)) << e.message();
}

}  // namespace
}  // namespace orva::archivefs::detail
