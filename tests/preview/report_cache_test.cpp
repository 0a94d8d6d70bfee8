// The tools' reports kept for the files they were made from: a second preview of an unchanged PDF
// or video runs no tool; a changed file, another cap or a failed run runs it again; what is kept
// is the user's own (directory 0700, files 0600), and nothing but a whole report for the same
// question is ever taken for one.
#include "preview/report_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orva/base/context.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "support/fake_tools.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

using namespace orva::testing;

class ReportCacheTest : public ::testing::Test {
 protected:
  Result preview(const std::string& path, const Tools& tools, int64_t maxBytes = 0) {
    Request req;
    req.Loc = {localfs::New(), path};
    req.MaxBytes = maxBytes;
    req.Tools = std::make_shared<const Tools>(tools);
    return Build(Context::Background(), req);
  }
  std::vector<std::filesystem::path> kept() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(reports, ec)) out.push_back(e.path());
    return out;
  }

  TempDir dir;
  const std::string reports = dir.Path("cache/orva/reports");
};

TEST_F(ReportCacheTest, ASecondPreviewOfAnUnchangedFileRunsNoTool) {
  const Tools tools{.PdfToText = RecordingTool(dir.path(), "text", "kept words\n"),
                    .PdfInfo = RecordingTool(dir.path(), "info", "Pages: 7\n"),
                    .FFProbe = RecordingTool(dir.path(), "probe",
                                             R"({"format":{"duration":"61.5"},"streams":[]})"),
                    .Timeout = {},
                    .Reports = reports};
  const std::string pdf = dir.Path("doc.pdf");
  WriteFileOrDie(pdf, "%PDF-1.4 not really");
  const std::string song = dir.Path("song.mp3");
  WriteFileOrDie(song, "ID3 not really");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Result r = preview(pdf, tools);
    ASSERT_EQ(r.Kind, Kind::PDF) << r.Err.message();
    EXPECT_EQ(r.Meta.PageCount, "7");
    ASSERT_FALSE(r.Plain.empty());
    EXPECT_EQ(r.Plain[0], "kept words");
    const Result m = preview(song, tools);
    ASSERT_EQ(m.Kind, Kind::Audio) << m.Err.message();
    EXPECT_EQ(m.Meta.Duration, "1:01");
  }
  EXPECT_EQ(RecordedRuns(dir.path(), "text").size(), 1u);
  EXPECT_EQ(RecordedRuns(dir.path(), "info").size(), 1u);
  EXPECT_EQ(RecordedRuns(dir.path(), "probe").size(), 1u);

  // Owner-only, and no temporary file left.
  struct stat st {};
  ASSERT_EQ(::stat(reports.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const auto files = kept();
  EXPECT_EQ(files.size(), 3u);
  for (const auto& f : files) {
    EXPECT_FALSE(f.filename().string().starts_with(".")) << f;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }

  // A changed file is asked about again; so is the same file with another cap on the text.
  const struct utimbuf later { 1'700'000'000, 1'700'000'000 };
  ASSERT_EQ(::utime(pdf.c_str(), &later), 0);
  EXPECT_EQ(preview(pdf, tools).Kind, Kind::PDF);
  EXPECT_EQ(RecordedRuns(dir.path(), "text").size(), 2u);
  EXPECT_EQ(RecordedRuns(dir.path(), "info").size(), 2u);
  EXPECT_EQ(preview(pdf, tools, 1000).Kind, Kind::PDF);
  EXPECT_EQ(RecordedRuns(dir.path(), "text").size(), 3u);
  EXPECT_EQ(RecordedRuns(dir.path(), "info").size(), 2u);  // its own question is unchanged
}

TEST_F(ReportCacheTest, AFailedRunIsNotKept) {
  const std::string failing = FailingTool(dir.path(), "text", 1);
  const Tools tools{
      .PdfToText = failing, .PdfInfo = "", .FFProbe = "", .Timeout = {}, .Reports = reports};
  const std::string pdf = dir.Path("doc.pdf");
  WriteFileOrDie(pdf, "%PDF-1.4 not really");
  EXPECT_EQ(preview(pdf, tools).Kind, Kind::Error);
  EXPECT_TRUE(kept().empty());
  // Once the tool works, its report is there the next time.
  WriteTool(dir.path(), "text", "echo now it works");
  EXPECT_EQ(preview(pdf, tools).Kind, Kind::PDF);
  EXPECT_EQ(kept().size(), 1u);
}

// What lies in the directory under a report's name is taken only when it is a whole report for
// the same question: a damaged, cut or foreign file makes the tool run again (and is replaced).
TEST_F(ReportCacheTest, OnlyAWholeReportForTheSameQuestionIsTaken) {
  const Tools tools{.PdfToText = RecordingTool(dir.path(), "text", "fresh words\n"),
                    .PdfInfo = "",
                    .FFProbe = "",
                    .Timeout = {},
                    .Reports = reports};
  const std::string pdf = dir.Path("doc.pdf");
  WriteFileOrDie(pdf, "%PDF-1.4 not really");
  ASSERT_EQ(preview(pdf, tools).Plain[0], "fresh words");
  ASSERT_EQ(kept().size(), 1u);
  const std::string name = kept()[0].string();
  const std::string whole = ReadFileOrDie(name);
  const std::string cut = whole.substr(0, whole.size() - 3);
  std::string otherKey = whole;
  otherKey[otherKey.find(pdf) + 1] ^= 1;  // the same length, another file's name
  const std::string cases[] = {"", "garbage", cut, otherKey};
  size_t runs = 1;
  for (const std::string& bad : cases) {
    SCOPED_TRACE(bad.size());
    WriteFileOrDie(name, bad);
    ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
    const Result r = preview(pdf, tools);
    ASSERT_FALSE(r.Plain.empty());
    EXPECT_EQ(r.Plain[0], "fresh words");
    EXPECT_EQ(RecordedRuns(dir.path(), "text").size(), ++runs);
    EXPECT_EQ(ReadFileOrDie(name), whole) << "replaced by the new report";
  }
  // A link in its place is not followed.
  ASSERT_EQ(::unlink(name.c_str()), 0);
  WriteFileOrDie(dir.Path("elsewhere"), whole);
  ASSERT_EQ(::symlink(dir.Path("elsewhere").c_str(), name.c_str()), 0);
  EXPECT_EQ(preview(pdf, tools).Plain[0], "fresh words");
  EXPECT_EQ(RecordedRuns(dir.path(), "text").size(), runs + 1);
}

// The reports stay within their bound: past it, those used longest ago go (a report read counts as
// used), down to three quarters of the bound; what is not a report of this cache stays, but for
// a temporary that a killed run left long ago.
TEST_F(ReportCacheTest, TheReportsStayWithinTheirBoundAndTheLeastRecentlyUsedGoFirst) {
  Tools tools{.PdfToText = "",
              .PdfInfo = "",
              .FFProbe = RecordingTool(dir.path(), "probe",
                                       R"({"format":{"duration":"61.5"},"streams":[]})"),
              .Timeout = {},
              .Reports = reports};
  const auto song = [&](char c) {
    const std::string p = dir.Path(std::string("song-") + c + ".mp3");
    if (!std::filesystem::exists(p)) WriteFileOrDie(p, "ID3 not really");
    return p;
  };
  // Each report made gets a time of its own, a second apart, far in the past: the order of use
  // is then known whatever the clock's resolution.
  std::map<char, std::filesystem::path> made;
  int64_t when = 1'600'000'000;
  const auto make = [&](char c) {
    const auto before = kept();
    ASSERT_EQ(preview(song(c), tools).Kind, Kind::Audio);
    for (const auto& f : kept()) {
      if (std::find(before.begin(), before.end(), f) != before.end()) continue;
      made[c] = f;
      const timespec t[2] = {{when, 0}, {when, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), t, 0), 0);
      ++when;
    }
    ASSERT_TRUE(made.count(c)) << c;
  };
  for (char c : {'a', 'b', 'c', 'd'}) make(c);
  const auto one = static_cast<int64_t>(std::filesystem::file_size(made['a']));
  // Other files: foreign ones stay; of the temporaries, only one left long ago goes.
  WriteFileOrDie(reports + "/notes.txt", std::string(10 * one, 'x'));
  WriteFileOrDie(reports + "/.tmp-fresh1", "half");
  WriteFileOrDie(reports + "/.tmp-stale1", "half");
  const timespec old[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (reports + "/.tmp-stale1").c_str(), old, 0), 0);

  // 'a' is read again (no run), which makes it the most recently used.
  const size_t runs = RecordedRuns(dir.path(), "probe").size();
  ASSERT_EQ(preview(song('a'), tools).Kind, Kind::Audio);
  EXPECT_EQ(RecordedRuns(dir.path(), "probe").size(), runs);

  // Room for four and a half: the fifth goes past it, and the two used longest ago go.
  tools.ReportsMaxBytes = one * 9 / 2;
  make('e');
  EXPECT_TRUE(std::filesystem::exists(made['a']));
  EXPECT_FALSE(std::filesystem::exists(made['b']));
  EXPECT_FALSE(std::filesystem::exists(made['c']));
  EXPECT_TRUE(std::filesystem::exists(made['d']));
  EXPECT_TRUE(std::filesystem::exists(made['e']));
  EXPECT_TRUE(std::filesystem::exists(reports + "/notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(reports + "/.tmp-fresh1"));
  EXPECT_FALSE(std::filesystem::exists(reports + "/.tmp-stale1"));
  // A report that went is made again when asked for.
  ASSERT_EQ(preview(song('b'), tools).Kind, Kind::Audio);
  EXPECT_EQ(RecordedRuns(dir.path(), "probe").size(), runs + 2);
}

}  // namespace
}  // namespace orva::preview
