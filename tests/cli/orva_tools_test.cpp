// The orva command with its outside preview tools: the real ones on files made here, fake ones
// to force a time-out, and the options that name them.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/options.h"
#include "orva/base/process.h"
#include "support/fake_tools.h"
#include "support/make_media.h"
#include "support/make_pdf.h"
#include "support/run_command.h"
#include "support/tree.h"

namespace orva {
namespace {

using nlohmann::json;
using namespace orva::testing;
using std::chrono::milliseconds;

// Runs the built orva command as a child process and checks its exit code and what it prints for a
// PDF and a WAV made afresh for each test. runOrva merges both output streams into one Outcome,
// which suits checks that only look for a text; the failed-tool test calls RunCommand instead,
// because it must tell messages from headers. The last test starts no process and calls the
// duration parser behind --tool-timeout directly.
struct Outcome {
  int exit = -1;
  std::string out;  // standard output and error together
};

Outcome runOrva(const std::vector<std::string>& args) {
  // The shell only joins the two streams. ORVA_CLI_PATH becomes $0 and the arguments become "$@",
  // so spaces and empty strings arrive unchanged, and exec puts orva in the shell's place, so the
  // status is orva's own.
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", ORVA_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = RunProgram(Context::Background(), argv);
  if (!r.ok()) {
    // ASSERT_ macros need a void function, so the failure is recorded here and the default exit of
    // -1 then fails the caller's own check.
    ADD_FAILURE() << r.error().message();
    return {};
  }
  // An orva ended by a signal has no exit code and is reported as -1, which no test expects.
  return {WIFEXITED(r->Status) ? WEXITSTATUS(r->Status) : -1, r->Output};
}

class OrvaTools : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileOrDie(dir.Path("doc.pdf"), MakePDF({"alpha page one", "bravo page two",
                                                 "charlie page three", "delta page four"}));
    // MakeWAV returns something that tests true on error. A fatal failure in SetUp keeps the test
    // body from running.
    ASSERT_FALSE(MakeWAV(dir.Path("tone.wav"), 2, 44100, 2));
  }
  TempDir dir;
};

TEST_F(OrvaTools, JsonCarriesPageCountAndMediaFacts) {
  Outcome r = runOrva({"--json", dir.Path("doc.pdf"), dir.Path("tone.wav")});
  ASSERT_EQ(r.exit, 0) << r.out;
  // With --json each entry is one line, in argument order: the PDF up to the first newline, the
  // WAV after it. The parser rejects trailing text, so a third object would fail.
  const size_t nl = r.out.find('\n');
  const json pdf = json::parse(r.out.substr(0, nl));
  const json wav = json::parse(r.out.substr(nl + 1));
  EXPECT_EQ(pdf["kind"], "pdf");
  EXPECT_EQ(pdf["page_count"], "4");
  EXPECT_NE(pdf["plain"].dump().find("charlie page three"), std::string::npos);
  // The text preview stops before the fourth page, while page_count still gives all 4.
  EXPECT_EQ(pdf["plain"].dump().find("delta"), std::string::npos);
  EXPECT_EQ(wav["kind"], "audio");
  // The whole object is compared, so an added or lost key fails. The bitrate is 44100 samples x 2
  // channels x 16 bits = 1411200 bit/s, shown as 1411 kbps. Video fields of a sound file stay
  // present but empty.
  EXPECT_EQ(wav["media"], (json{{"duration", "0:02"},
                                {"bitrate", "1411 kbps"},
                                {"video_codec", ""},
                                {"dimensions", ""},
                                {"audio_codec", "pcm_s16le"},
                                {"sample_rate", "44100 Hz"},
                                {"channels", "stereo"}}));
}

TEST_F(OrvaTools, TerminalShowsPagesAndTheMediaTable) {
  Outcome pdf = runOrva({"--color=never", dir.Path("doc.pdf")});
  ASSERT_EQ(pdf.exit, 0) << pdf.out;
  const size_t first = pdf.out.find('\n');
  // The header line is skipped; the page count must be the very next line, 9 characters with its
  // newline.
  EXPECT_EQ(pdf.out.substr(first + 1, 9), "Pages: 4\n");
  EXPECT_NE(pdf.out.find("alpha page one"), std::string::npos);

  Outcome wav = runOrva({"--color=never", dir.Path("tone.wav")});
  ASSERT_EQ(wav.exit, 0) << wav.out;
  // Everything after the header is compared, so the empty video fields must produce no rows here,
  // unlike in the JSON.
  EXPECT_EQ(wav.out.substr(wav.out.find('\n') + 1),
            "Duration:   0:02\nBitrate:    1411 kbps\nAudio:      pcm_s16le\n"
            "Rate:       44100 Hz\nChannels:   stereo\n");
}

TEST_F(OrvaTools, ToolOptionsNameAndBoundTheTools) {
  // An empty name switches a tool off, whether given as a separate argument or after "=". That is
  // no failure: the exit stays 0 and a hint takes the preview's place.
  Outcome off = runOrva(
      {"--json", "--pdftotext", "", "--ffprobe=", dir.Path("doc.pdf"), dir.Path("tone.wav")});
  ASSERT_EQ(off.exit, 0) << off.out;
  EXPECT_NE(off.out.find("PDF file. Install poppler-utils (pdftotext) for a text preview."),
            std::string::npos);
  EXPECT_NE(off.out.find("Media file. Install ffmpeg (ffprobe) for metadata."), std::string::npos);

  const std::string hanging = HangingTool(dir.path(), "hanging");
  Outcome slow = runOrva({"--pdftotext", hanging, "--tool-timeout", "300ms", dir.Path("doc.pdf")});
  EXPECT_EQ(slow.exit, 1);
  EXPECT_NE(slow.out.find(hanging + ": timed out after 300ms"), std::string::npos) << slow.out;
  // Giving up on the tool is not enough: the process whose pid is in hanging.pid must end too.
  EXPECT_TRUE(ProcessDiesSoon(std::stoi(ReadFileOrDie(dir.Path("hanging.pid")))));
}

// A tool that fails on an entry whose record was read: the header is shown, and the message
// names the file in front of the tool.
TEST_F(OrvaTools, AFailedToolNamesTheFileAndKeepsTheHeader) {
  const std::string failing = FailingTool(dir.path(), "failing", 1);
  const std::string hanging = HangingTool(dir.path(), "hanging");
  const std::string missing = dir.Path("no-such-tool");
  struct Case {
    std::vector<std::string> options;
    std::string path, cause;  // the message is "orva: PATH: CAUSE"
  };
  // Causes are matched as prefixes, so the last case can stop before the system's own reason for
  // the failed start.
  const Case cases[] = {
      {{"--pdftotext", failing}, dir.Path("doc.pdf"), failing + ": exit status 1"},
      {{"--ffprobe", failing}, dir.Path("tone.wav"), failing + ": exit status 1"},
      {{"--ffprobe", hanging, "--tool-timeout", "200ms"},
       dir.Path("tone.wav"),
       hanging + ": timed out after 200ms"},
      {{"--pdftotext", missing}, dir.Path("doc.pdf"), missing + ": start " + missing + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    std::vector<std::string> argv = {ORVA_CLI_PATH, "--color=never"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    // A second path makes orva print a name line above each entry. The case's path comes first, so
    // its message and header must open the two streams.
    argv.insert(argv.end(), {c.path, dir.Path("doc.pdf")});
    const CommandOutcome r = RunCommand(argv);
    EXPECT_EQ(r.exit, 1);
    const std::string want = "orva: " + c.path + ": " + c.cause;
    EXPECT_TRUE(r.err.starts_with(want)) << r.err;
    // Both headers, under the paths' name lines.
    EXPECT_TRUE(r.out.starts_with(c.path + ":\n")) << r.out;
    const std::string label = c.path.ends_with(".pdf") ? "pdf" : "wav";
    // Skips the path, its colon and the newline, then expects the label and two spaces, such as
    // "pdf  ".
    EXPECT_EQ(r.out.substr(c.path.size() + 2, label.size() + 2), label + "  ") << r.out;
  }
  // A record that cannot be read has no header.
  const CommandOutcome gone = RunCommand({ORVA_CLI_PATH, dir.Path("gone.pdf")});
  EXPECT_EQ(gone.exit, 1);
  EXPECT_EQ(gone.out, "");
}

TEST(OrvaToolOptions, BadTimeoutIsAUsageError) {
  // "3" lacks a unit, and 9999999999h is about 3.6e22 ns, more than 64 bits can hold. Exit 2 marks
  // a usage error, apart from the 1 of a failed preview.
  for (const std::string bad : {"3", "abc", "-1s", "1.5.2s", "", "s", "3 s", "1x", "9999999999h"}) {
    Outcome r = runOrva({"--tool-timeout", bad, "x"});
    EXPECT_EQ(r.exit, 2) << bad;
    EXPECT_NE(r.out.find("usage: orva"), std::string::npos) << bad;
  }
}

TEST(OrvaToolOptions, DurationsInCompactForm) {
  using std::chrono::nanoseconds;
  // Parts add up, so 1m30s is 60 + 30 = 90 s, and fractions may lack the leading digit. Zero alone
  // needs no unit.
  const std::pair<std::string, nanoseconds> cases[] = {
      {"500ms", milliseconds(500)},
      {"3s", std::chrono::seconds(3)},
      {"1m30s", std::chrono::seconds(90)},
      {"1.5s", milliseconds(1500)},
      {".5s", milliseconds(500)},
      {"2h0m0s", std::chrono::hours(2)},
      {"250us", std::chrono::microseconds(250)},
      {"1.5\u00b5s", nanoseconds(1500)},
      {"7ns", nanoseconds(7)},
      {"0", nanoseconds(0)},
  };
  for (const auto& [text, want] : cases) {
    auto d = cli::parseDuration(text);
    // Must be fatal, since the next check reads the value.
    ASSERT_TRUE(d.ok()) << text << ": " << d.error().message();
    EXPECT_EQ(*d, want) << text;
    // What messages print reads back as the same duration.
    EXPECT_EQ(*cli::parseDuration(FormatDuration(want)), want) << FormatDuration(want);
  }
}

}  // namespace
}  // namespace orva
