/*
 * Makes media files by running ffmpeg on its built-in lavfi generators, so no input files are
 * needed. The two makers choose only sources and codecs; the shared runner adds the common
 * options, the output path and a time limit, and hands failures back as an Error.
 */
#include "support/make_media.h"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "orva/base/context.h"
#include "orva/base/process.h"

namespace orva::testing {

namespace {

Error ffmpeg(std::vector<std::string> args, const std::string& path) {
  // -y replaces an existing file without asking, and -nostdin keeps ffmpeg off the test's own
  // input.
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  // "file:" keeps ffmpeg from reading a name such as "concat:x.wav" as a protocol.
  argv.insert(argv.end(), {"-threads", "1", "file:" + path});
  CancelScope scope(Context::Background(),
                    std::chrono::steady_clock::now() + std::chrono::seconds(60));
  auto run = RunProgram(scope.context(), argv);
  if (!run.ok()) return Wrap("ffmpeg", run.error());
  return Wrap("ffmpeg", run->Err());
}

}  // namespace

Error MakeWAV(const std::string& path, int seconds, int rate, int channels) {
  return ffmpeg({"-f", "lavfi", "-i",
                 fmt::format("sine=frequency=440:sample_rate={}:duration={}", rate, seconds), "-ac",
                 std::to_string(channels), "-c:a", "pcm_s16le"},
                path);
}

Error MakeVideo(const std::string& path, int width, int height) {
  // No output format is named, so ffmpeg picks the container from the extension of the path.
  return ffmpeg(
      {"-f", "lavfi", "-i", fmt::format("testsrc=size={}x{}:rate=10:duration=1", width, height),
       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "mpeg4",
       "-c:a", "mp2", "-ac", "1"},
      path);
}

}  // namespace orva::testing
