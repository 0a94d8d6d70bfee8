#include "archivefs/session.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "orva/archivefs/archivefs.h"

namespace orva::archivefs::detail {
namespace {

// After a seek the next read is small: a zip or 7z reader hops from header to header, and a
// large block there would be read for a few dozen bytes. Reads in a row double up to the most.
constexpr size_t kSeekBlock = 4096;
constexpr size_t kMaxBlock = 256 * 1024;
// libarchive's ARCHIVE_ERRNO_MISC, which its public header leaves undefined.
constexpr int kErrnoMisc = -1;

// The formats and filters read here. Left out on purpose: mtree (its entries may name files on
// the host's disk, which it would read), raw and empty (any file would be an "archive"), and
// every filter that libarchive may hand to an outside program (lrzip, lzop, grzip, and any
// built-in one whose library is missing, which libarchive reports as a warning).
Error configure(const LibArchive& lib, archive* a) {
  using Enable = int (*LibArchive::*)(archive*);
  static constexpr Enable formats[] = {
      &LibArchive::archive_read_support_format_7zip,
      &LibArchive::archive_read_support_format_ar,
      &LibArchive::archive_read_support_format_cab,
      &LibArchive::archive_read_support_format_cpio,
      &LibArchive::archive_read_support_format_iso9660,
      &LibArchive::archive_read_support_format_lha,
      &LibArchive::archive_read_support_format_rar,
      &LibArchive::archive_read_support_format_rar5,
      &LibArchive::archive_read_support_format_tar,
      &LibArchive::archive_read_support_format_warc,
      &LibArchive::archive_read_support_format_xar,
      &LibArchive::archive_read_support_format_zip,
  };
  static constexpr Enable filters[] = {
      &LibArchive::archive_read_support_filter_bzip2,
      &LibArchive::archive_read_support_filter_compress,
      &LibArchive::archive_read_support_filter_gzip,
      &LibArchive::archive_read_support_filter_lz4,
      &LibArchive::archive_read_support_filter_lzip,
      &LibArchive::archive_read_support_filter_lzma,
      &LibArchive::archive_read_support_filter_xz,
      &LibArchive::archive_read_support_filter_zstd,
  };
  for (Enable f : formats) {
    if ((lib.*f)(a) != ARCHIVE_OK) return Error::New("libarchive: a format cannot be enabled");
  }
  for (Enable f : filters) {
    // ARCHIVE_WARN: the filter would run an outside program; such a reader is not used.
    if ((lib.*f)(a) != ARCHIVE_OK) {
      return Error::New("libarchive: a decompressor is built without its library");
    }
  }
  return {};
}

Error configureZipEntry(const LibArchive& lib, archive* a) {
  if (lib.archive_read_support_format_zip_streamable(a) != ARCHIVE_OK) {
    return Error::New("libarchive: a format cannot be enabled");
  }
  return {};
}

// Whether the bytes begin as a 7z archive. Its reader needs a seek to the header at the end; for
// a forward-only source, every other format is read as a stream.
bool starts7z(vfs::File& f) {
  static constexpr unsigned char kSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  std::byte head[sizeof kSignature];
  const IOResult r = f.ReadAt(head, 0);
  return r.N == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0;
}

}  // namespace

struct SessionCallbacks {
  static la_ssize_t read(archive* a, void* self, const void** out) {
    auto& s = *static_cast<Session*>(self);
    // The context first: its end also interrupts a forward-only source.
    if (Error e = s.ctx_.Err()) {
      s.ioErr_ = e;
      s.lib_->archive_set_error(a, ECANCELED, "%s", e.message().c_str());
      return -1;
    }
    if (s.interrupted_) {
      s.ioErr_ = ErrClosed;
      s.lib_->archive_set_error(a, EBADF, "file already closed");
      return -1;
    }
    if (s.pos_ >= s.size_) return 0;
    if (s.pos_ >= s.readLimit_) {
      s.ioErr_ = s.tooLarge();
      s.lib_->archive_set_error(a, EFBIG, "%s", s.ioErr_.message().c_str());
      return -1;
    }
    const size_t want = std::min<size_t>(
        s.block_, static_cast<size_t>(std::min<int64_t>(std::min(s.size_, s.readLimit_) - s.pos_,
                                                        int64_t{kMaxBlock})));
    s.block_ = std::min(s.block_ * 2, kMaxBlock);
    // Left uninitialised: a pass that reads a few small blocks touches only their pages.
    if (!s.buf_) s.buf_ = std::make_unique_for_overwrite<std::byte[]>(kMaxBlock);
    IOResult r = s.file_->ReadAt(std::span(s.buf_.get(), want), s.pos_);
    if (r.Err && !Is(r.Err, ErrEOF)) {
      // The context's end closes a forward-only source under the read: say why it failed.
      const Error ended = s.ctx_.Err();
      s.ioErr_ = ended ? ended : r.Err;
      s.lib_->archive_set_error(a, EIO, "%s", r.Err.message().c_str());
      return -1;
    }
    const size_t n = std::min(r.N, want);  // a file claiming more than asked is not trusted
    s.pos_ += static_cast<int64_t>(n);
    *out = s.buf_.get();
    return static_cast<la_ssize_t>(n);
  }

  static la_int64_t seek(archive*, void* self, la_int64_t offset, int whence) {
    auto& s = *static_cast<Session*>(self);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = s.pos_;
    if (whence == SEEK_END) base = s.size_;
    const int64_t to = base + offset;
    if (to < 0) return ARCHIVE_FATAL;
    s.pos_ = std::min(to, s.size_);
    s.block_ = kSeekBlock;
    return s.pos_;
  }

  static la_int64_t skip(archive*, void* self, la_int64_t request) {
    auto& s = *static_cast<Session*>(self);
    if (request <= 0) return 0;
    const int64_t n = std::min<int64_t>(request, s.size_ - s.pos_);
    s.pos_ += n;
    s.block_ = kSeekBlock;
    return n;
  }
};

Session::Session(token, const LibArchive& lib, std::unique_ptr<vfs::File> file, const Source& src,
                 const Context& ctx, std::string what)
    : lib_(&lib),
      file_(std::move(file)),
      size_(src.size),
      readLimit_(src.forwardOnly && src.readLimit > 0 ? src.readLimit : src.size),
      ctx_(ctx),
      what_(std::move(what)),
      block_(kSeekBlock),
      utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}

Session::~Session() {
  ctxHook_.Stop();  // before anything it touches goes
  if (a_) lib_->archive_read_free(a_);
  if (utf8_) ::freelocale(utf8_);
  (void)file_->Close();  // a second close after Interrupt reports an error that says nothing new
}

Expected<std::unique_ptr<Session>> Session::Start(const Context& ctx, const Source& src,
                                                  std::string what) {
  return start(ctx, src, std::move(what), 0, configure, true);
}

Expected<std::unique_ptr<Session>> Session::StartAtZipEntry(const Context& ctx, const Source& src,
                                                            std::string what, int64_t offset) {
  // Without a seek callback: the streaming reader then reads forward from the entry only, and
  // libarchive never looks for a central directory at the end.
  return start(ctx, src, std::move(what), offset, configureZipEntry, false);
}

Expected<std::unique_ptr<Session>> Session::start(const Context& ctx, const Source& src,
                                                  std::string what, int64_t offset,
                                                  Error (*configure)(const LibArchive&, archive*),
                                                  bool seekable) {
  if (Error e = ctx.Err()) return e;
  auto file = src.open(ctx);
  if (!file.ok()) return file.error();
  const Expected<LibArchive>& lib = LibArchive::Process();
  if (!lib.ok()) return Wrap("archive " + what, lib.error());
  auto s = std::make_unique<Session>(token{}, *lib, std::move(*file), src, ctx, std::move(what));
  s->pos_ = std::clamp<int64_t>(offset, 0, src.size);
  Session* self = s.get();
  if (src.forwardOnly) s->ctxHook_ = AfterFunc(ctx, [self] { self->Interrupt(); });
  s->a_ = lib->archive_read_new();
  if (!s->a_) return Error::New("archive " + s->what_ + ": out of memory");
  if (Error e = configure(*lib, s->a_)) return Wrap("archive " + s->what_, e);
  lib->archive_read_set_callback_data(s->a_, self);
  lib->archive_read_set_read_callback(s->a_, SessionCallbacks::read);
  // A seek to the end of a forward-only source would decompress all of it (a zip reader looks
  // there first, whatever the bytes are); only a 7z, which cannot be read otherwise, is given
  // seeks, and its reads stay within the source's limit all the same.
  if (seekable && (!src.forwardOnly || starts7z(*s->file_))) {
    lib->archive_read_set_seek_callback(s->a_, SessionCallbacks::seek);
  }
  lib->archive_read_set_skip_callback(s->a_, SessionCallbacks::skip);
  const Utf8Scope utf8(s->utf8_);
  if (lib->archive_read_open1(s->a_) != ARCHIVE_OK) {
    if (s->ioErr_) return Wrap("archive " + s->what_, s->ioErr_);
    // A decompressor that recognised its format but failed on the data reports a
    // miscellaneous error: a damaged archive. Anything else here means no format was
    // recognised: the file is not an archive this volume reads.
    // Running out of memory (a worker at its bound, say) says nothing of the format either.
    if (const int err = lib->archive_errno(s->a_); err == kErrnoMisc || err == ENOMEM) {
      return s->Failure();
    }
    const char* why = lib->archive_error_string(s->a_);
    return Error::Wrap(fmt::format("archive {}: {} ({})", s->what_, ErrNotArchive.message(),
                                   why ? why : "no format recognised"),
                       {ErrNotArchive});
  }
  return s;
}

const char* Session::StoredName(archive_entry* e) const {
  const Utf8Scope utf8(utf8_);
  const char* raw = lib_->archive_entry_pathname(e);
  return raw ? raw : lib_->archive_entry_pathname_utf8(e);
}

bool Session::IsZip() const {
  return (lib_->archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
}

bool Session::IsTar() const {
  return (lib_->archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
}

bool Session::IsAr() const {
  return (lib_->archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_AR;
}

Error Session::Failure() const {
  if (ioErr_) return Wrap("archive " + what_, ioErr_);
  const char* why = lib_->archive_error_string(a_);
  std::string text = why ? why : "";
  // Some of libarchive's messages end in a line break, which would show as a symbol.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text.empty()) text = "damaged archive";
  // libarchive says "Truncated ..." or "Damaged ..." in its own words; an archive that needs a
  // password is told apart by its flags, not by the text. Once an entry is being read, its own
  // flag decides: the archive's says only that some entry (or a damaged header's bits) is.
  const bool encrypted = current_ ? lib_->archive_entry_is_encrypted(current_) != 0
                                  : lib_->archive_read_has_encrypted_entries(a_) > 0;
  if (encrypted) {
    return Error::Wrap(fmt::format("archive {}: {} ({})", what_, ErrEncrypted.message(), text),
                       {ErrEncrypted});
  }
  return Error::New(fmt::format("archive {}: {}", what_, text));
}

Expected<archive_entry*> Session::Next() {
  archive_entry* e = nullptr;
  const Utf8Scope utf8(utf8_);
  current_ = nullptr;
  const int r = lib_->archive_read_next_header(a_, &e);
  if (r == ARCHIVE_EOF) return static_cast<archive_entry*>(nullptr);
  // A warning (a name that could not be converted to the locale, say) still gives the entry.
  if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
    current_ = e;
    return e;
  }
  return Failure();
}

Expected<size_t> Session::ReadData(std::span<std::byte> buf) {
  const Utf8Scope utf8(utf8_);
  const la_ssize_t n = lib_->archive_read_data(a_, buf.data(), buf.size());
  if (n < 0) {
    // archive_read_data returns ARCHIVE_WARN (-20) for some recoverable conditions, with no
    // data; every negative count ends the read, since no data came with it.
    return Failure();
  }
  return static_cast<size_t>(n);
}

void Session::ReleaseContext() {
  ctxHook_.Stop();
  ctx_ = Context::Background();
}

Error Session::tooLarge() const {
  const std::string limit = readLimit_ % (int64_t{1} << 20) == 0
                                ? fmt::format("{} MiB", readLimit_ >> 20)
                                : fmt::format("{} bytes", readLimit_);
  return Error::Wrap(
      fmt::format("{} (no more than its first {} are read)", ErrNestedTooLarge.message(), limit),
      {ErrNestedTooLarge});
}

void Session::Interrupt() {
  interrupted_ = true;
  (void)file_->Close();
}

}  // namespace orva::archivefs::detail
