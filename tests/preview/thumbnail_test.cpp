// The pictures above a video's table, an audio file's and a PDF's text, made by the real ffmpeg
// and pdftoppm (or by stand-ins where a fault must be forced) and kept in the desktop's
// thumbnail cache. A small reader checks what is written against the Thumbnail Managing
// Standard: the name is the MD5 of the file's URI (computed by md5sum, not by orva), the PNG
// carries Thumb::URI and Thumb::MTime, directories are 0700 and files 0600.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orva/base/context.h"
#include "orva/picture/registry.h"
#include "orva/preview/preview.h"
#include "orva/preview/tools.h"
#include "orva/vfs/localfs/localfs.h"
#include "picture/make_picture.h"
#include "preview/thumbnail.h"
#include "support/fake_tools.h"
#include "support/make_media.h"
#include "support/make_pdf.h"
#include "support/run_command.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

namespace fs = std::filesystem;

// The standard's reader: a thumbnail's text chunks, or nothing for a file that is not a PNG.
std::optional<std::map<std::string, std::string>> thumbnailText(const std::string& path) {
  const std::string s = testing::ReadFileOrDie(path);
  if (s.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  std::map<std::string, std::string> text;
  for (size_t p = 8; p + 12 <= s.size();) {
    const uint32_t len = (uint32_t(uint8_t(s[p])) << 24) | (uint32_t(uint8_t(s[p + 1])) << 16) |
                         (uint32_t(uint8_t(s[p + 2])) << 8) | uint8_t(s[p + 3]);
    const std::string type = s.substr(p + 4, 4);
    if (type == "tEXt") {
      const std::string data = s.substr(p + 8, len);
      const size_t zero = data.find('\0');
      if (zero != std::string::npos) text[data.substr(0, zero)] = data.substr(zero + 1);
    }
    if (type == "IEND") return text;
    p += 12 + len;
  }
  return std::nullopt;  // no end: a half-written file
}

std::string md5sum(const std::string& text, testing::TempDir& dir) {
  testing::WriteFileOrDie(dir.Path("uri.txt"), text);
  const auto run = testing::RunCommand({"md5sum", dir.Path("uri.txt")});
  EXPECT_EQ(run.exit, 0);
  return run.out.substr(0, 32);
}

int64_t mtimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim.tv_sec;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

struct Fixture {
  testing::TempDir dir;
  std::string cache = dir.Path("home/.cache/thumbnails");
  std::shared_ptr<Tools> tools = std::make_shared<Tools>();
  std::shared_ptr<PictureTools> pictures = std::make_shared<PictureTools>();

  Fixture() {
    tools->FFProbe = "ffprobe";
    tools->PdfToText = "pdftotext";
    tools->PdfInfo = "pdfinfo";
    // Stand-ins that count their runs and hand on to the real tools.
    pictures->FFmpeg =
        testing::WriteTool(dir.Path(""), "ffmpeg-counting",
                           "echo run >> " + dir.Path("ffmpeg.runs") + "\nexec ffmpeg \"$@\"");
    pictures->PdfToPpm =
        testing::WriteTool(dir.Path(""), "pdftoppm-counting",
                           "echo run >> " + dir.Path("pdftoppm.runs") + "\nexec pdftoppm \"$@\"");
    pictures->Thumbnails = cache;
    tools->Timeout = std::chrono::seconds(20);
  }
  Result build(const std::string& path, int boxW = 0, int boxH = 0) {
    Request req;
    req.Loc = {localfs::New(), path};
    req.PictureWidth = boxW;
    req.PictureHeight = boxH;
    req.Tools = tools;
    req.Pictures = pictures;
    return Build(Context::Background(), req);
  }
  int runs(const std::string& tool) {
    if (!fs::exists(dir.Path(tool + ".runs"))) return 0;
    const std::string s = testing::ReadFileOrDie(dir.Path(tool + ".runs"));
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
  // Checks the thumbnail of `file` against the standard; answers its path.
  std::string expectStandardThumbnail(const std::string& file, const Result& r) {
    const std::string uri = "file://" + file;  // the fixtures' paths need no escaping
    const std::string want = cache + "/xx-large/" + md5sum(uri, dir) + ".png";
    EXPECT_TRUE(r.Image) << (r.Err ? r.Err.message() : "no error");
    if (!r.Image) return {};
    EXPECT_EQ(r.Image->Local, want);
    auto text = thumbnailText(want);
    EXPECT_TRUE(text.has_value());
    if (!text) return want;
    EXPECT_EQ((*text)["Thumb::URI"], uri);
    EXPECT_EQ((*text)["Thumb::MTime"], std::to_string(mtimeOf(file)));
    EXPECT_EQ((*text)["Thumb::Size"], std::to_string(fs::file_size(file)));
    EXPECT_EQ(modeOf(want), 0600u);
    EXPECT_EQ(modeOf(cache), 0700u);
    EXPECT_EQ(modeOf(cache + "/xx-large"), 0700u);
    const std::string png = testing::ReadFileOrDie(want);
    auto h = picture::DecodeHeader(std::as_bytes(std::span(png.data(), png.size())));
    EXPECT_TRUE(h.ok());
    if (h.ok()) {
      EXPECT_LE(std::max(h->Width, h->Height), 1024);
      EXPECT_EQ(r.Image->Width, h->Width);
    }
    // Nothing half-written is left beside it.
    for (const auto& e : fs::directory_iterator(cache + "/xx-large")) {
      EXPECT_EQ(e.path().extension(), ".png") << e.path();
      EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    }
    return want;
  }
};

TEST(Thumbnails, VideoFrameAudioCoverAndPdfPageFollowTheStandardAndAreMadeOnce) {
  Fixture f;
  // A name beginning with '-' must reach each tool as a file, never as an option.
  const std::string video = f.dir.Path("-clip.mkv");
  ASSERT_TRUE(testing::MakeVideo(video, 160, 120).ok());
  const std::string pdf = f.dir.Path("-doc.pdf");
  testing::WriteFileOrDie(pdf, testing::MakePDF({"first page", "second page"}));
  const std::string cover = f.dir.Path("cover.png");
  testing::WriteFileOrDie(cover, testing::MakePNG(40, 30));
  const std::string song = f.dir.Path("song.mp3");
  {
    const auto run =
        testing::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                             "sine=duration=1", "-i", cover, "-map", "0", "-map", "1", "-c:v",
                             "copy", "-disposition:v", "attached_pic", "file:" + song});
    ASSERT_EQ(run.exit, 0) << run.err;
  }
  struct Case {
    std::string file;
    Kind kind;
    std::string tool;
    std::string firstLine;  // the table or the text stays
  };
  const std::vector<Case> cases = {
      {video, Kind::Video, "ffmpeg", "Duration:   0:01"},
      {song, Kind::Audio, "ffmpeg", "Duration:   0:01"},
      {pdf, Kind::PDF, "pdftoppm", "first page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const int before = f.runs(c.tool);
    const Result r = f.build(c.file);
    ASSERT_EQ(r.Kind, c.kind) << String(r.Kind) << " " << (r.Err ? r.Err.message() : "");
    ASSERT_FALSE(r.Lines.empty());
    EXPECT_EQ(r.Lines[0].substr(0, c.firstLine.size()), c.firstLine);
    EXPECT_FALSE(r.Err) << r.Err.message();
    f.expectStandardThumbnail(c.file, r);
    EXPECT_EQ(f.runs(c.tool), before + 1);
    // Again: from the cache, without a tool run.
    const Result again = f.build(c.file);
    ASSERT_TRUE(again.Image);
    EXPECT_EQ(again.Image->Local, r.Image->Local);
    EXPECT_EQ(f.runs(c.tool), before + 1);
  }
  EXPECT_EQ(testing::ReadFileOrDie(cover), testing::MakePNG(40, 30));  // the cover is only read
}

// A page is made at the size it is shown (a page stands upright: its height is the box's shorter
// side), and filed under the smallest standard size that holds that; a box the host does not
// know gets the largest. A frame is fitted into the box, never enlarged.
TEST(Thumbnails, PicturesAreMadeAtTheSizeTheyAreShownAndFiledUnderTheSizeThatHoldsIt) {
  struct Case {
    int boxW, boxH;
    const char* dir;
    int pageHeight;  // the page's longer side
  } cases[] = {{800, 640, "xx-large", 640},
               {400, 300, "x-large", 300},
               {0, 0, "xx-large", 1024},
               {2000, 1500, "xx-large", 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.boxW) + "x" + std::to_string(c.boxH));
    Fixture f;
    const std::string pdf = f.dir.Path("doc.pdf");
    testing::WriteFileOrDie(pdf, testing::MakePDF({"a page"}));
    const Result r = f.build(pdf, c.boxW, c.boxH);
    ASSERT_TRUE(r.Image) << (r.Err ? r.Err.message() : "no picture");
    EXPECT_TRUE(r.Image->Local.starts_with(f.cache + "/" + c.dir + "/")) << r.Image->Local;
    EXPECT_EQ(r.Image->Height, c.pageHeight);
    EXPECT_LT(r.Image->Width, r.Image->Height);
    // Found again at the same size without a new run.
    const Result again = f.build(pdf, c.boxW, c.boxH);
    ASSERT_TRUE(again.Image);
    EXPECT_EQ(again.Image->Local, r.Image->Local);
    EXPECT_EQ(f.runs("pdftoppm"), 1);
  }
  Fixture f;
  const std::string video = f.dir.Path("clip.mkv");
  ASSERT_TRUE(testing::MakeVideo(video, 320, 240).ok());
  const Result frame = f.build(video, 200, 100);
  ASSERT_TRUE(frame.Image) << (frame.Err ? frame.Err.message() : "no picture");
  EXPECT_EQ(frame.Image->Width, 133);
  EXPECT_EQ(frame.Image->Height, 100);
  EXPECT_TRUE(frame.Image->Local.starts_with(f.cache + "/large/")) << frame.Image->Local;
}

// Where ffmpegthumbnailer is named, the frame or cover is made while ffprobe runs; its own
// Thumb:: text gives way to orva's, and ffmpeg runs only where that picture cannot serve: a
// small video's frame it enlarged, or none at all. A sound without a picture waits for nothing.
// A video whose only key frame is its first, seeked to a tenth of its length, still gives its
// frame (the seek lands on that key frame, and the frames after it are not thrown away).
TEST(Thumbnails, AVideoWithOneKeyFrameGivesItsFrame) {
  Fixture f;
  const std::string video = f.dir.Path("one-key.mkv");
  const auto made = testing::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                         "testsrc2=size=64x48:rate=25:duration=3", "-c:v", "mpeg4",
                                         "-g", "1000", "file:" + video});
  ASSERT_EQ(made.exit, 0) << made.err;
  const Result r = f.build(video);
  EXPECT_FALSE(r.Err) << r.Err.message();
  ASSERT_TRUE(r.Image);
  EXPECT_EQ(r.Image->Width, 64);
}

TEST(Thumbnails, AThumbnailerMakesTheFrameBesideTheProbe) {
  Fixture f;
  f.pictures->FFmpegThumbnailer = testing::WriteTool(
      f.dir.Path(""), "thumbnailer-counting",
      "echo run >> " + f.dir.Path("thumbnailer.runs") + "\nexec ffmpegthumbnailer \"$@\"");
  const std::string video = f.dir.Path("clip.mkv");
  ASSERT_TRUE(testing::MakeVideo(video, 320, 240).ok());
  const std::string small = f.dir.Path("small.mkv");
  ASSERT_TRUE(testing::MakeVideo(small, 96, 64).ok());
  const std::string cover = f.dir.Path("cover.png");
  testing::WriteFileOrDie(cover, testing::MakePNG(40, 30));
  const std::string song = f.dir.Path("song.mp3");
  const std::string tone = f.dir.Path("tone.wav");
  ASSERT_TRUE(testing::MakeWAV(tone, 1, 8000, 1).ok());
  {
    const auto run =
        testing::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                             "sine=duration=1", "-i", cover, "-map", "0", "-map", "1", "-c:v",
                             "copy", "-disposition:v", "attached_pic", "file:" + song});
    ASSERT_EQ(run.exit, 0) << run.err;
  }
  struct Case {
    std::string file;
    int boxW, boxH;
    int thumbnailerRuns, ffmpegRuns;  // more than before
    int width;                        // of the picture; 0: none
  } cases[] = {
      {video, 200, 100, 1, 0, 200},  // fitted by the thumbnailer alone
      {small, 400, 300, 1, 1, 96},   // enlarged to 400 by the thumbnailer: ffmpeg's is kept
      {song, 400, 300, 1, 1, 40},    // its 40 x 30 cover enlarged too
      {tone, 400, 300, 0, 0, 0},     // started and stopped, or never started: no picture either way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const int thumbnailer = f.runs("thumbnailer"), ffmpeg = f.runs("ffmpeg");
    const Result r = f.build(c.file, c.boxW, c.boxH);
    ASSERT_TRUE(r.Kind == Kind::Video || r.Kind == Kind::Audio) << String(r.Kind);
    EXPECT_FALSE(r.Err) << r.Err.message();
    EXPECT_EQ(f.runs("ffmpeg"), ffmpeg + c.ffmpegRuns);
    if (c.width == 0) {
      EXPECT_FALSE(r.Image);
      EXPECT_LE(f.runs("thumbnailer"), thumbnailer + 1);
      continue;
    }
    EXPECT_EQ(f.runs("thumbnailer"), thumbnailer + c.thumbnailerRuns);
    ASSERT_TRUE(r.Image);
    EXPECT_EQ(r.Image->Width, c.width);
    const std::string png = testing::ReadFileOrDie(r.Image->Local);
    size_t uris = 0;
    for (size_t at = png.find("Thumb::URI"); at != std::string::npos;
         at = png.find("Thumb::URI", at + 1)) {
      ++uris;
    }
    EXPECT_EQ(uris, 1u) << "one Thumb::URI, orva's";
    auto text = thumbnailText(r.Image->Local);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ((*text)["Thumb::URI"], "file://" + c.file);
    EXPECT_EQ((*text)["Software"], "orva");
    // Again: from the cache, no tool at all.
    const int t2 = f.runs("thumbnailer"), m2 = f.runs("ffmpeg");
    const Result again = f.build(c.file, c.boxW, c.boxH);
    ASSERT_TRUE(again.Image);
    EXPECT_EQ(again.Image->Local, r.Image->Local);
    EXPECT_EQ(f.runs("thumbnailer"), t2);
    EXPECT_EQ(f.runs("ffmpeg"), m2);
  }
}

// The thumbnailer runs on one processor (the decoder then starts no threads that each decode
// frames ahead), where the preview itself may use all it was given.
TEST(Thumbnails, TheThumbnailerRunsOnOneProcessor) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  Fixture f;
  f.pictures->FFmpegThumbnailer = testing::WriteTool(
      f.dir.Path(""), "thumbnailer-nproc",
      "nproc >> " + f.dir.Path("thumbnailer.nproc") + "\nexec ffmpegthumbnailer \"$@\"");
  const std::string video = f.dir.Path("clip.mkv");
  ASSERT_TRUE(testing::MakeVideo(video, 320, 240).ok());
  const Result r = f.build(video, 200, 100);
  EXPECT_FALSE(r.Err) << r.Err.message();
  ASSERT_TRUE(r.Image);
  EXPECT_EQ(r.Image->Width, 200);
  EXPECT_EQ(testing::ReadFileOrDie(f.dir.Path("thumbnailer.nproc")), "1\n");
  // The preview that asked may still use every processor it was given.
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof(after), &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&allowed, &after));
}

TEST(Thumbnails, ADesktopsThumbnailServesWhileItMatchesAndAStaleOneIsMadeAgain) {
  Fixture f;
  const std::string pdf = f.dir.Path("report.pdf");
  testing::WriteFileOrDie(pdf, testing::MakePDF({"page"}));
  const std::string uri = "file://" + pdf;
  const std::string name = md5sum(uri, f.dir) + ".png";
  // As the desktop makes it: the standard's directories are the user's alone.
  fs::create_directories(f.cache + "/large");
  fs::permissions(f.cache, fs::perms::owner_all);
  const std::string theirs = f.cache + "/large/" + name;
  auto write = [&](int64_t mtime) {
    auto png = detail::withThumbnailText(testing::MakePNG(20, 26), uri, mtime, 0);
    ASSERT_TRUE(png.ok());
    testing::WriteFileOrDie(theirs, *png);
  };
  write(mtimeOf(pdf));
  Result r = f.build(pdf);
  ASSERT_TRUE(r.Image) << (r.Err ? r.Err.message() : "");
  EXPECT_EQ(r.Image->Local, theirs);
  EXPECT_EQ(r.Image->Width, 20);
  EXPECT_EQ(f.runs("pdftoppm"), 0);

  // The file changed since: the desktop's thumbnail is stale, orva makes its own and leaves the
  // other where it is.
  write(mtimeOf(pdf) - 100);
  r = f.build(pdf);
  EXPECT_EQ(f.runs("pdftoppm"), 1);
  f.expectStandardThumbnail(pdf, r);
  EXPECT_TRUE(fs::exists(theirs));
}

TEST(Thumbnails, HostileFilesKeepTheirTextAndSayWhyThereIsNoPicture) {
  Fixture f;
  // A video whose stream claims 65535 x 65535: no frame is asked for.
  const std::string bomb = f.dir.Path("bomb.mp4");
  testing::WriteFileOrDie(bomb, "not really a video");
  auto probe = std::make_shared<Tools>(*f.tools);
  probe->FFProbe = testing::RecordingTool(
      f.dir.Path(""), "ffprobe-claiming",
      R"({"format":{"duration":"60.0"},"streams":[{"codec_type":"video","codec_name":"h264",)"
      R"("width":65535,"height":65535}]})");
  f.tools = probe;
  Result r = f.build(bomb);
  ASSERT_EQ(r.Kind, Kind::Video) << String(r.Kind);
  EXPECT_FALSE(r.Lines.empty());
  EXPECT_FALSE(r.Image);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err.message(), "no picture: a 65535x65535 video frame is beyond the pixel limit");
  EXPECT_EQ(f.runs("ffmpeg"), 0);
  // Sides whose product does not fit 64 bits are refused as well.
  auto huge = std::make_shared<Tools>(*f.tools);
  huge->FFProbe =
      testing::RecordingTool(f.dir.Path(""), "ffprobe-huge",
                             R"({"format":{"duration":"60.0"},"streams":[{"codec_type":"video",)"
                             R"("width":5000000000000,"height":5000000000000}]})");
  f.tools = huge;
  r = f.build(bomb);
  ASSERT_TRUE(r.Err);
  EXPECT_NE(r.Err.message().find("beyond the pixel limit"), std::string::npos) << r.Err.message();
  EXPECT_EQ(f.runs("ffmpeg"), 0);

  // A video that yields no frame: said, and remembered as the standard's failure, so that the
  // next preview runs no tool while the file is unchanged.
  const std::string empty = f.dir.Path("empty.mkv");
  testing::WriteFileOrDie(empty, "x");
  auto noFrame = std::make_shared<Tools>(*f.tools);
  noFrame->FFProbe = testing::RecordingTool(
      f.dir.Path(""), "ffprobe-small",
      R"({"format":{"duration":"5"},"streams":[{"codec_type":"video","width":64,"height":48}]})");
  f.tools = noFrame;
  f.pictures->FFmpeg = testing::WriteTool(f.dir.Path(""), "ffmpeg-nothing",
                                          "echo run >> " + f.dir.Path("nothing.runs") + "\nexit 0");
  r = f.build(empty);
  ASSERT_EQ(r.Kind, Kind::Video);
  ASSERT_TRUE(r.Err);
  EXPECT_NE(r.Err.message().find("no frame in the video"), std::string::npos) << r.Err.message();
  const std::string failed =
      f.cache + "/fail/orva-" ORVA_VERSION "/" + md5sum("file://" + empty, f.dir) + ".png";
  auto text = thumbnailText(failed);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ((*text)["Thumb::URI"], "file://" + empty);
  EXPECT_EQ(f.runs("nothing"), 1);
  r = f.build(empty);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(f.runs("nothing"), 1);

  // A PDF whose first page renders for ever: the page tool is killed at its time-out, the text
  // stays, and nothing is remembered (the next preview tries again).
  const std::string slow = f.dir.Path("slow.pdf");
  testing::WriteFileOrDie(slow, testing::MakePDF({"the text"}));
  auto hanging = std::make_shared<Tools>(*f.tools);
  hanging->Timeout = std::chrono::milliseconds(300);
  f.tools = hanging;
  f.pictures->PdfToPpm = testing::HangingTool(f.dir.Path(""), "pdftoppm-hanging");
  r = f.build(slow);
  ASSERT_EQ(r.Kind, Kind::PDF) << String(r.Kind) << " " << (r.Err ? r.Err.message() : "");
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines[0], "the text");
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(Is(r.Err, ErrToolTimeout)) << r.Err.message();
  EXPECT_FALSE(fs::exists(f.cache + "/fail/orva-" ORVA_VERSION "/" +
                          md5sum("file://" + slow, f.dir) + ".png"));
}

TEST(Thumbnails, WithoutTheToolsOrTheCacheTheTextStandsAlone) {
  Fixture f;
  const std::string pdf = f.dir.Path("plain.pdf");
  testing::WriteFileOrDie(pdf, testing::MakePDF({"words"}));
  f.pictures->PdfToPpm.clear();
  Result r = f.build(pdf);
  EXPECT_EQ(r.Kind, Kind::PDF);
  EXPECT_FALSE(r.Image);
  EXPECT_FALSE(r.Err);
  EXPECT_FALSE(fs::exists(f.cache));
}

TEST(Thumbnails, URIsEscapeEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(detail::fileURI("/home/u/My Films/été #1?.mkv"),
            "file:///home/u/My%20Films/%C3%A9t%C3%A9%20%231%3F.mkv");
  EXPECT_EQ(detail::fileURI("/a/b-c_d.e~f"), "file:///a/b-c_d.e~f");
  EXPECT_EQ(detail::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace orva::preview
