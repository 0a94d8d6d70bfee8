// PDF previews through the real poppler tools on PDFs made here, and the tool runner's bounds
// forced with fake tools.
#include "orva/preview/tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "orva/base/context.h"
#include "orva/preview/preview.h"
#include "orva/vfs/localfs/localfs.h"
#include "support/current_dir.h"
#include "support/fake_tools.h"
#include "support/make_pdf.h"
#include "support/remote_volume.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using namespace orva::testing;

// Read by a static initialiser of this file, which may run before the library's own: the
// sentinel must already be whole then, as a host's start-up tables may name it.
const std::string kToolTimeoutAtStart = ErrToolTimeout.message();
// Worked out before main as well, right after the string above, since one file's variables are
// initialised in the order they are defined. It wraps the sentinel first, so it also covers
// finding it inside another error's chain.
const bool kToolTimeoutMatchesAtStart =
    !ErrToolTimeout.ok() && Is(Wrap("pdftotext", ErrToolTimeout), ErrToolTimeout);

// The test only looks at values captured during static initialisation. Asking ErrToolTimeout here
// would prove nothing, because by now every initialiser has run.
TEST(ToolTimeoutSentinel, IsWholeBeforeMain) {
  EXPECT_EQ(kToolTimeoutAtStart, "timed out");
  EXPECT_TRUE(kToolTimeoutMatchesAtStart);
}

// The longest a run may overstay its time-out in these tests: the 200 ms drain plus a generous
// margin for a loaded machine.
constexpr auto overstay = milliseconds(200 + 1500);

// More pages than the three a preview shows, each with a word of its own, so that a test can tell
// exactly which pages came through.
const std::vector<std::string> fivePages = {
    "alpha page one", "bravo page two", "charlie page three", "delta page four", "echo page five"};

// Ends each line with a newline, the last one too. A phrase that the tool broke over two lines is
// therefore not found by a search in the result.
std::string joined(const TextLines& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Googletest builds a new fixture for each test, so the fake tools, their recorded runs and their
// pid files in `dir` never carry over from one test to the next.
class ToolsTest : public ::testing::Test {
 protected:
  // Runs the whole preview path through Build. A null `tools` leaves the request without any,
  // which is a case of its own and differs from a Tools whose names are empty. `req` carries
  // limits or another volume; its path is always replaced by `path`.
  Result preview(const std::string& path, const Tools* tools, Request req = {},
                 const Context& ctx = Context::Background()) {
    // A volume set by the caller stays, which is how the remote cases get theirs in.
    if (!req.Loc.FS) req.Loc.FS = fs;
    req.Loc.Path = path;
    // The request shares ownership of its tools, so it gets a copy and the test's local object
    // stays independent of it.
    if (tools != nullptr) req.Tools = std::make_shared<const Tools>(*tools);
    return Build(ctx, req);
  }
  std::string file(const std::string& name, const std::string& content) {
    WriteFileOrDie(dir.Path(name), content);
    return dir.Path(name);
  }

  TempDir dir;
  std::shared_ptr<vfs::FS> fs = localfs::New();
};

TEST_F(ToolsTest, RealToolsShowTheFirstThreePagesAndTheCount) {
  const std::string pdf = file("doc.pdf", MakePDF(fivePages));
  const Tools tools{
      .PdfToText = "pdftotext", .PdfInfo = "pdfinfo", .FFProbe = "", .Timeout = {}, .Reports = ""};
  Result r = preview(pdf, &tools);
  ASSERT_EQ(r.Kind, Kind::PDF) << r.Err.message();
  EXPECT_FALSE(r.Err);
  const std::string text = joined(r.Plain);
  // Indexes 0 to 2 are the pages that must show; "delta" below stands for page 4, the first that
  // must not.
  for (int i = 0; i < 3; ++i) EXPECT_NE(text.find(fivePages[i]), std::string::npos) << text;
  EXPECT_EQ(text.find("delta"), std::string::npos) << "page 4 is beyond the first three";
  EXPECT_EQ(text.find('\f'), std::string::npos) << "no page-break characters";
  EXPECT_EQ(r.Meta.PageCount, "5");
  EXPECT_TRUE(r.Lines.SharesWith(r.Plain)) << "PDF text is not highlighted";
  EXPECT_FALSE(r.Truncated);
  EXPECT_EQ(r.Meta.Label, "pdf");
  // The size is that of the PDF on disk, not of the extracted text. The document is made a second
  // time only to measure it.
  EXPECT_EQ(r.Meta.Size, static_cast<int64_t>(MakePDF(fivePages).size()));
}

// Four pages, one more than are shown, so that a count of "4" cannot come from the pages that were
// extracted.
TEST_F(ToolsTest, RealToolsReadARelativePathThatLooksLikeAnOption) {
  file("-x.pdf", MakePDF({"first of four", "second", "third", "fourth"}));
  const Tools tools{
      .PdfToText = "pdftotext", .PdfInfo = "pdfinfo", .FFProbe = "", .Timeout = {}, .Reports = ""};
  // The name is relative, so the file is found only while `dir` is the working directory.
  CurrentDir cd(dir.path());
  Result r = preview("-x.pdf", &tools);
  ASSERT_EQ(r.Kind, Kind::PDF) << r.Err.message();
  EXPECT_NE(joined(r.Plain).find("first of four"), std::string::npos);
  EXPECT_EQ(r.Meta.PageCount, "4");
}

// The file reaches the tools as a name only: a relative path that begins with "-" gets "./" in
// front; every other argument is exactly the documented command line.
TEST_F(ToolsTest, ToolsGetTheirCommandLines) {
  // These fakes print a fixed text and note their arguments, which RecordedRuns reads back below,
  // one entry for each run.
  const Tools tools{.PdfToText = RecordingTool(dir.path(), "text", "some text\n"),
                    .PdfInfo = RecordingTool(dir.path(), "info", "Pages: 2\n"),
                    .FFProbe = "",
                    .Timeout = {},
                    .Reports = ""};
  // The fakes never parse the file, so a PDF signature followed by junk is enough here and in the
  // tests below.
  const std::string abs = file("a.pdf", "%PDF-1.4 not really");
  file("-b.pdf", "%PDF-1.4 not really");
  {
    CurrentDir cd(dir.path());
    EXPECT_EQ(preview(abs, &tools).Kind, Kind::PDF);
    EXPECT_EQ(preview("-b.pdf", &tools).Kind, Kind::PDF);
  }
  using Args = std::vector<std::string>;
  // One entry for each preview, in the order they ran. "-l 3" stops after page 3, "-nopgbrk"
  // leaves out the form feeds between pages, and the final "-" sends the text to standard output.
  // The absolute path arrives unchanged.
  EXPECT_EQ(RecordedRuns(dir.path(), "text"),
            (std::vector<Args>{{"-l", "3", "-layout", "-nopgbrk", abs, "-"},
                               {"-l", "3", "-layout", "-nopgbrk", "./-b.pdf", "-"}}));
  EXPECT_EQ(RecordedRuns(dir.path(), "info"), (std::vector<Args>{{abs}, {"./-b.pdf"}}));
}

TEST_F(ToolsTest, NotesWhereNoToolMayRun) {
  const std::string pdf = file("doc.pdf", "%PDF-1.4 not really");
  // Both tools are present and would leave a record if started, so the empty records at the end
  // prove that the remote volumes held them back.
  const Tools recording{.PdfToText = RecordingTool(dir.path(), "text", "t\n"),
                        .PdfInfo = RecordingTool(dir.path(), "info", "Pages: 1\n"),
                        .FFProbe = "",
                        .Timeout = {},
                        .Reports = ""};
  // Has the information tool but no text tool: the page count alone must not start a process.
  const Tools infoOnly{
      .PdfToText = "", .PdfInfo = recording.PdfInfo, .FFProbe = "", .Timeout = {}, .Reports = ""};
  const std::string install = "PDF file. Install poppler-utils (pdftotext) for a text preview.";
  const std::string remote = "PDF on a remote file system: text preview is not available.";
  struct Case {
    std::string name;
    std::shared_ptr<vfs::FS> volume;
    const Tools* tools;
    std::string line;
  };
  // The remote volumes wrap the same local file system, so the file can be read in every case and
  // only the reported kind differs. That kind decides first: those two cases have working tools
  // and still get the remote note rather than the advice to install.
  const Case cases[] = {
      {"sftp", std::make_shared<RemoteVolume>(fs, vfs::KindSFTP), &recording, remote},
      {"archive", std::make_shared<RemoteVolume>(fs, vfs::KindArchive), &recording, remote},
      {"no tools", fs, nullptr, install},
      {"no text tool", fs, &infoOnly, install},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Request req;
    req.Loc.FS = tc.volume;
    Result r = preview(pdf, tc.tools, req);
    EXPECT_EQ(r.Kind, Kind::PDF);
    EXPECT_FALSE(r.Err);
    EXPECT_EQ(r.Plain.items(), std::vector<std::string>{tc.line});
    EXPECT_EQ(r.Lines.items(), std::vector<std::string>{tc.line});
    EXPECT_EQ(r.Meta.Label, "pdf");
    EXPECT_EQ(r.Meta.PageCount, "");
  }
  // Checked once after the loop, since a single run in any of the cases would show up here.
  EXPECT_TRUE(RecordedRuns(dir.path(), "text").empty()) << "no process started";
  EXPECT_TRUE(RecordedRuns(dir.path(), "info").empty()) << "no process started";
}

TEST_F(ToolsTest, FailingTextToolFailsThePreview) {
  const std::string pdf = file("doc.pdf", "%PDF-1.4 not really");
  const std::string failing = FailingTool(dir.path(), "failing", 3);
  const std::string missing = dir.Path("missing");
  // A name without a slash is looked up along PATH, where `missing` is a path tried directly. Both
  // must end in the same kind of error.
  const std::string unknown = "orva-no-such-tool-along-path";
  struct Case {
    std::string prog;
    std::string message;  // the whole text, or its start when `notExist`
    bool notExist;
  };
  // For the two programs that do not exist, the words after the colon are the system's, so only
  // the start of the message is compared and the kind of error is checked with Is.
  const Case cases[] = {
      {failing, failing + ": exit status 3", false},
      {missing, missing + ": ", true},
      {unknown, unknown + ": ", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.prog);
    const Tools tools{
        .PdfToText = tc.prog, .PdfInfo = "", .FFProbe = "", .Timeout = {}, .Reports = ""};
    Result r = preview(pdf, &tools);
    EXPECT_EQ(r.Kind, Kind::Error);
    if (tc.notExist) {
      EXPECT_TRUE(Is(r.Err, ErrNotExist)) << r.Err.message();
      EXPECT_TRUE(r.Err.message().starts_with(tc.message)) << r.Err.message();
    } else {
      EXPECT_EQ(r.Err.message(), tc.message);
    }
    EXPECT_TRUE(r.Plain.empty());
    EXPECT_EQ(r.Meta.Label, "pdf") << "the entry's metadata is kept";
  }
}

TEST_F(ToolsTest, HangingToolTimesOutWithItsWholeGroup) {
  const std::string pdf = file("doc.pdf", "%PDF-1.4 not really");
  const std::string hanging = HangingTool(dir.path(), "hanging");
  const Tools tools{.PdfToText = hanging,
                    .PdfInfo = "",
                    .FFProbe = "",
                    .Timeout = milliseconds(300),
                    .Reports = ""};
  const auto start = steady_clock::now();
  Result r = preview(pdf, &tools);
  const auto took = steady_clock::now() - start;
  EXPECT_EQ(r.Kind, Kind::Error);
  EXPECT_TRUE(Is(r.Err, ErrToolTimeout));
  EXPECT_EQ(r.Err.message(), hanging + ": timed out after 300ms");
  // The bound is 300 + 1700 = 2000 ms, below the default time-out of three seconds, so a run that
  // ignored the 300 ms would fail here.
  EXPECT_LT(took, milliseconds(300) + overstay);
  // The length of "%PDF-1.4 not really": the entry's metadata is filled in although the tool
  // failed.
  EXPECT_EQ(r.Meta.Size, 19);
  // The fake notes a pid in this file. A preview that returned in time but left that process
  // running would fail here.
  EXPECT_TRUE(ProcessDiesSoon(std::stoi(ReadFileOrDie(dir.Path("hanging.pid")))));
}

TEST_F(ToolsTest, ZeroTimeoutMeansThreeSeconds) {
  const std::string hanging = HangingTool(dir.path(), "hanging");
  const Tools tools{.PdfToText = "", .PdfInfo = "", .FFProbe = "", .Timeout = {}, .Reports = ""};
  const auto start = steady_clock::now();
  // Calls the runner directly, without a preview around it; 100 is the most bytes of output to
  // keep.
  auto out = tools.run(Context::Background(), 100, hanging, {});
  const auto took = steady_clock::now() - start;
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(Is(out.error(), ErrToolTimeout));
  EXPECT_EQ(out.error().message(), hanging + ": timed out after 3s");
  // The lower bound matters as much as the upper one: taking zero literally would end the run at
  // once.
  EXPECT_GE(took, milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(3) + overstay);
}

TEST_F(ToolsTest, CancellingTheCallerKillsTheGroup) {
  const std::string pdf = file("doc.pdf", "%PDF-1.4 not really");
  const std::string hanging = HangingTool(dir.path(), "hanging");
  // Ten seconds is far beyond the 1900 ms allowed below, so only the cancellation can explain a
  // run that ends in time.
  const Tools tools{.PdfToText = hanging,
                    .PdfInfo = "",
                    .FFProbe = "",
                    .Timeout = std::chrono::seconds(10),
                    .Reports = ""};
  CancelScope scope(Context::Background());
  const auto start = steady_clock::now();
  // Declared after `scope`, so it is joined before the scope it refers to is destroyed. The 200 ms
  // give the tool time to start and write its pid, which is read at the end.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(milliseconds(200));
    scope.Cancel();
  });
  Result r = preview(pdf, &tools, {}, scope.context());
  const auto took = steady_clock::now() - start;
  EXPECT_EQ(r.Kind, Kind::Error);
  EXPECT_EQ(r.Err, ErrCancelled) << "the context's own error, not wrapped: " << r.Err.message();
  EXPECT_EQ(r.Err.message(), "context canceled");
  EXPECT_LT(took, milliseconds(200) + overstay);
  EXPECT_TRUE(ProcessDiesSoon(std::stoi(ReadFileOrDie(dir.Path("hanging.pid")))));
}

TEST_F(ToolsTest, OutputBeyondMaxBytesIsDropped) {
  const std::string pdf = file("doc.pdf", "%PDF-1.4 not really");
  const Tools tools{.PdfToText = ChattyTool(dir.path(), "chatty", "page text", 100000),
                    .PdfInfo = "",
                    .FFProbe = "",
                    .Timeout = {},
                    .Reports = ""};
  Request req;
  req.MaxBytes = 1000;
  Result r = preview(pdf, &tools, req);
  ASSERT_EQ(r.Kind, Kind::PDF) << r.Err.message();
  ASSERT_FALSE(r.Plain.empty());
  EXPECT_EQ(r.Plain[0], "page text");
  std::string all;
  // Puts newlines only between lines, so the length comes close to the number of bytes kept from
  // the tool.
  for (const std::string& l : r.Plain) all += (all.empty() ? "" : "\n") + l;
  EXPECT_LE(all.size(), 1000u);
  // Shows that the output is cut near the cap and not thrown away as a whole; the few bytes of
  // slack allow for what is lost at the cut.
  EXPECT_GE(all.size(), 990u);
  EXPECT_FALSE(r.Truncated) << "the byte cap does not count as truncation";
}

TEST_F(ToolsTest, LineLimitTruncates) {
  const std::string pdf = file("doc.pdf", "%PDF-1.4 not really");
  const Tools tools{.PdfToText = RecordingTool(dir.path(), "text", NumberedLines(10)),
                    .PdfInfo = "",
                    .FFProbe = "",
                    .Timeout = {},
                    .Reports = ""};
  Request req;
  req.MaxLines = 4;
  Result r = preview(pdf, &tools, req);
  ASSERT_EQ(r.Kind, Kind::PDF);
  EXPECT_EQ(r.Plain.items(), (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3"}));
  EXPECT_TRUE(r.Truncated);
}

TEST_F(ToolsTest, PageCountComesFromTheLastPagesLine) {
  const std::string pdf = file("doc.pdf", "%PDF-1.4 not really");
  const std::string text = RecordingTool(dir.path(), "text", "the text\n");
  struct Case {
    std::string info;  // the information tool's report
    int status;        // its exit status
    std::string pages;
  };
  // In the second report the later line wins, and its tab and carriage return are trimmed: "4". In
  // the third no line counts, because of a leading space, a missing colon and a small "p". The
  // fifth shows that the last line needs no newline. In the last a good line is ignored because
  // the tool exited with 1.
  const Case cases[] = {
      {"Title:          x\nPages:          12\nEncrypted:      no\n", 0, "12"},
      {"Pages: 3\nPages:\t4\r\n", 0, "4"},
      {"Title: a\n Pages: 9\nPages 8\npages: 7\n", 0, ""},
      {"Pages:", 0, ""},
      {"Pages:   5   ", 0, "5"},
      {"", 0, ""},
      {"Pages: 6\n", 1, ""},
  };
  int n = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.info);
    // A number for each case, so that no case writes over the script or report of another.
    const std::string name = "info" + std::to_string(n++);
    // The report goes through a file and `cat`, so tabs, carriage returns and a missing final
    // newline reach the parser unchanged, with no shell quoting in between.
    WriteFileOrDie(dir.Path(name + ".report"), tc.info);
    const Tools tools{.PdfToText = text,
                      .PdfInfo = WriteTool(dir.path(), name,
                                           "cat " + dir.Path(name + ".report") + "; exit " +
                                               std::to_string(tc.status)),
                      .FFProbe = "",
                      .Timeout = {},
                      .Reports = ""};
    Result r = preview(pdf, &tools);
    ASSERT_EQ(r.Kind, Kind::PDF) << "the information tool never fails the preview";
    EXPECT_EQ(r.Plain.items(), std::vector<std::string>{"the text"});
    EXPECT_EQ(r.Meta.PageCount, tc.pages);
  }
}

TEST_F(ToolsTest, HangingInformationToolLeavesTheCountEmpty) {
  const std::string pdf = file("doc.pdf", "%PDF-1.4 not really");
  const Tools tools{.PdfToText = RecordingTool(dir.path(), "text", "the text\n"),
                    .PdfInfo = HangingTool(dir.path(), "hanging"),
                    .FFProbe = "",
                    .Timeout = milliseconds(200),
                    .Reports = ""};
  // The text is already complete, so a time-out of the information tool costs only the count: no
  // error is set, unlike a time-out of the text tool.
  Result r = preview(pdf, &tools);
  ASSERT_EQ(r.Kind, Kind::PDF);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Plain.items(), std::vector<std::string>{"the text"});
  EXPECT_EQ(r.Meta.PageCount, "");
}

// The outcome is decided in a fixed order: the time-out (or an earlier deadline of the caller),
// then the caller's cancellation, then the tool's own failure.
TEST_F(ToolsTest, RunDecidesTimeOutFirst) {
  // Exits at once, but a child it left behind holds the output past the 200 ms drain.
  const std::string leaving = WriteTool(
      dir.path(), "leaving", "sleep 10 &\necho $! > " + dir.Path("leaving.pid") + "\necho output");
  const std::string hanging = HangingTool(dir.path(), "hanging");
  // Shorter than the 200 ms drain, so with `leaving` the deadline passes while the output is still
  // awaited. The three seconds below outlast the drain, and the same program then gives the other
  // error.
  const Tools shortTimeout{
      .PdfToText = "", .PdfInfo = "", .FFProbe = "", .Timeout = milliseconds(100), .Reports = ""};
  const Tools longTimeout{.PdfToText = "",
                          .PdfInfo = "",
                          .FFProbe = "",
                          .Timeout = std::chrono::seconds(3),
                          .Reports = ""};

  struct Case {
    std::string name;
    const Tools* tools;
    std::string prog;
    int callerDeadline;  // ms from the start of the run; 0: none
    bool callerCancelled;
    std::string message;
    Error kind;
  };
  // An empty Error as the kind means that only the message is checked, as for the output held
  // open, which is not a time-out.
  const Case cases[] = {
      // The deadline passed while the exited tool's output was still draining.
      {"deadline during drain", &shortTimeout, leaving, 0, false,
       leaving + ": timed out after 100ms", ErrToolTimeout},
      {"output held open", &longTimeout, leaving, 0, false,
       leaving + ": output still open after the program exited", Error{}},
      // The caller's earlier deadline counts as a time-out; the message names the tool's.
      {"caller's deadline", &longTimeout, hanging, 150, false, hanging + ": timed out after 3s",
       ErrToolTimeout},
      {"cancelled before", &longTimeout, hanging, 0, true, "context canceled", ErrCancelled},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto start = steady_clock::now();
    // Each branch creates the scope directly in `caller`, so nothing is copied or moved. The
    // deadline counts from `start`, just before the run.
    CancelScope caller =
        tc.callerDeadline > 0
            ? CancelScope(Context::Background(), start + milliseconds(tc.callerDeadline))
            : CancelScope(Context::Background());
    if (tc.callerCancelled) caller.Cancel();
    auto out = tc.tools->run(caller.context(), 100, tc.prog, {});
    const auto took = steady_clock::now() - start;
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), tc.message);
    if (tc.kind) {
      EXPECT_TRUE(Is(out.error(), tc.kind));
    }
    // 1700 ms is less than both the three-second time-out and the ten seconds the left-behind
    // child sleeps, so the run must not have waited for either.
    EXPECT_LT(took, overstay);
  }
  // Both runs of `leaving` write this file, so the pid is that of the second one, from the case
  // where the output was held open.
  EXPECT_TRUE(ProcessDiesSoon(std::stoi(ReadFileOrDie(dir.Path("leaving.pid")))));
}

TEST_F(ToolsTest, RunKeepsTheOutputOfASuccessfulTool) {
  // Zero selects the default, and the largest duration must not overflow into a deadline that has
  // already passed.
  for (const Duration timeout : {Duration::zero(), Duration::max()}) {
    const Tools tools{
        .PdfToText = "", .PdfInfo = "", .FFProbe = "", .Timeout = timeout, .Reports = ""};
    // printf repeats its format for each argument and would print "a b|$HOME|", of which five
    // bytes are "a b|$". A shell in between would have replaced $HOME, and the "$" would be
    // missing.
    auto out = tools.run(Context::Background(), 5, "printf", {"%s|", "a b", "$HOME"});
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(*out, "a b|$") << "no shell, and only the first 5 bytes";
  }
}

// Only the three standard streams reach a tool, also while another thread holds a directory
// open for a listing.
TEST_F(ToolsTest, NoDescriptorLeaksIntoATool) {
  // With 2000 entries a listing takes long enough for its open directory to overlap with the start
  // of a tool.
  Tree big;
  for (int i = 0; i < 2000; ++i) big.File("d/f" + std::to_string(i), "");
  big.MaterialiseAt(dir.path());
  const std::string listing = DescriptorListingTool(dir.path(), "listing");
  std::atomic<bool> stop = false;
  std::atomic<int> listings = 0;
  std::jthread lister([&] {
    while (!stop) {
      auto r = fs->ReadDir(Context::Background(), dir.Path("d"));
      if (r.ok()) ++listings;
    }
  });
  const Tools tools{};
  // A leak would depend on timing, so one clean run says little; thirty give the two threads many
  // chances to meet.
  for (int i = 0; i < 30; ++i) {
    auto out = tools.run(Context::Background(), 4096, listing, {});
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(*out, "0\n1\n2\n");
  }
  // The lister's loop ends only on this flag, so it must be set before the join.
  stop = true;
  lister.join();
  // Without a single finished listing, no directory need have been open and the runs above would
  // have shown nothing.
  EXPECT_GT(listings.load(), 0);
}

}  // namespace
}  // namespace orva::preview
