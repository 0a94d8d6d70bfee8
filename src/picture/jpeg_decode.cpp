// The JPEG decoder drives libjpeg's own API rather than TurboJPEG's: only there can a progress
// monitor watch the decode. It bounds the scans of a progressive (or multi-scan) picture, whose
// every scan costs a pass over all the picture's blocks however few bytes it takes (a 290 KB
// file repeating one scan a thousand times costs seconds), and it lets a decode notice that its
// context has ended, so a stale decode stops early instead of running to its end.
//
// libjpeg reports errors through a callback that must not return; it jumps back to the setjmp
// of the phase in progress. Each phase is a function whose frames hold no object with a
// destructor, so that jump skips nothing.
#include <sched.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <memory>
#include <span>
#include <thread>

#include <fmt/format.h>
#include <jpeglib.h>

#include "orva/picture/resample.h"
#include "picture/builtin.h"
#include "picture/decode.h"
#include "picture/jpeg_dc.h"

namespace orva::picture::detail {

namespace {

// More scans than encoders write: libjpeg's standard progression has 10 for a colour picture
// and 18 for CMYK, and tuned progressions stay near those. Each scan costs a pass over all the
// picture's blocks (tenths of a second at 50 million pixels), so the limit is what bounds the
// decode's time.
constexpr int kMaxScans = 50;

// The least file that the eighth-size decode reads with several threads: below it, starting
// them costs about what they save.
constexpr size_t kParallelDCBytes = 512 * 1024;

enum class Stop { None, Library, TooManyScans, Ended };

struct Job {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  const Context* ctx = nullptr;  // borrowed; may be null
  Stop stop = Stop::None;
  char message[JMSG_LENGTH_MAX] = {};
};

Job& jobOf(j_common_ptr cinfo) { return *static_cast<Job*>(cinfo->client_data); }

[[noreturn]] void errorExit(j_common_ptr cinfo) {
  Job& job = jobOf(cinfo);
  (*cinfo->err->format_message)(cinfo, job.message);
  job.stop = Stop::Library;
  std::longjmp(job.jump, 1);
}

// Warnings (recoverable damage) are not printed: the picture is shown as far as it decodes.
void ignoreMessage(j_common_ptr) {}

bool contextEnded(const Context* ctx) { return ctx != nullptr && static_cast<bool>(ctx->Err()); }

void monitor(j_common_ptr cinfo) {
  Job& job = jobOf(cinfo);
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    job.stop = Stop::TooManyScans;
  } else if (contextEnded(job.ctx)) {
    job.stop = Stop::Ended;
  } else {
    return;
  }
  std::longjmp(job.jump, 1);
}

// Releases libjpeg's memory on every way out.
struct Decompression {
  explicit Decompression(Job& j) : job(j) {}
  ~Decompression() { jpeg_destroy_decompress(&job.cinfo); }
  Decompression(const Decompression&) = delete;
  Decompression& operator=(const Decompression&) = delete;
  Job& job;
};

bool create(Job& job) {
  if (setjmp(job.jump) != 0) return false;
  jpeg_create_decompress(&job.cinfo);
  return true;
}

// Phase one: the header and the output colour model. False when libjpeg failed.
bool readHeader(Job& job, const unsigned char* buf, unsigned long len) {
  if (setjmp(job.jump) != 0) return false;
  jpeg_mem_src(&job.cinfo, buf, len);
  jpeg_read_header(&job.cinfo, TRUE);
  const J_COLOR_SPACE in = job.cinfo.jpeg_color_space;
  job.cinfo.out_color_space = in == JCS_CMYK || in == JCS_YCCK ? JCS_CMYK : JCS_EXT_RGBA;
  return true;
}

// The output size at the scale chosen. False when libjpeg failed.
bool setScale(Job& job, unsigned denom) {
  if (setjmp(job.jump) != 0) return false;
  job.cinfo.scale_num = 1;
  job.cinfo.scale_denom = denom;
  // A picture decoded smaller is resampled once more anyway, so the cheaper chroma upsampling
  // costs nothing visible there.
  job.cinfo.do_fancy_upsampling = denom == 1 ? TRUE : FALSE;
  jpeg_calc_output_dimensions(&job.cinfo);
  return true;
}

// CMYK pixels (as libjpeg gives them) turned into opaque RGBA in place. Adobe's CMYK JPEGs
// (nearly all of them) store the channels inverted.
void cmykToRGBA(std::span<uint8_t> px, bool inverted) {
  uint8_t* p = px.data();
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    uint32_t c = p[i], m = p[i + 1], y = p[i + 2], k = p[i + 3];
    if (!inverted) {
      c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    }
    p[i] = static_cast<uint8_t>((c * k + 127) / 255);
    p[i + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    p[i + 2] = static_cast<uint8_t>((y * k + 127) / 255);
    p[i + 3] = 255;
  }
}

// Phase two: every row into `out`, which holds 4 bytes per pixel of the output size.
bool readPixels(Job& job, uint8_t* out) {
  if (setjmp(job.jump) != 0) return false;
  jpeg_start_decompress(&job.cinfo);
  const size_t stride = size_t{4} * job.cinfo.output_width;
  while (job.cinfo.output_scanline < job.cinfo.output_height) {
    JSAMPROW row = out + stride * job.cinfo.output_scanline;
    jpeg_read_scanlines(&job.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&job.cinfo);
  return true;
}

// Phase two for a picture fitted as its rows come: each row goes straight into `fit`, so the
// decoded picture is never held whole. Rows that no target pixel reads are still decoded
// (libjpeg gives them in order) but not converted.
bool readPixelsInto(Job& job, RowResampler* fit, bool cmyk) {
  if (setjmp(job.jump) != 0) return false;
  jpeg_start_decompress(&job.cinfo);
  while (job.cinfo.output_scanline < job.cinfo.output_height) {
    const std::span<uint8_t> next = fit->NextRow();
    JSAMPROW row = next.data();
    jpeg_read_scanlines(&job.cinfo, &row, 1);
    if (cmyk && fit->NextRowRead()) cmykToRGBA(next, job.cinfo.saw_Adobe_marker);
    fit->Push();
  }
  jpeg_finish_decompress(&job.cinfo);
  return true;
}

Error jobError(const Job& job) {
  switch (job.stop) {
    case Stop::TooManyScans:
      return Error::New(fmt::format("jpeg: more than {} scans", kMaxScans));
    case Stop::Ended:
      return job.ctx->Err();
    default:
      return Error::New(fmt::format("jpeg: {}", job.message));
  }
}

// The smallest DCT scale (1/8, 1/4, 1/2, 1) at which the picture is still at least the wanted
// size; libjpeg rounds a scaled side up.
unsigned chooseScale(int w, int h, DecodeHint hint) {
  unsigned best = 1;
  if (hint.MinWidth <= 0 || hint.MinHeight <= 0) return best;
  for (const unsigned d : {2u, 4u, 8u}) {
    const int sw = static_cast<int>((static_cast<unsigned>(w) + d - 1) / d);
    const int sh = static_cast<int>((static_cast<unsigned>(h) + d - 1) / d);
    if (sw >= hint.MinWidth && sh >= hint.MinHeight) best = d;
  }
  return best;
}

// The processors this process may run on (its affinity, which taskset and containers narrow),
// else the machine's.
int usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

}  // namespace

Expected<Picture> decodeJPEG(std::span<const std::byte> data, DecodeHint hint) {
  auto job = std::make_unique<Job>();
  job->cinfo.err = jpeg_std_error(&job->err);
  job->err.error_exit = errorExit;
  job->err.output_message = ignoreMessage;
  job->progress.progress_monitor = monitor;
  job->ctx = hint.Ctx;
  job->cinfo.client_data = job.get();
  Decompression decompression(*job);
  if (!create(*job)) return jobError(*job);
  job->cinfo.progress = &job->progress;

  auto* buf = reinterpret_cast<const unsigned char*>(data.data());
  const auto len = static_cast<unsigned long>(data.size());
  if (!readHeader(*job, buf, len)) return jobError(*job);
  const int w = static_cast<int>(job->cinfo.image_width);
  const int h = static_cast<int>(job->cinfo.image_height);
  const int64_t limit =
      hint.MaxPixels > 0 ? std::min(hint.MaxPixels, kMaxDecodePixels) : kMaxDecodePixels;
  if (w <= 0 || h <= 0 || int64_t{w} * h > limit) {
    return Error::Wrap(fmt::format("jpeg: picture of {}x{} pixels is beyond the limit", w, h),
                       {ErrTooManyPixels});
  }
  const unsigned scale = chooseScale(w, h, hint);
  // At an eighth only the blocks' DC values are needed, and reading the Huffman-coded data is
  // nearly all the work: a large picture's data is read by several threads at once.
  if (scale == 8 && data.size() >= kParallelDCBytes && job->cinfo.jpeg_color_space == JCS_YCbCr) {
    const int threads = std::min(usableCpus(), 8);
    if (threads >= 2) {
      if (auto pic = decodeJPEGDC(data, threads)) return std::move(*pic);
    }
  }
  if (!setScale(*job, scale)) return jobError(*job);

  const int ow = static_cast<int>(job->cinfo.output_width);
  const int oh = static_cast<int>(job->cinfo.output_height);
  const bool cmyk = job->cinfo.out_color_space == JCS_CMYK;
  // A picture wanted smaller than even the DCT scale gives is fitted from libjpeg's rows as they
  // come: the decoded picture (6 MB for a 24 MP photo at a quarter) is never held, only the
  // fitted one and two rows. The result is the same as fitting the whole decoded picture.
  if (hint.MinWidth > 0 && hint.MinHeight > 0 && hint.MinWidth <= ow && hint.MinHeight <= oh &&
      (hint.MinWidth < ow || hint.MinHeight < oh)) {
    RowResampler fit(ow, oh, hint.MinWidth, hint.MinHeight);
    if (!readPixelsInto(*job, &fit, cmyk)) return jobError(*job);
    return std::move(fit).Take();
  }
  Picture pic;
  pic.Width = ow;
  pic.Height = oh;
  pic.Pixels.resize(size_t{4} * pic.Width * pic.Height);
  // Recoverable damage (data that end early, stray bytes) only warns, and the picture is shown
  // as far as it decodes, as viewers do.
  if (!readPixels(*job, pic.Pixels.data())) return jobError(*job);
  if (cmyk) cmykToRGBA(pic.Pixels, job->cinfo.saw_Adobe_marker);
  return pic;
}

}  // namespace orva::picture::detail
