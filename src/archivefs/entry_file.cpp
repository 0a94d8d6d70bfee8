/*
 * Serves sequential and positioned reads of one archive entry from a stream that only moves
 * forward. Read and ReadAt share that stream under readMu_ and call seekTo first to put it where
 * they need it; only Read moves readPos_. Close takes mu_ alone, so it need not wait for a read,
 * and sets closed_ before interrupting, which lets the failed read report ErrClosed.
 */
#include "archivefs/entry_file.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace orva::archivefs::detail {
namespace {
constexpr size_t kSkipBuffer = 64 * 1024;
}  // namespace

Expected<std::unique_ptr<vfs::File>> EntryFile::Open(const Context& ctx,
                                                     std::shared_ptr<const Archive> a, int32_t id,
                                                     std::string where, std::string name) {
  auto f =
      std::make_unique<EntryFile>(token{}, std::move(a), id, std::move(where), std::move(name));
  // The arguments were moved into the file above, so its members are used from here on.
  auto s = OpenEntryStream(ctx, *f->a_, f->id_, f->where_);
  if (!s.ok()) return s.error();
  f->stream_ = std::move(*s);
  return std::unique_ptr<vfs::File>(std::move(f));
}

Error EntryFile::closedErr(std::string_view op) const {
  return Error::Wrap(fmt::format("{} {}: {}", op, where_, ErrClosed.message()), {ErrClosed});
}

Error EntryFile::Close() {
  if (closed_.exchange(true)) return closedErr("close");
  std::lock_guard lk(mu_);
  if (stream_) stream_->Interrupt();
  return {};
}

Error EntryFile::seekTo(int64_t offset) {
  if (offset < streamPos_) {
    auto s = OpenEntryStream(Context::Background(), *a_, id_, where_);
    if (!s.ok()) return s.error();
    // Held for the swap alone, so that a Close need not wait while the new pass is reached.
    std::lock_guard lk(mu_);
    stream_ = std::move(*s);
    // A Close during the reopening interrupted only the old stream, so the new one must be stopped
    // here.
    if (closed_) stream_->Interrupt();
    streamPos_ = 0;
    atEnd_ = false;
  }
  std::vector<std::byte> scratch;
  while (streamPos_ < offset && !atEnd_) {
    if (scratch.empty()) scratch.resize(kSkipBuffer);
    // Skipping from 0 to 100000 asks for at most 65536 bytes, then, if all came, for 34464.
    const auto want = static_cast<size_t>(std::min<int64_t>(offset - streamPos_, kSkipBuffer));
    auto n = stream_->Read(std::span(scratch.data(), want));
    if (!n.ok()) return Wrap("read " + where_, n.error());
    if (*n == 0) atEnd_ = true;
    streamPos_ += static_cast<int64_t>(*n);
  }
  return {};
}

IOResult EntryFile::Read(std::span<std::byte> buf) {
  std::lock_guard rl(readMu_);
  if (closed_) return {0, closedErr("read")};
  if (Error e = seekTo(readPos_)) return {0, closed_ ? closedErr("read") : e};
  // Must precede the stream read: its 0 bytes for an empty buffer would be taken for the end.
  if (buf.empty()) return {};
  if (atEnd_ || streamPos_ < readPos_) return {0, ErrEOF};
  auto n = stream_->Read(buf);
  if (!n.ok()) return {0, closed_ ? closedErr("read") : Wrap("read " + where_, n.error())};
  if (*n == 0) {
    atEnd_ = true;
    return {0, ErrEOF};
  }
  streamPos_ += static_cast<int64_t>(*n);
  readPos_ = streamPos_;
  return {*n, {}};
}

IOResult EntryFile::ReadAt(std::span<std::byte> buf, int64_t offset) {
  if (offset < 0) return {0, Error::New(fmt::format("readat {}: negative offset", where_))};
  std::lock_guard rl(readMu_);
  if (closed_) return {0, closedErr("read")};
  if (Error e = seekTo(offset)) return {0, closed_ ? closedErr("read") : e};
  IOResult r;
  // Only an offset past the end stops here; one exactly at the end gets ErrEOF from the loop,
  // unless the buffer is empty.
  if (streamPos_ < offset) return {0, ErrEOF};
  // Like a full read: keep going until the buffer is full or the data ends.
  while (r.N < buf.size()) {
    if (atEnd_) {
      r.Err = ErrEOF;
      break;
    }
    auto n = stream_->Read(buf.subspan(r.N));
    if (!n.ok()) {
      r.Err = closed_ ? closedErr("read") : Wrap("read " + where_, n.error());
      break;
    }
    // The next round turns this into ErrEOF, so a buffer filled exactly by the last bytes returns
    // no error.
    if (*n == 0) atEnd_ = true;
    r.N += *n;
    streamPos_ += static_cast<int64_t>(*n);
  }
  return r;
}

Expected<vfs::FileInfo> EntryFile::Stat() {
  const Node& n = a_->index->nodes[static_cast<size_t>(id_)];
  vfs::FileInfo fi;
  fi.Name = name_;
  fi.Size = n.size;
  fi.Mode = n.mode;
  fi.ModTime = n.mtime;
  return fi;
}

IOResult EntryFile::Write(std::span<const std::byte>) {
  return {0, Error::Wrap(fmt::format("write {}: {}", where_, vfs::ErrReadOnly.message()),
                         {vfs::ErrReadOnly})};
}

}  // namespace orva::archivefs::detail
