/*
 * Makes short test media by running the ffmpeg program. The makers each put together a lavfi
 * source and encoder options, and one shared runner adds the common flags and the output path.
 * Decoding goes the other way and takes raw pixels from ffmpeg's standard output. Each run has a
 * 60-second deadline, and failures come back as errors tagged "ffmpeg".
 */
#include "support/make_media.h"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "orva/base/context.h"
#include "orva/base/process.h"

namespace orva::testing {

namespace {

// ffmpeg applies options to the next file named, so `args` must hold the inputs first and the
// output's options last: the output path follows directly. An existing file there is overwritten
// (-y).
Error ffmpeg(std::vector<std::string> args, const std::string& path) {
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
  return ffmpeg(
      {"-f", "lavfi", "-i", fmt::format("testsrc=size={}x{}:rate=10:duration=1", width, height),
       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "mpeg4",
       "-c:a", "mp2", "-ac", "1"},
      path);
}

Error MakeStill(const std::string& path, const std::string& source, const std::string& pixFmt,
                const std::vector<std::string>& args) {
  // A lavfi source such as testsrc2 has no end of its own, so "-frames:v 1" is what stops the run.
  std::vector<std::string> argv = {"-f",        "lavfi", "-i",       source,
                                   "-frames:v", "1",     "-pix_fmt", pixFmt};
  argv.insert(argv.end(), args.begin(), args.end());
  // One picture, not a numbered sequence.
  argv.insert(argv.end(), {"-update", "1"});
  return ffmpeg(argv, path);
}

Expected<std::string> DecodeRGBA(const std::string& path) {
  CancelScope scope(Context::Background(),
                    std::chrono::steady_clock::now() + std::chrono::seconds(60));
  // Raw video has no header: the caller must know the size and can expect 4 * width * height
  // bytes. The cap of 2^28 bytes is exactly one 8192 x 8192 picture.
  auto run = RunProgram(scope.context(),
                        {"ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + path, "-frames:v",
                         "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
                        RunOptions{.OutputCap = int64_t{1} << 28});
  if (!run.ok()) return Wrap("ffmpeg", run.error());
  if (Error e = run->Err()) return Wrap("ffmpeg", e);
  return std::move(run->Output);
}

}  // namespace orva::testing
