// Media previews read through ffmpeg's libraries, on files made with the real ffmpeg: the table
// is the one the real ffprobe's report makes, the frame and the cover are drawn fitted into the
// box, hostile files end with a clear error and keep what they can, and where the libraries are
// declared absent the tools run as before.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orva/base/context.h"
#include "orva/picture/registry.h"
#include "orva/preview/preview.h"
#include "orva/preview/tools.h"
#include "orva/vfs/localfs/localfs.h"
#include "picture/media_reader.h"
#include "preview/media.h"
#include "support/fake_tools.h"
#include "support/make_media.h"
#include "support/run_command.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void ffmpeg(std::vector<std::string> args, const std::string& out) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("file:" + out);
  const auto run = testing::RunCommand(argv);
  ASSERT_EQ(run.exit, 0) << run.err;
}

struct Fixture {
  testing::TempDir dir;
  std::shared_ptr<Tools> tools = std::make_shared<Tools>();
  std::shared_ptr<PictureTools> pictures = std::make_shared<PictureTools>();

  Fixture() {
    // Stand-ins that count their runs: through the libraries, none of them runs.
    tools->FFProbe = testing::RecordingTool(dir.Path(""), "ffprobe", "not a report");
    pictures->FFmpeg = testing::RecordingTool(dir.Path(""), "ffmpeg", "");
    pictures->FFmpegThumbnailer = testing::RecordingTool(dir.Path(""), "thumbnailer", "");
    pictures->Thumbnails = dir.Path("thumbnails");
    tools->Reports = dir.Path("reports");
    tools->Timeout = 20s;
    tools->MediaLibrary = DefaultMediaLibrary();
  }
  Result build(const std::string& path, int boxW = 0, int boxH = 0,
               const Context& ctx = Context::Background()) {
    Request req;
    req.Loc = {localfs::New(), path};
    req.PictureWidth = boxW;
    req.PictureHeight = boxH;
    req.Tools = tools;
    req.Pictures = pictures;
    return Build(ctx, req);
  }
  size_t toolRuns() {
    return testing::RecordedRuns(dir.Path(""), "ffprobe").size() +
           testing::RecordedRuns(dir.Path(""), "ffmpeg").size() +
           testing::RecordedRuns(dir.Path(""), "thumbnailer").size();
  }
};

// The picture a result draws, decoded from the thumbnail it names.
picture::Picture drawn(const Result& r) {
  EXPECT_TRUE(r.Image) << (r.Err ? r.Err.message() : "no error");
  if (!r.Image) return {};
  const std::string png = testing::ReadFileOrDie(r.Image->Local);
  const auto bytes = std::as_bytes(std::span(png.data(), png.size()));
  const picture::Decoder* d = picture::Find(bytes);
  EXPECT_NE(d, nullptr);
  if (d == nullptr) return {};
  auto pic = d->Decode(bytes, {});
  EXPECT_TRUE(pic.ok());
  return pic.ok() ? std::move(*pic) : picture::Picture{};
}

struct RGB {
  int r, g, b;
};
RGB centre(const picture::Picture& p) {
  const size_t at = (static_cast<size_t>(p.Height / 2) * p.Width + p.Width / 2) * 4;
  return {p.Pixels[at], p.Pixels[at + 1], p.Pixels[at + 2]};
}

TEST(MediaLibrary, TheTableIsTheProbesForEveryKindOfFile) {
  Fixture f;
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"tone.wav",
       {"-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=44100", "-ac", "2"}},
      {"clip.mkv",
       {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=10:duration=1", "-f", "lavfi", "-i",
        "sine=duration=1:sample_rate=48000", "-c:v", "mpeg4", "-c:a", "mp2"}},
      {"clip.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2", "-f", "lavfi", "-i",
        "sine=duration=2:sample_rate=22050", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
        "aac", "-ac", "6"}},
      {"voice.ogg",
       {"-f", "lavfi", "-i", "sine=duration=3:sample_rate=16000", "-c:a", "libvorbis"}},
      {"long.flac", {"-f", "lavfi", "-i", "sine=duration=3700:sample_rate=8000", "-c:a", "flac"}},
      {"subtitled.mkv",
       {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=5:duration=1", "-f", "lavfi", "-i",
        "sine=duration=1", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "8"}},
  };
  for (const Case& c : cases) {
    const std::string path = f.dir.Path(c.name);
    ffmpeg(c.args, path);
    // The real probe's table, through the tool path.
    auto probed = std::make_shared<Tools>(*f.tools);
    probed->FFProbe = "ffprobe";
    probed->MediaLibrary = "";
    Request req;
    req.Loc = {localfs::New(), path};
    req.Tools = probed;
    const Result want = Build(Context::Background(), req);
    ASSERT_NE(want.Kind, Kind::Error) << c.name << ": " << want.Err.message();
    ASSERT_FALSE(want.Lines.empty()) << c.name;

    req.Tools = f.tools;
    const Result got = Build(Context::Background(), req);
    EXPECT_EQ(got.Kind, want.Kind) << c.name;
    EXPECT_EQ(got.Lines.items(), want.Lines.items())
        << c.name << ": " << (got.Err ? got.Err.message() : "");
    EXPECT_EQ(got.Meta.Duration, want.Meta.Duration) << c.name;
    EXPECT_EQ(got.Meta.Channels, want.Meta.Channels) << c.name;
    EXPECT_FALSE(got.Err) << c.name << ": " << got.Err.message();
  }
  EXPECT_EQ(f.toolRuns(), 0u);
}

TEST(MediaLibrary, TheFrameIsTheKeyFrameAtATenthFittedIntoTheBoxAndNeverEnlarged) {
  Fixture f;
  // Black for its first half second, red after; every frame a key frame: a frame at a tenth of
  // the length is red, the first one black.
  const std::string path = f.dir.Path("opening.mkv");
  ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=10:d=0.5", "-f", "lavfi", "-i",
          "color=c=red:s=320x240:r=10:d=9.5", "-filter_complex", "[0][1]concat=n=2:v=1", "-c:v",
          "mpeg4", "-g", "1", "-q:v", "2"},
         path);
  Result r = f.build(path, 100, 100);
  ASSERT_EQ(r.Kind, Kind::Video) << r.Err.message();
  EXPECT_FALSE(r.Err) << r.Err.message();
  picture::Picture p = drawn(r);
  EXPECT_EQ(p.Width, 100);
  EXPECT_EQ(p.Height, 75);
  const RGB c = centre(p);
  EXPECT_GT(c.r, 200);
  EXPECT_LT(c.g, 60);
  EXPECT_LT(c.b, 60);

  // The same file in a box larger than itself: its own size, from a new read (the thumbnail
  // for that size is another).
  const std::string big = f.dir.Path("big.mkv");
  fs::copy_file(path, big);
  r = f.build(big, 800, 600);
  p = drawn(r);
  EXPECT_EQ(p.Width, 320);
  EXPECT_EQ(p.Height, 240);

  // Again from the kept facts and the thumbnail cache: the same table and picture.
  const Result first = f.build(path, 100, 100);
  const Result again = f.build(path, 100, 100);
  EXPECT_EQ(again.Lines.items(), first.Lines.items());
  ASSERT_TRUE(again.Image);
  ASSERT_TRUE(first.Image);
  EXPECT_EQ(again.Image->Local, first.Image->Local);
  EXPECT_EQ(f.toolRuns(), 0u);
  // That second preview reads nothing through the libraries: with them declared absent it is
  // still made, from the kept facts and the thumbnail, and no tool runs.
  f.tools->MediaLibrary = "libavformat-not-installed.so.59";
  const Result kept = f.build(path, 100, 100);
  EXPECT_EQ(kept.Lines.items(), first.Lines.items());
  ASSERT_TRUE(kept.Image);
  EXPECT_EQ(kept.Image->Local, first.Image->Local);
  EXPECT_EQ(f.toolRuns(), 0u);
}

// The facts are kept among the tools' reports and within their bound: keeping them removes the
// reports used longest ago, as a tool's report does.
TEST(MediaLibrary, KeptFactsKeepTheReportsWithinTheirBound) {
  Fixture f;
  const std::string path = f.dir.Path("tone.wav");
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1"}, path);
  // Earlier reports, each 4 KiB, used long ago.
  fs::create_directories(f.tools->Reports);
  std::vector<std::string> old;
  for (int i = 0; i < 4; ++i) {
    old.push_back(f.tools->Reports + "/" + std::string(31, 'a') + static_cast<char>('0' + i));
    testing::WriteFileOrDie(old.back(), std::string(4096, 'r'));
    const timespec t[2] = {{1'600'000'000 + i, 0}, {1'600'000'000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.back().c_str(), t, 0), 0);
  }
  f.tools->ReportsMaxBytes = 4 * 4096 + 100;  // the facts, some hundred bytes, go past it
  const Result r = f.build(path);
  ASSERT_EQ(r.Kind, Kind::Audio) << r.Err.message();
  // Past the bound with the facts: the oldest go until three quarters of it are left.
  EXPECT_FALSE(fs::exists(old[0]));
  EXPECT_FALSE(fs::exists(old[1]));
  EXPECT_TRUE(fs::exists(old[3]));
  // The facts themselves stay and serve the next preview with the libraries declared absent.
  f.tools->MediaLibrary = "libavformat-not-installed.so.59";
  EXPECT_EQ(f.build(path).Lines.items(), r.Lines.items());
  EXPECT_EQ(f.toolRuns(), 0u);
}

TEST(MediaLibrary, AnAudioFilesCoverIsDecodedByOrvaAndFitted) {
  Fixture f;
  const std::string cover = f.dir.Path("cover.png");
  ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=200x100", "-frames:v", "1"}, cover);
  const std::string song = f.dir.Path("song.mp3");
  ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-i", cover, "-map", "0:a", "-map", "1:v", "-c:v",
          "copy", "-disposition:v", "attached_pic", "-id3v2_version", "3"},
         song);
  const Result r = f.build(song, 50, 50);
  ASSERT_EQ(r.Kind, Kind::Audio) << r.Err.message();
  EXPECT_FALSE(r.Err) << r.Err.message();
  const picture::Picture p = drawn(r);
  EXPECT_EQ(p.Width, 50);
  EXPECT_EQ(p.Height, 25);
  const RGB c = centre(p);
  EXPECT_LT(c.r, 30);
  EXPECT_LT(c.g, 30);
  EXPECT_GT(c.b, 220);
  // An audio file without a cover: the table, no picture and nothing to say about it.
  const std::string tone = f.dir.Path("tone.wav");
  ASSERT_FALSE(testing::MakeWAV(tone, 1, 8000, 1));
  const Result plain = f.build(tone, 50, 50);
  EXPECT_EQ(plain.Kind, Kind::Audio);
  EXPECT_FALSE(plain.Image);
  EXPECT_FALSE(plain.Err) << plain.Err.message();
  EXPECT_EQ(f.toolRuns(), 0u);
}

// An AVI whose headers claim 65535 x 65535 pixels (a small raw video with its sizes rewritten,
// and a codec no decoder knows, so that the claim is what every reader sees).
std::string claimingAVI(testing::TempDir& dir) {
  const std::string small = dir.Path("small.avi");
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-c:v", "rawvideo",
          "-pix_fmt", "bgr24"},
         small);
  std::string b = testing::ReadFileOrDie(small);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const size_t strf = b.find("strf"), strh = b.find("strh"), avih = b.find("avih");
  EXPECT_NE(strf, std::string::npos);
  EXPECT_NE(strh, std::string::npos);
  EXPECT_NE(avih, std::string::npos);
  if (strf == std::string::npos || strh == std::string::npos || avih == std::string::npos)
    return {};
  put32(strf + 12, 65535);  // the bitmap header's width and height
  put32(strf + 16, 65535);
  b.replace(strf + 24, 4, "ZZZZ");  // its compression
  b.replace(strh + 12, 4, "ZZZZ");  // the stream's handler
  put32(avih + 40, 65535);          // the file header's width and height
  put32(avih + 44, 65535);
  const std::string out = dir.Path("claims.avi");
  testing::WriteFileOrDie(out, b);
  return out;
}

TEST(MediaLibrary, AStreamClaimingTooManyPixelsIsRefusedAndTheTableStays) {
  Fixture f;
  const std::string path = claimingAVI(f.dir);
  ASSERT_FALSE(path.empty());
  const Result r = f.build(path);
  ASSERT_EQ(r.Kind, Kind::Video) << r.Err.message();
  EXPECT_NE(std::find(r.Lines.begin(), r.Lines.end(), "Resolution: 65535x65535"), r.Lines.end());
  EXPECT_FALSE(r.Image);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err.message(), "no picture: a 65535x65535 video frame is beyond the pixel limit");
  // Refused before any decoder is set up: the reader itself says so.
  auto read = picture::detail::readMedia(
      DefaultMediaLibrary(), path,
      {.Picture = true, .BoxWidth = 64, .BoxHeight = 64, .Time = 20s, .Ctx = nullptr});
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(Is(read->ImageErr, picture::ErrTooManyPixels)) << read->ImageErr.message();
  EXPECT_FALSE(read->Image);
}

TEST(MediaLibrary, DamagedFilesEndWithAClearErrorAndKeepWhatTheyCan) {
  Fixture f;
  const std::string whole = f.dir.Path("whole.mkv");
  ASSERT_FALSE(testing::MakeVideo(whole, 320, 240));
  const std::string bytes = testing::ReadFileOrDie(whole);
  std::string garbage(bytes.size(), '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
  struct Case {
    const char* name;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"half.mkv", bytes.substr(0, bytes.size() / 2)},
      {"headonly.mkv", bytes.substr(0, 600)},
      {"head.mkv", bytes.substr(0, 4096)},
      {"garbage-after-header.mkv", bytes.substr(0, 4096) + garbage},
      {"garbage.mp4", garbage},
  };
  for (const Case& c : cases) {
    const std::string path = f.dir.Path(c.name);
    testing::WriteFileOrDie(path, c.content);
    // The table comes where the real probe reads one, and is its table.
    const auto probe = testing::RunCommand({"ffprobe", "-v", "quiet", "-print_format", "json",
                                            "-show_format", "-show_streams", "file:" + path});
    const bool table = probe.exit == 0;
    const auto start = std::chrono::steady_clock::now();
    const Result r = f.build(path, 200, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << c.name;
    if (!table) {
      EXPECT_EQ(r.Kind, Kind::Error) << c.name;
      ASSERT_TRUE(r.Err) << c.name;
      EXPECT_NE(r.Err.message().find("media file: cannot read the file"), std::string::npos)
          << c.name << ": " << r.Err.message();
      continue;
    }
    ASSERT_EQ(r.Kind, Kind::Video) << c.name << ": " << (r.Err ? r.Err.message() : "");
    EXPECT_FALSE(r.Lines.empty()) << c.name;
    EXPECT_EQ(r.Lines.items(),
              detail::mediaFromReport(probe.out, Result{}, Kind::Video).Lines.items())
        << c.name;
    // Either a frame within the box, or why there is none.
    if (r.Image) {
      EXPECT_LE(r.Image->Width, 200) << c.name;
    } else {
      ASSERT_TRUE(r.Err) << c.name;
      EXPECT_TRUE(r.Err.message().starts_with("no picture: media file: ")) << r.Err.message();
    }
  }
  EXPECT_EQ(f.toolRuns(), 0u);
}

TEST(MediaLibrary, ACallerThatStopsWaitingEndsTheRead) {
  Fixture f;
  const std::string path = f.dir.Path("clip.mkv");
  ASSERT_FALSE(testing::MakeVideo(path, 320, 240));
  CancelScope scope(Context::Background());
  scope.Cancel();
  const Result r = f.build(path, 100, 100, scope.context());
  EXPECT_FALSE(r.Image);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(Is(r.Err, ErrCancelled)) << r.Err.message();
  // Nothing was kept for the cancelled read: the next preview reads the file.
  const Result next = f.build(path, 100, 100);
  EXPECT_TRUE(next.Image) << next.Err.message();
}

TEST(MediaLibrary, WhereTheLibrariesAreAbsentTheToolsRunAsBefore) {
  Fixture f;
  const std::string path = f.dir.Path("clip.mkv");
  ASSERT_FALSE(testing::MakeVideo(path, 64, 48));
  f.tools->MediaLibrary = "libavformat-not-installed.so.59";
  f.tools->FFProbe = testing::RecordingTool(
      f.dir.Path(""), "probe",
      R"({"format":{"duration":"42.0"},"streams":[{"codec_type":"audio","codec_name":"opus"}]})");
  EXPECT_TRUE(LoadMediaLibrary(*f.tools));
  const Result r = f.build(path);
  ASSERT_EQ(r.Kind, Kind::Video) << r.Err.message();
  EXPECT_EQ(r.Lines.items(), (std::vector<std::string>{"Duration:   0:42", "Audio:      opus"}));
  ASSERT_EQ(testing::RecordedRuns(f.dir.Path(""), "probe").size(), 1u);
  EXPECT_EQ(testing::RecordedRuns(f.dir.Path(""), "probe")[0].back(), "file:" + path);
  // No library named at all: the same (the report not kept, so that the probe runs again).
  f.tools->Reports = "";
  f.tools->MediaLibrary = "";
  (void)f.build(path);
  EXPECT_EQ(testing::RecordedRuns(f.dir.Path(""), "probe").size(), 2u);
  // The probe turned off turns the table off, whatever the libraries.
  f.tools->MediaLibrary = DefaultMediaLibrary();
  f.tools->FFProbe = "";
  const Result off = f.build(path);
  EXPECT_EQ(off.Lines.items(),
            (std::vector<std::string>{"Media file. Install ffmpeg (ffprobe) for metadata."}));
}

TEST(MediaLibrary, WithoutTheFrameToolTheTableStandsAlone) {
  Fixture f;
  const std::string path = f.dir.Path("clip.mkv");
  ASSERT_FALSE(testing::MakeVideo(path, 64, 48));
  f.pictures->FFmpeg = "";
  const Result r = f.build(path);
  ASSERT_EQ(r.Kind, Kind::Video) << r.Err.message();
  EXPECT_FALSE(r.Lines.empty());
  EXPECT_FALSE(r.Image);
  EXPECT_FALSE(r.Err) << r.Err.message();
  EXPECT_FALSE(fs::exists(f.pictures->Thumbnails));
}

}  // namespace
}  // namespace orva::preview
