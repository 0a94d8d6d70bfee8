// The host's outside programs (the PDF text and information tools of poppler-utils, ffprobe of
// ffmpeg) and the one way previews run them: bounded in time, their whole process group killed
// when the time is up, and only a bounded amount of their output kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/error.h"
#include "orva/base/expected.h"
#include "orva/base/time.h"

namespace orva::preview {

// What a run that outlasted its time-out fails with, wrapped ("pdftotext: timed out after 3s");
// recognise it with Is(err, ErrToolTimeout). Its text is "timed out".
extern const Error ErrToolTimeout;

// The time-out a zero or negative `Tools::Timeout` stands for.
inline constexpr Duration defaultToolTimeout = std::chrono::seconds(3);

// What the kept reports of the tools may take together when a host names no bound: a PDF's text
// is capped at a few hundred KiB, a media report is a few KiB, so this keeps hundreds of files.
inline constexpr int64_t defaultReportsMaxBytes = int64_t{32} << 20;

// Filled by the host and read-only afterwards, so one record may serve any number of builds at
// once. Each name is a program name, looked up along PATH when a run starts, or a path; an empty
// name means the tool is not available.
struct Tools {
  std::string PdfToText;  // the PDF text extractor (pdftotext)
  std::string PdfInfo;    // the PDF information tool (pdfinfo), used for the page count only
  std::string FFProbe;    // the media probing tool (ffprobe)
  Duration Timeout{};     // the longest one run may take; zero or less: defaultToolTimeout
  // Where the reports of the probing, text and information tools are kept for the files they
  // were made from (path, size, modification time), so that a second preview of an unchanged
  // file runs no tool; empty: every preview runs them.
  std::string Reports{};
  // The most the reports may take together; past it, those used longest ago go first, down to
  // three quarters of it. Zero or less: defaultReportsMaxBytes.
  int64_t ReportsMaxBytes = 0;
  // ffmpeg's container library (DefaultMediaLibrary(), with the codec, scaling and utility
  // libraries of its release), loaded once in this process where it is installed: then one
  // bounded read of a media file gives its table and its frame or cover, in place of FFProbe and
  // the frame tools, which a process that keeps the libraries loaded no longer pays the loading
  // of. Used only where FFProbe is named; the frame only where PictureTools::FFmpeg is. Empty, or
  // a library that does not load: the tools run as named.
  std::string MediaLibrary{};

  // Runs `prog` with `args` (no shell) in a process group of its own, standard input and error on
  // the null device, and answers at most `max` bytes of its standard output; the rest is read and
  // dropped. Bounded by the time-out and by `ctx`: when either ends first, the whole group is
  // killed. Once the program has exited its output gets 200 ms more to reach end of file (a
  // child it left behind may hold it); nothing of the group outlives the call. Fails with
  // "PROG: timed out after 3s" (wrapping ErrToolTimeout) when the time-out or an earlier deadline
  // of `ctx` passed, with ctx's own error when the caller cancelled, and with "PROG: CAUSE" when
  // the program could not be started, exited non-zero, was killed by a signal or left its output
  // open. Blocks the calling thread for at most the time-out plus 200 ms.
  Expected<std::string> run(const Context& ctx, int64_t max, const std::string& prog,
                            const std::vector<std::string>& args) const;
};

// The name the dynamic linker knows this build's libavformat by (libavformat.so.59).
std::string DefaultMediaLibrary();
// Loads the libraries `tools.MediaLibrary` names, where that is not done yet: a long-lived host
// may call it when it starts, so that its first media preview does not pay for the loading.
// Fails where they do not load (and media previews then run the tools).
Error LoadMediaLibrary(const Tools& tools);

// The programs that make the pictures drawn above a video's table (a frame), an audio file's (its
// cover) and a PDF's text (its first page), run as `Tools::run` runs every tool, and the thumbnail
// cache they are kept in (the desktop's, $XDG_CACHE_HOME/thumbnails). A name empty, or the cache:
// no such pictures, and the table or the text stands alone. Filled by the host, read-only after.
struct PictureTools {
  std::string FFmpeg;  // frames and covers (ffmpeg)
  // Frames and covers made while the probing tool runs, as it seeks to a tenth of the length by
  // itself (ffmpegthumbnailer); where it is not installed or fails, FFmpeg makes them after the
  // probe. Used only where FFmpeg is named too; empty: FFmpeg alone.
  std::string FFmpegThumbnailer{};
  std::string PdfToPpm;    // PDF pages (pdftoppm)
  std::string Thumbnails;  // the thumbnail cache's root directory
};

}  // namespace orva::preview
