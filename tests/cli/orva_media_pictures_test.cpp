// The orva command's pictures of PDFs and videos: made by the real pdftoppm and ffmpeg into the
// thumbnail cache under $XDG_CACHE_HOME, named in --json, and turned off by an empty tool name.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orva/base/process.h"
#include "support/make_media.h"
#include "support/make_pdf.h"
#include "support/tree.h"

namespace orva {
namespace {

using nlohmann::json;

// One JSON line of `orva --json` with the cache at `cache`.
json previewJSON(const std::string& cache, std::vector<std::string> args) {
  std::vector<std::string> argv = {"env", "XDG_CACHE_HOME=" + cache, ORVA_CLI_PATH, "--json"};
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

}  // namespace
}  // namespace orva
