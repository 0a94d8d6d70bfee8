#include <algorithm>

#include "preview/build.h"

namespace orva::preview::detail {
namespace {

// The buffer grows towards max + 1 instead of being made that large up front, so that a huge
// MaxBytes costs memory only for files that really are that long.
constexpr size_t kFirstChunk = size_t{1} << 20;

// Closes the file on every way out, after disarming the hook; the order matters, since a hook
// still armed could otherwise run against a file that is already gone. If the hook ran, this is
// a second close, whose result does not matter.
class HeadFile {
 public:
  HeadFile(const Context& ctx, std::unique_ptr<vfs::File> f)
      : file_(std::move(f)), hook_(AfterFunc(ctx, [f = file_.get()] { (void)f->Close(); })) {}
  ~HeadFile() {
    hook_.Stop();
    (void)file_->Close();
  }
  HeadFile(const HeadFile&) = delete;
  HeadFile& operator=(const HeadFile&) = delete;

  vfs::File& file() { return *file_; }

 private:
  std::unique_ptr<vfs::File> file_;
  Disarm hook_;
};

// The entry was a regular file when its record was made, but it may have been replaced since
// (by a named pipe whose reads would wait for a writer, a device, a directory). A volume whose
// files cannot say what they are is trusted.
Error checkRegular(vfs::File& f, const std::string& p) {
  auto st = f.Stat();
  if (st.ok() && (st->Mode & vfs::TypeMask) != 0) {
    return Error::New("read " + p + ": not a regular file any more");
  }
  return {};
}

}  // namespace

Expected<picture::Header> headerBeyondHead(const Context& ctx, vfs::FS& fsys, const std::string& p,
                                           const picture::Decoder& decoder) {
  if (decoder.DecodeHeaderAt == nullptr) return Error::New("picture header beyond the head");
  auto opened = fsys.Open(ctx, p);
  if (!opened.ok()) return opened.error();
  HeadFile hf(ctx, std::move(*opened));
  if (Error e = checkRegular(hf.file(), p)) return e;
  auto header =
      decoder.DecodeHeaderAt([&](uint64_t offset, std::span<std::byte> buf) -> Expected<size_t> {
        IOResult r = hf.file().ReadAt(buf, static_cast<int64_t>(offset));
        if (r.Err && !Is(r.Err, ErrEOF)) return r.Err;
        return r.N;
      });
  if (Error e = ctx.Err()) return e;
  return header;
}

Expected<Head> readHead(const Context& ctx, vfs::FS& fsys, const std::string& p, int64_t max) {
  auto opened = fsys.Open(ctx, p);
  if (!opened.ok()) return opened.error();
  HeadFile hf(ctx, std::move(*opened));
  if (Error e = checkRegular(hf.file(), p)) return e;

  const size_t want = static_cast<size_t>(std::max<int64_t>(max, 0)) + 1;
  std::string buf(std::min(want, kFirstChunk), '\0');
  size_t n = 0;
  Error readErr;
  while (n < want) {
    if (n == buf.size()) buf.resize(std::min(want, buf.size() * 2));
    IOResult r = hf.file().Read(std::as_writable_bytes(std::span(buf.data() + n, buf.size() - n)));
    n += r.N;
    if (r.Err) {
      if (!Is(r.Err, ErrEOF)) readErr = r.Err;
      break;
    }
    if (r.N == 0) break;  // no progress and no error: treat as the end rather than spin
  }
  if (Error e = ctx.Err()) return e;
  if (readErr) return readErr;

  Head h;
  h.truncated = n > static_cast<size_t>(std::max<int64_t>(max, 0));
  buf.resize(h.truncated ? n - 1 : n);
  h.bytes = std::move(buf);
  return h;
}

}  // namespace orva::preview::detail
