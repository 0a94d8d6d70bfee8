// The orva command's pictures of PDFs and videos: made by the real pdftoppm and ffmpeg into the
// thumbnail cache under $XDG_CACHE_HOME, named in --json, and turned off by an empty tool name.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orva/base/process.h"
#include "support/fake_helper.h"
#include "support/fake_tools.h"
#include "support/make_media.h"
#include "support/make_pdf.h"
#include "support/tree.h"

namespace orva {
namespace {

using nlohmann::json;

// One JSON line of `orva --json` with the cache at `cache` (and `env` set besides).
json previewJSON(const std::string& cache, std::vector<std::string> args,
                 const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {"env", "XDG_CACHE_HOME=" + cache};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.insert(argv.end(), {ORVA_CLI_PATH, "--json"});
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = RunProgram(Context::Background(), argv);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().message();
    return {};
  }
  EXPECT_TRUE(WIFEXITED(r->Status) && WEXITSTATUS(r->Status) == 0) << r->Output;
  return json::parse(r->Output, nullptr, false);
}

TEST(OrvaMediaPictures, JsonNamesTheThumbnailItDrewFromAndAnEmptyToolNameTurnsItOff) {
  testing::TempDir dir;
  const std::string pdf = dir.Path("doc.pdf");
  testing::WriteFileOrDie(pdf, testing::MakePDF({"hello pages"}));
  const std::string video = dir.Path("clip.mkv");
  ASSERT_TRUE(testing::MakeVideo(video, 96, 64).ok());
  const std::string cache = dir.Path("cache");
  for (const std::string& file : {pdf, video}) {
    SCOPED_TRACE(file);
    const json j = previewJSON(cache, {file});
    ASSERT_TRUE(j.is_object());
    ASSERT_TRUE(j["image"].is_object()) << j.dump();
    const std::string local = j["image"]["local"];
    EXPECT_TRUE(local.starts_with(cache + "/thumbnails/xx-large/")) << local;
    EXPECT_TRUE(std::filesystem::is_regular_file(local));
    EXPECT_EQ(j["image"]["format"], "png");
    EXPECT_FALSE(j["lines"].empty());  // the text and the table stay
  }
  const std::string other = dir.Path("other-cache");
  const json noPage = previewJSON(other, {"--pdftoppm", "", pdf});
  EXPECT_TRUE(noPage["image"].is_null()) << noPage.dump();
  EXPECT_EQ(noPage["lines"][0], "hello pages");
  const json noFrame = previewJSON(other, {"--ffmpeg=", video});
  EXPECT_TRUE(noFrame["image"].is_null()) << noFrame.dump();
  // No thumbnail made (the tools' reports, which the text and the table come from, are kept).
  EXPECT_FALSE(std::filesystem::exists(other + "/thumbnails"));
  EXPECT_TRUE(std::filesystem::is_directory(other + "/orva/reports"));
}

// ffmpeg's libraries stand in for its tools: with no tool along PATH the video still has its
// table and its frame. A program named in a tool's place runs as named.
TEST(OrvaMediaPictures, VideosAreReadThroughFfmpegsLibrariesUnlessAnotherProgramIsNamed) {
  testing::TempDir dir;
  const std::string video = dir.Path("clip.mkv");
  ASSERT_TRUE(testing::MakeVideo(video, 96, 64).ok());
  std::filesystem::create_directory(dir.Path("empty-path"));
  const json j = previewJSON(dir.Path("cache"), {video}, {"PATH=" + dir.Path("empty-path")});
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["media"]["dimensions"], "96x64") << j.dump();
  EXPECT_EQ(j["media"]["audio_codec"], "mp2") << j.dump();
  ASSERT_TRUE(j["image"].is_object()) << j.dump();
  EXPECT_EQ(j["image"]["width"], 96);
  EXPECT_TRUE(std::filesystem::is_regular_file(j["image"]["local"].get<std::string>()));

  const std::string probe =
      testing::RecordingTool(dir.Path(""), "probe", R"({"format":{"duration":"7"},"streams":[]})");
  const json named = previewJSON(dir.Path("cache2"), {"--ffprobe", probe, video});
  EXPECT_EQ(named["media"]["duration"], "0:07") << named.dump();
  EXPECT_EQ(testing::RecordedRuns(dir.Path(""), "probe").size(), 1u);
}

// A helper's picture lasts while the command waits: the text that goes with it (here a PDF's
// words) is written first, so that both are on screen together, and the picture goes only when
// the wait ends.
TEST(OrvaMediaPictures, TheHelpersPictureStaysWhileTheTextBelowItIsRead) {
  testing::TempDir dir;
  const std::string pdf = dir.Path("doc.pdf");
  testing::WriteFileOrDie(pdf, testing::MakePDF({"hello pages"}));
  const std::string out = dir.Path("out.txt");
  const std::string in = dir.Path("helper.in");
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(outFd, 0);
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  auto child = Child::Spawn(
      {"env", "XDG_CACHE_HOME=" + dir.Path("cache"), ORVA_CLI_PATH, "--backend", "ueberzug",
       "--ueberzug-cmd", testing::CopyingHelper(dir.path()), "--place", "20x8@0,1", pdf},
      {.In = p[0], .Out = outFd, .Err = -1});
  ::close(p[0]);
  ::close(outFd);
  ASSERT_TRUE(child.ok()) << child.error().message();
  EXPECT_TRUE(testing::WaitUntil([&] {
    return testing::ReadFileOrDie(out).find("hello pages") != std::string::npos;
  })) << testing::ReadFileOrDie(out);
  // The helper copies what it reads in its own time.
  EXPECT_TRUE(testing::WaitUntil([&] { return !testing::FileLines(in).empty(); }));
  const auto shown = testing::FileLines(in);
  ASSERT_EQ(shown.size(), 1u) << "the picture is there while its text is";
  EXPECT_NE(shown[0].find("\"action\":\"add\""), std::string::npos) << shown[0];
  ::close(p[1]);
  const int status = child->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::FileLines(in).size() == 2; }));
  EXPECT_EQ(testing::FileLines(in)[1], R"({"action":"remove","identifier":"orva"})");
}

}  // namespace
}  // namespace orva
