// Audio and video files made at test time with the real ffmpeg, so the real ffprobe has real files
// to report on.
#pragma once

#include <string>

#include "orva/base/error.h"

namespace orva::testing {

// A WAV file at `path`: a sine tone of `seconds`, 16-bit PCM at `rate` Hz with `channels`
// channels.
Error MakeWAV(const std::string& path, int seconds, int rate, int channels);

// A Matroska file at `path`, one second long: an MPEG-4 part 2 picture of `width` x `height` at
// 10 frames a second, and a mono MP2 tone at 48000 Hz.
Error MakeVideo(const std::string& path, int width, int height);

}  // namespace orva::testing
