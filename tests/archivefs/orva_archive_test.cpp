// The orva command on archives: an archive previews as its top level, ARCHIVE::PATH previews an
// entry inside, pictures come from their copy in the image cache.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archivefs/archive_fixture.h"
#include "support/run_command.h"

namespace orva {
namespace {

using nlohmann::json;
using orva::testing::AllPackers;
using orva::testing::PythonZip;
using orva::testing::ReadFileOrDie;
using orva::testing::RunOrDie;
using orva::testing::SamplePNG;
using orva::testing::SampleTree;
using orva::testing::TempDir;
using orva::testing::TempTree;
using orva::testing::WriteFileOrDie;

using Outcome = orva::testing::CommandOutcome;

Outcome runOrva(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ORVA_CLI_PATH, "--color=never"};
  argv.insert(argv.end(), args.begin(), args.end());
  return orva::testing::RunCommand(argv);
}

json onlyLine(const Outcome& o) {
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1) << o.out;
  return json::parse(o.out.substr(0, o.out.find('\n')));
}

class OrvaOnArchives : public ::testing::Test {
 protected:
  void SetUp() override { RunOrDie(AllPackers()[2].argv(archive_, src_.path())); }

  TempTree src_{SampleTree()};
  TempDir dir_;
  const std::string archive_ = dir_.Path("sample.tar.gz");
};

TEST_F(OrvaOnArchives, AnArchivePreviewsAsItsTopLevelUnderItsOwnHeader) {
  Outcome o = runOrva({archive_});
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_EQ(o.out.rfind("tar.gz  ", 0), 0u) << o.out;  // the archive's own label first
  EXPECT_NE(o.out.find("  dirlink/\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  docs/\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  pics/\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("(binary file)"), std::string::npos) << o.out;

  json j = onlyLine(runOrva({"--json", archive_}));
  EXPECT_EQ(j["kind"], "directory");
  EXPECT_EQ(j["label"], "tar.gz");
  EXPECT_EQ(j["path"], archive_);
  EXPECT_EQ(j["size"], static_cast<int64_t>(ReadFileOrDie(archive_).size()));
  ASSERT_EQ(j["dir"].size(), 3u);
  EXPECT_EQ(j["dir"][1]["name"], "docs");
  EXPECT_EQ(j["dir"][1]["navigable"], true);
}

TEST_F(OrvaOnArchives, ADoubleColonNamesAnEntryInside) {
  Outcome text = runOrva({archive_ + "::docs/readme.txt"});
  EXPECT_EQ(text.exit, 0) << text.err;
  EXPECT_NE(text.out.find("hello from inside the archive"), std::string::npos) << text.out;

  json dir = onlyLine(runOrva({"--json", archive_ + "::docs/deep"}));
  EXPECT_EQ(dir["kind"], "directory");
  EXPECT_EQ(dir["path"], archive_ + "::docs/deep");
  ASSERT_EQ(dir["dir"].size(), 1u);
  EXPECT_EQ(dir["dir"][0]["name"], "nested");

  Outcome missing = runOrva({archive_ + "::docs/none.txt"});
  EXPECT_EQ(missing.exit, 1);
  EXPECT_NE(missing.err.find(archive_ + "::docs/none.txt"), std::string::npos) << missing.err;
}

TEST_F(OrvaOnArchives, APictureIsDrawnFromItsCopyInTheImageCache) {
  const std::string cache = dir_.Path("images");
  json j = onlyLine(runOrva({"--json", "--image-cache", cache, archive_ + "::pics/sunset.png"}));
  ASSERT_EQ(j["kind"], "image") << j.dump();
  const std::string local = j["image"]["local"];
  EXPECT_EQ(local.rfind(cache + "/", 0), 0u) << local;
  EXPECT_EQ(ReadFileOrDie(local), SamplePNG());
  EXPECT_EQ(j["image"]["width"], 40);
}

TEST_F(OrvaOnArchives, ALocalPathThatExistsIsTakenAsItIs) {
  // A real file whose name holds the separator wins over the archive it seems to name.
  WriteFileOrDie(archive_ + "::docs", "a plain file\n");
  Outcome o = runOrva({archive_ + "::docs"});
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_NE(o.out.find("a plain file"), std::string::npos) << o.out;
}

TEST(OrvaOnHostileArchives, NestedArchivesDamageAndControlBytes) {
  TempDir dir;
  const std::string inner = dir.Path("inner.zip");
  PythonZip(inner, {{"deep/x.txt", "inside the inner archive\n"},
                    {"evil\x1b]0;owned\x07name.txt", "name with controls\n"}});
  const std::string outer = dir.Path("outer.zip");
  PythonZip(outer, {{"nested/inner.zip", "<" + inner}});
  Outcome o = runOrva({outer + "::nested/inner.zip::deep/x.txt"});
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_NE(o.out.find("inside the inner archive"), std::string::npos) << o.out;

  // Names with control bytes are shown with visible stand-ins, never raw.
  Outcome listing = runOrva({inner});
  EXPECT_EQ(listing.exit, 0) << listing.err;
  EXPECT_EQ(listing.out.find('\x1b'), std::string::npos) << listing.out;
  EXPECT_EQ(listing.out.find('\x07'), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("name.txt"), std::string::npos) << listing.out;

  // A damaged archive is an error naming it, not "(binary file)" and not a crash.
  const std::string bytes = ReadFileOrDie(outer);
  WriteFileOrDie(dir.Path("cut.zip"), bytes.substr(0, bytes.size() / 2));
  Outcome cut = runOrva({dir.Path("cut.zip") + "::nested/inner.zip"});
  EXPECT_EQ(cut.exit, 1);
  EXPECT_NE(cut.err.find(dir.Path("cut.zip")), std::string::npos) << cut.err;

  // A file that is no archive still previews as binary data.
  WriteFileOrDie(dir.Path("noise.bin"), std::string("\x01\x02\x03\x00\xff", 5));
  Outcome noise = runOrva({dir.Path("noise.bin")});
  EXPECT_EQ(noise.exit, 0) << noise.err;
  EXPECT_NE(noise.out.find("(binary file)"), std::string::npos) << noise.out;
}

// Zero bytes are binary data, not an empty archive, unless the name says tar.
TEST(OrvaOnZeroBytes, TheyAreBinaryDataUnlessNamedAsATar) {
  TempDir dir;
  for (const size_t size : {size_t{512}, size_t{10240}}) {
    const std::string path = dir.Path("zeros" + std::to_string(size));
    WriteFileOrDie(path, std::string(size, '\0'));
    Outcome text = runOrva({path});
    EXPECT_EQ(text.exit, 0) << text.err;
    EXPECT_NE(text.out.find("(binary file)"), std::string::npos) << text.out;
    Outcome js = runOrva({"--json", path});
    EXPECT_EQ(js.exit, 0) << js.err;
    EXPECT_EQ(onlyLine(js)["kind"], "binary") << js.out;
  }
  const std::string tar = dir.Path("empty.tar");
  WriteFileOrDie(tar, std::string(10240, '\0'));
  Outcome js = runOrva({"--json", tar});
  EXPECT_EQ(js.exit, 0) << js.err;
  EXPECT_EQ(onlyLine(js)["kind"], "directory") << js.out;
}

// An entry that inflates to hundreds of MiB previews from its head; a tar inside a zip that is
// longer than the nested bound is a clear error, for the tar and for entries inside it.
TEST(OrvaOnHostileArchives, BombEntriesAndLargeNestedArchives) {
  TempDir dir;
  const std::string bomb = dir.Path("bomb.zip");
  orva::testing::ZeroEntryZip(bomb, "zeros.txt", 64);
  Outcome zeros = runOrva({bomb + "::zeros.txt"});
  EXPECT_EQ(zeros.exit, 0) << zeros.err;
  EXPECT_NE(zeros.out.find("(binary file)"), std::string::npos) << zeros.out;

  const std::string nested = dir.Path("nested.zip");
  orva::testing::TarInZip(nested, 136);  // past the 128 MiB bound
  for (const std::string inner : {"::inner.tar", "::inner.tar::small.txt"}) {
    Outcome o = runOrva({nested + inner});
    EXPECT_EQ(o.exit, 1) << o.out;
    EXPECT_NE(o.err.find("archive " + nested +
                         "::inner.tar: archive inside an archive is too large (no more than its "
                         "first 128 MiB are read)"),
              std::string::npos)
        << o.err;
  }
}

// A pipe named as an archive is an error at once, never a wait for a writer that never comes.
TEST(OrvaOnHostileArchives, ArchivesThatTrapLibarchiveEndWithAnErrorNamingThem) {
  const std::string dir = std::string(ORVA_SOURCE_DIR) + "/tests/archivefs/fixtures/libarchive/";
  for (const std::string name :
       {"test_read_format_7zip_folders_oom.7z", "test_read_format_iso_rockridge_ce_loop.iso.Z",
        "test_read_filter_gzip_recursive.gz", "test_read_format_xar_doublelink.xar",
        "test_read_format_rar_unbound_staticdata.rar::poc_b76.txt"}) {
    const std::string target = dir + name;
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = runOrva({target});
    // Each wait on libarchive's worker ends at 1.5 s; a loaded machine gets room on top.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << name;
    const std::string archive = target.substr(0, target.find("::"));
    EXPECT_NE((o.out + o.err).find("archive " + archive + ": "), std::string::npos)
        << name << "\n"
        << o.out << o.err;
  }
}

TEST_F(OrvaOnArchives, APipeBeforeTheSeparatorIsNoArchive) {
  const std::string pipe = dir_.Path("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Outcome o = runOrva({pipe + "::x"});
  EXPECT_EQ(o.exit, 1);
  EXPECT_NE(o.err.find("not an archive"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace orva
