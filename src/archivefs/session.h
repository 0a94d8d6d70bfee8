// One pass of libarchive over an archive: the reader with the formats and filters this volume
// reads, fed from a Source through read, skip and seek callbacks, so that formats with a
// directory at the end (zip, 7z) jump to an entry instead of reading what lies before it.
#pragma once

#include <locale.h>

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archivefs/libarchive.h"
#include "archivefs/source.h"
#include "orva/base/context.h"
#include "orva/base/expected.h"

namespace orva::archivefs::detail {

// Makes the calling thread use a UTF-8 character type while it lives, and restores the thread's
// own afterwards. libarchive turns names stored as UTF-8 (zip, pax tar, 7z) into the thread's
// character set, and fails for every non-ASCII name under the "C" locale that a program starts
// in; the process locale is the host's and is left alone.
class Utf8Scope {
 public:
  explicit Utf8Scope(locale_t utf8) : old_(utf8 ? ::uselocale(utf8) : nullptr) {}
  ~Utf8Scope() {
    if (old_) ::uselocale(old_);
  }
  Utf8Scope(const Utf8Scope&) = delete;
  Utf8Scope& operator=(const Utf8Scope&) = delete;

 private:
  locale_t old_;
};

class Session {
 public:
  // Opens the source and lets libarchive recognise the format. `what` names the archive in
  // messages. Errors: the source's, ErrNotArchive when no format is recognised, the context's,
  // ErrNestedTooLarge past a forward-only source's limit. `ctx` is looked at on every read of
  // the archive until ReleaseContext is called; for a forward-only source, whose single read
  // may decompress a long stretch of the outer archive, its end also closes the bytes under
  // the read under way.
  static Expected<std::unique_ptr<Session>> Start(const Context& ctx, const Source& src,
                                                  std::string what);
  // Opens a pass that begins at `offset` of a zip archive, where an entry's local header lies:
  // libarchive's streaming zip reader then takes that entry for the first one, and reaches it
  // without the central directory or any entry before it.
  static Expected<std::unique_ptr<Session>> StartAtZipEntry(const Context& ctx, const Source& src,
                                                            std::string what, int64_t offset);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The next entry's header, or nullptr after the last. The entry belongs to the session and is
  // valid until the next call.
  Expected<archive_entry*> Next();
  // Reads the current entry's data: bytes read, 0 at its end.
  Expected<size_t> ReadData(std::span<std::byte> buf);
  // Stops looking at the context given to Start (an opened entry is read without one). If the
  // context ended while it was looked at, the archive's bytes may have been closed (below).
  void ReleaseContext();
  // Ends a read under way on another thread: closes the source file, so that the read in
  // progress fails and every later one too. Safe from any thread.
  void Interrupt();

  // The archive's bytes, for reads of its own beside libarchive's (by ReadAt, which leaves
  // libarchive's position alone).
  vfs::File& Bytes() { return *file_; }

  // An entry's name as the archive stores it (converted under the session's UTF-8 locale, or as
  // UTF-8 when it cannot be converted), or null when it has none.
  const char* StoredName(archive_entry* e) const;
  // The library the session reads with, for the entries it gives.
  const LibArchive& Lib() const { return *lib_; }

  // Whether libarchive reads the archive as a zip (known once the first header is read).
  bool IsZip() const;
  // Whether libarchive reads the archive as a tar of any kind.
  bool IsTar() const;
  // Whether libarchive reads the archive as a Unix ar archive (a static library, a .deb).
  bool IsAr() const;

  // The error of the libarchive call that just failed, with "archive WHAT: " in front.
  Error Failure() const;

  // Names read from an entry's header are converted when asked for; ask inside this.
  [[nodiscard]] Utf8Scope Utf8() const { return Utf8Scope(utf8_); }

 private:
  struct token {};  // only Start makes a session

 public:
  Session(token, const LibArchive& lib, std::unique_ptr<vfs::File> file, const Source& src,
          const Context& ctx, std::string what);

 private:
  friend struct SessionCallbacks;  // libarchive's callbacks, in session.cpp

  // The error for a read past readLimit_, without the archive's name.
  Error tooLarge() const;

  // Opens a pass from `offset` on with the formats and filters `configure` enables; without a
  // seek callback when `seekable` is false.
  static Expected<std::unique_ptr<Session>> start(const Context& ctx, const Source& src,
                                                  std::string what, int64_t offset,
                                                  Error (*configure)(const LibArchive&, archive*),
                                                  bool seekable);

  const LibArchive* lib_;
  std::unique_ptr<vfs::File> file_;
  int64_t size_;
  int64_t readLimit_;  // reads end here with ErrNestedTooLarge; size_ when there is no limit
  Context ctx_;
  Disarm ctxHook_;  // armed for a forward-only source while ctx_ is looked at
  std::string what_;
  archive* a_ = nullptr;
  int64_t pos_ = 0;
  size_t block_;  // how much the next read asks for: small after a seek, growing while streaming
  std::unique_ptr<std::byte[]> buf_;  // kMaxBlock bytes once the first read needs them
  Error ioErr_;  // the error a callback met, reported in place of libarchive's own text
  archive_entry* current_ = nullptr;  // the entry Next gave last, while its data is read
  std::atomic<bool> interrupted_ = false;
  locale_t utf8_ = nullptr;  // owned; null when the system has no UTF-8 locale
};

}  // namespace orva::archivefs::detail
