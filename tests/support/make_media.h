// Audio and video files made at test time with the real ffmpeg, so the real ffprobe has real files
// to report on.
#pragma once

#include <string>

#include <vector>

#include "orva/base/error.h"
#include "orva/base/expected.h"

namespace orva::testing {

// A WAV file at `path`: a sine tone of `seconds`, 16-bit PCM at `rate` Hz with `channels`
// channels.
Error MakeWAV(const std::string& path, int seconds, int rate, int channels);

// A Matroska file at `path`, one second long: an MPEG-4 part 2 picture of `width` x `height` at
// 10 frames a second, and a mono MP2 tone at 48000 Hz.
Error MakeVideo(const std::string& path, int width, int height);

// A still picture at `path` drawn by ffmpeg from the filter graph `source` (for example
// "testsrc2=size=37x23"), stored in the format its extension names with the pixel format
// `pixFmt`; `args` go to the encoder (such as "-rle", "0").
Error MakeStill(const std::string& path, const std::string& source, const std::string& pixFmt,
                const std::vector<std::string>& args = {});

// The first picture of the file at `path` as ffmpeg decodes it: RGBA bytes, straight alpha, rows
// top to bottom.
Expected<std::string> DecodeRGBA(const std::string& path);

}  // namespace orva::testing
