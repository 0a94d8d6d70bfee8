// Media previews through the real ffprobe on files made with ffmpeg, and the table's rules
// through fake reports.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "orva/preview/preview.h"
#include "orva/preview/tools.h"
#include "orva/vfs/localfs/localfs.h"
#include "preview/media.h"
#include "support/current_dir.h"
#include "support/fake_tools.h"
#include "support/make_media.h"
#include "support/remote_volume.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

using namespace orva::testing;
using Lines = std::vector<std::string>;

// Fixture shared by the tests that run a preview end to end: it sets up a temporary directory and
// a local volume, and preview() turns a path and a probe command into a request for Build. The
// probe is a parameter, so one test can use the real ffprobe and another a script that prints a
// fixed report, records its arguments, fails or hangs.
class MediaTest : public ::testing::Test {
 protected:
  // Without a volume the path is looked up on the local file system. The path goes into the
  // request unchanged, so a relative one depends on the current directory at the time of the call.
  Result preview(const std::string& path, const std::string& ffprobe,
                 std::shared_ptr<vfs::FS> volume = nullptr,
                 std::chrono::milliseconds timeout = {}) {
    Request req;
    req.Loc = {volume ? volume : fs, path};
    // Only the probe and its timeout vary here; the PDF tools stay unnamed, since these tests ask
    // about media files alone.
    req.Tools = std::make_shared<const Tools>(Tools{
        .PdfToText = "", .PdfInfo = "", .FFProbe = ffprobe, .Timeout = timeout, .Reports = ""});
    return Build(Context::Background(), req);
  }
  // A file the preview takes for media by its name alone.
  std::string song(const std::string& name = "song.mp3") {
    // The content is plain text on purpose: a result of Kind::Audio or Kind::Video then has to
    // come from the extension. Calling this again with the same name writes the same file anew.
    WriteFileOrDie(dir.Path(name), "a few bytes of text");
    return dir.Path(name);
  }

  TempDir dir;
  std::shared_ptr<vfs::FS> fs = localfs::New();
};

TEST_F(MediaTest, RealProbeOnAWAV) {
  const std::string wav = dir.Path("tone.wav");
  // The arguments are seconds, sample rate and channels, matched by "0:02", "44100 Hz" and
  // "stereo" below. The helper's result is true on failure, hence ASSERT_FALSE: without the file
  // there is nothing to probe.
  ASSERT_FALSE(MakeWAV(wav, 2, 44100, 2));
  Result r = preview(wav, "ffprobe");
  ASSERT_EQ(r.Kind, Kind::Audio) << r.Err.message();
  // 44100 Hz x 2 channels x 16 bits is 1411.2 kbit/s; the header adds a little.
  EXPECT_EQ(r.Plain.items(),
            (Lines{"Duration:   0:02", "Bitrate:    1411 kbps", "Audio:      pcm_s16le",
                   "Rate:       44100 Hz", "Channels:   stereo"}));
  // The shown lines and the plain ones must be the same storage, not merely equal text.
  EXPECT_TRUE(r.Lines.SharesWith(r.Plain));
  EXPECT_EQ(r.Meta.AudioCodec, "pcm_s16le");
  EXPECT_EQ(r.Meta.SampleRate, "44100 Hz");
  EXPECT_EQ(r.Meta.Channels, "stereo");
  EXPECT_EQ(r.Meta.VideoCodec, "");
  EXPECT_EQ(r.Meta.Label, "wav");
}

TEST_F(MediaTest, RealProbeOnAVideo) {
  const std::string clip = dir.Path("clip.mkv");
  ASSERT_FALSE(MakeVideo(clip, 160, 120));
  Result r = preview(clip, "ffprobe");
  ASSERT_EQ(r.Kind, Kind::Video) << r.Err.message();
  const Metadata& m = r.Meta;
  EXPECT_EQ(m.Duration, "0:01");
  // Only the unit is checked, because the exact bitrate depends on what the encoder produced.
  EXPECT_TRUE(m.Bitrate.ends_with(" kbps")) << m.Bitrate;
  EXPECT_EQ(m.VideoCodec, "mpeg4");
  EXPECT_EQ(m.Dimensions, "160x120");
  EXPECT_EQ(m.AudioCodec, "mp2");
  EXPECT_EQ(m.SampleRate, "48000 Hz");
  EXPECT_EQ(m.Channels, "mono");
  // The bitrate is taken from the metadata, so this checks the order and layout of the table and
  // that both views of the result agree on the number.
  EXPECT_EQ(r.Plain.items(), (Lines{"Duration:   0:01", "Bitrate:    " + m.Bitrate,
                                    "Video:      mpeg4", "Resolution: 160x120", "Audio:      mp2",
                                    "Rate:       48000 Hz", "Channels:   mono"}));
}

// ffprobe would read "concat:x.wav" as a protocol and "-x.wav" as an option; both are files here.
TEST_F(MediaTest, RealProbeReadsFilesNamedLikeProtocolsOrOptions) {
  // Both names must be passed as relative paths to be a test at all: with the directory in front,
  // neither would begin with "concat:" or "-".
  for (const std::string name : {"concat:x.wav", "-x.wav"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(MakeWAV(dir.Path(name), 1, 8000, 1));
    // Lives for one pass of the loop. The file is created before it through its full path, and the
    // preview then finds it by its bare name.
    CurrentDir cd(dir.path());
    Result r = preview(name, "ffprobe");
    ASSERT_EQ(r.Kind, Kind::Audio) << r.Err.message();
    EXPECT_EQ(r.Meta.Duration, "0:01");
    EXPECT_EQ(r.Meta.SampleRate, "8000 Hz");
    EXPECT_EQ(r.Meta.Channels, "mono");
  }
}

TEST_F(MediaTest, ProbeGetsItsCommandLine) {
  // The tool prints an empty object, which is a valid report with nothing in it, so the previews
  // succeed while their arguments are recorded.
  const std::string probe = RecordingTool(dir.path(), "probe", "{}");
  const std::string abs = song("a.mp3");
  song("-b.mp3");
  {
    CurrentDir cd(dir.path());
    EXPECT_EQ(preview(abs, probe).Kind, Kind::Audio);
    EXPECT_EQ(preview("-b.mp3", probe).Kind, Kind::Audio);
  }
  // The options are the same for both runs; only the last argument, the file, differs.
  const Lines common = {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams"};
  Lines first = common, second = common;
  // The "file:" prefix makes ffprobe take the rest as a plain file name. It also means the
  // argument never starts with "-", so "-b.mp3" arrives as "file:-b.mp3" and needs no other
  // escaping.
  first.push_back("file:" + abs);
  second.push_back("file:-b.mp3");
  // Compares the whole list, so an additional run, a missing one or a swapped order fails as well
  // as a wrong argument.
  EXPECT_EQ(RecordedRuns(dir.path(), "probe"), (std::vector<Lines>{first, second}));
}

TEST_F(MediaTest, NotesWhereNoToolMayRun) {
  const std::string probe = RecordingTool(dir.path(), "probe", "{}");
  const std::string install = "Media file. Install ffmpeg (ffprobe) for metadata.";
  const std::string remote = "Media file on a remote file system: metadata is not available.";
  struct Case {
    std::string name;
    std::string file;
    Kind kind;
    bool remoteVolume;
    bool noTools;
    std::string ffprobe;
    std::string line;
  };
  // The missing tool is covered in two forms: a request without any Tools, and Tools whose FFProbe
  // is empty. In the remote rows a working probe is named, so the note there can only be due to
  // the volume.
  const Case cases[] = {
      {"no tools", "song.mp3", Kind::Audio, false, true, probe, install},
      {"no probe named", "clip.mp4", Kind::Video, false, false, "", install},
      {"remote", "song.mp3", Kind::Audio, true, false, probe, remote},
      {"remote video", "clip.mkv", Kind::Video, true, false, probe, remote},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Request req;
    // The remote volume is built over the fixture's local one, and the file is written to disk in
    // either case.
    req.Loc = {tc.remoteVolume ? std::make_shared<RemoteVolume>(fs) : fs, song(tc.file)};
    if (!tc.noTools) {
      req.Tools = std::make_shared<const Tools>(Tools{
          .PdfToText = "", .PdfInfo = "", .FFProbe = tc.ffprobe, .Timeout = {}, .Reports = ""});
    }
    Result r = Build(Context::Background(), req);
    EXPECT_EQ(r.Kind, tc.kind);
    // A note is an ordinary result: the kind still follows the file name, and no error is set.
    EXPECT_FALSE(r.Err);
    EXPECT_EQ(r.Plain.items(), Lines{tc.line});
    EXPECT_EQ(r.Lines.items(), Lines{tc.line});
    EXPECT_EQ(r.Meta.Duration, "");
  }
  // Checked once after the loop, as the rows share one probe and one record of runs.
  EXPECT_TRUE(RecordedRuns(dir.path(), "probe").empty()) << "no process started";
}

// The table from reports: which members count, how they are formatted, and in which order.
TEST_F(MediaTest, TableFromReports) {
  struct Case {
    std::string report;
    Lines lines;
  };
  // Fractions are dropped, not rounded: 59.9 gives 0:59, and a bit rate of 999 gives 999 / 1000 =
  // 0 kbps. 3725.5 seconds is 3600 + 2 * 60 + 5, so 1:02:05. Text that is not a number of the
  // expected form, such as "N/A" or a bit rate of "12.5", leaves its line out without failing the
  // preview. The order of lines is the table's own: one report below names its streams before its
  // format, and Duration still comes first.
  const Case cases[] = {
      {R"({"format": {"duration": "59.9"}})", {"Duration:   0:59"}},
      {R"({"format": {"duration": "3600"}})", {"Duration:   1:00:00"}},
      {R"({"format": {"duration": "3725.5", "bit_rate": "1500000"}})",
       {"Duration:   1:02:05", "Bitrate:    1500 kbps"}},
      {R"({"format": {"bit_rate": "999"}})", {"Bitrate:    0 kbps"}},
      {R"({"format": {"duration": "N/A", "bit_rate": "12.5"}})", {}},
      {R"({"format": {"duration": "", "bit_rate": ""}})", {}},
      {R"({"format": {"duration": null, "bit_rate": null}, "streams": null})", {}},
      {R"({})", {}},
      {R"(null)", {}},
      // Two audio streams: everything from the first.
      {R"({"streams": [
          {"codec_type": "audio", "codec_name": "aac", "sample_rate": "44100", "channels": 6},
          {"codec_type": "audio", "codec_name": "mp3", "sample_rate": "22050", "channels": 1}]})",
       {"Audio:      aac", "Rate:       44100 Hz", "Channels:   5.1"}},
      // A video stream of width 0 names its codec but no resolution; other types are ignored.
      {R"({"streams": [{"codec_type": "data", "codec_name": "bin_data"},
          {"codec_type": "video", "codec_name": "h264", "width": 0, "height": 720},
          {"codec_type": "video", "codec_name": "png", "width": 16, "height": 16},
          {"codec_type": "subtitle", "codec_name": "ass"}]})",
       {"Video:      h264"}},
      // A stream without a codec name lets the next one of its type count as well.
      {R"({"streams": [{"codec_type": "video", "width": 640, "height": 480},
          {"codec_type": "video", "codec_name": "vp9", "width": 320, "height": 240},
          {"codec_type": "audio", "channels": 3}, {"codec_type": "audio", "codec_name": "opus"}]})",
       {"Video:      vp9", "Resolution: 320x240", "Audio:      opus"}},
      // Channels 0 shows no line; a stream without a rate shows none either.
      {R"({"streams": [{"codec_type": "audio", "codec_name": "flac", "channels": 0}]})",
       {"Audio:      flac"}},
      {R"({"streams": [{"codec_type": "audio", "codec_name": "pcm", "channels": 3}],
          "format": {"duration": "1.0"}, "extra": [1, {"x": true}]})",
       {"Duration:   0:01", "Audio:      pcm", "Channels:   3 ch"}},
      // What a tool prints is shown, never obeyed.
      {R"({"streams": [{"codec_type": "audio", "codec_name": "a\u001b[2Jb"}]})",
       {"Audio:      a\u241b[2Jb"}},
  };
  int n = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.report);
    // A new tool name for each case keeps every report in a script of its own, while the media
    // file stays the same.
    const std::string probe = RecordingTool(dir.path(), "probe" + std::to_string(n++), tc.report);
    Result r = preview(song(), probe);
    ASSERT_EQ(r.Kind, Kind::Audio) << r.Err.message();
    EXPECT_EQ(r.Plain.items(), tc.lines);
  }
}

TEST_F(MediaTest, UndecodableReportsFailThePreview) {
  struct Case {
    std::string report;
    std::string message;  // the whole text; empty: only the prefix is fixed
  };
  // Positions in the messages count from 0, so the second stream is streams[1].
  // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer, and is refused rather
  // than wrapped to -1. A wrong type is an error even in a member that could have been absent:
  // null or a missing value is accepted, a string for a number is not.
  const Case cases[] = {
      {R"({"streams": [{"codec_type": "audio", "channels": "2"}]})",
       "ffprobe output: streams[0].channels: expected an integer, not string"},
      {R"({"streams": [{"codec_type": "audio", "channels": 2.5}]})",
       "ffprobe output: streams[0].channels: expected an integer, not the number 2.5"},
      {R"({"streams": [{}, {"width": 18446744073709551615}]})",
       "ffprobe output: streams[1].width: expected an integer, not the number "
       "18446744073709551615"},
      {R"({"format": {"duration": 12.5}})",
       "ffprobe output: format.duration: expected a string, not the number 12.5"},
      {R"({"streams": {"codec_type": "audio"}})",
       "ffprobe output: streams: expected an array, not object"},
      {R"({"streams": ["audio"]})", "ffprobe output: streams[0]: expected an object, not string"},
      {R"({"format": []})", "ffprobe output: format: expected an object, not array"},
      {R"([1, 2])", "ffprobe output: report: expected an object, not array"},
      {R"({"streams": [{"codec_type": "audio",)", ""},
      {"not json at all", ""},
      {"", ""},
  };
  int n = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.report);
    const std::string probe = RecordingTool(dir.path(), "probe" + std::to_string(n++), tc.report);
    Result r = preview(song(), probe);
    EXPECT_EQ(r.Kind, Kind::Error);
    if (tc.message.empty()) {
      EXPECT_TRUE(r.Err.message().starts_with("ffprobe output: ")) << r.Err.message();
      // The prefix "ffprobe output: " is 16 characters long, so a longer message must say
      // something of its own after it.
      EXPECT_GT(r.Err.message().size(), 16u);
    } else {
      EXPECT_EQ(r.Err.message(), tc.message);
    }
    EXPECT_EQ(r.Err.causes().size(), 1u) << "the decoder's error stays reachable";
    EXPECT_TRUE(r.Plain.empty());
    // The label comes from the file, not from the report, so it is there even when decoding fails.
    EXPECT_EQ(r.Meta.Label, "mp3");
  }
}

TEST_F(MediaTest, FailingProbeFailsThePreview) {
  const std::string failing = FailingTool(dir.path(), "failing", 1);
  const std::string path = song();
  Result r = preview(path, failing);
  EXPECT_EQ(r.Kind, Kind::Error);
  // The message starts with the tool's path as it was given, which tells the user which command
  // failed.
  EXPECT_EQ(r.Err.message(), failing + ": exit status 1");
  EXPECT_EQ(r.Meta.Label, "mp3") << "the entry's record is kept for its header";

  const std::string hanging = HangingTool(dir.path(), "hanging");
  // The tool would not end by itself, so the 200 ms limit is what lets this call return.
  r = preview(path, hanging, nullptr, std::chrono::milliseconds(200));
  EXPECT_EQ(r.Kind, Kind::Error);
  // The kind of error is tested apart from its text, so that callers can recognise a timeout
  // without comparing messages.
  EXPECT_TRUE(Is(r.Err, ErrToolTimeout));
  EXPECT_EQ(r.Err.message(), hanging + ": timed out after 200ms");
  // Returning in time is not enough: the process whose id is in this file must also be gone, or
  // each timeout would leave one running.
  EXPECT_TRUE(ProcessDiesSoon(std::stoi(ReadFileOrDie(dir.Path("hanging.pid")))));
}

TEST(MediaChannels, LayoutNames) {
  // Only 1, 2, 6 and 8 have names; other counts are printed as a number with "ch", even a negative
  // one. 0 gives an empty text, which is why the table shows no Channels line for it.
  const std::pair<int64_t, std::string> cases[] = {
      {0, ""},     {1, "mono"}, {2, "stereo"}, {6, "5.1"},    {8, "7.1"},
      {3, "3 ch"}, {4, "4 ch"}, {7, "7 ch"},   {-1, "-1 ch"}, {24, "24 ch"},
  };
  for (const auto& [n, name] : cases) EXPECT_EQ(detail::channels(n), name) << n;
}

}  // namespace
}  // namespace orva::preview
