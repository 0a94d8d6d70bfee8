#include "archivefs/entry_file.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace orva::archivefs::detail {
namespace {
constexpr size_t kSkipBuffer = 64 * 1024;
}  // namespace

Expected<std::unique_ptr<Session>> EntryFile::reachZipEntry(const Context& ctx) const {
  const Index& ix = *a_->index;
  const Node& n = ix.nodes[static_cast<size_t>(id_)];
  using Reached = Expected<std::unique_ptr<Session>>;
  const auto none = [] { return Reached(std::unique_ptr<Session>()); };
  if (n.seq < 0 || static_cast<size_t>(n.seq) >= ix.zipEntryAt.size()) return none();
  auto s = Session::StartAtZipEntry(ctx, a_->source, a_->label,
                                    ix.zipEntryAt[static_cast<size_t>(n.seq)]);
  // Any failure but the caller's own is left to the pass that steps through the archive, which
  // reports what is wrong with it in its own terms.
  if (!s.ok()) return ctx.Err() ? Reached(ctx.Err()) : none();
  auto e = (*s)->Next();
  if (!e.ok()) return ctx.Err() ? Reached(ctx.Err()) : none();
  // The header found there must be the entry's own: the offsets were matched to the entries by
  // their order alone, and a local header may name another file than the directory does.
  if (*e == nullptr) return none();
  const char* raw = (*s)->StoredName(*e);
  if (CleanEntryName(raw ? raw : "") != n.path) return none();
  // The size must agree too: the directory's sizes are the ones that count, and a local header
  // that says otherwise (zeros, from some writers) would end the data in the wrong place. A
  // header whose sizes follow the data says none.
  const LibArchive& la = (*s)->Lib();
  if (la.archive_entry_size_is_set(*e) && la.archive_entry_size(*e) != n.size) return none();
  (*s)->ReleaseContext();
  if (Error ended = ctx.Err()) return ended;  // the bytes may have been closed as it ended
  return s;
}

Expected<std::unique_ptr<Session>> EntryFile::reach(const Context& ctx) const {
  auto direct = reachZipEntry(ctx);
  if (!direct.ok() || *direct) return direct;
  auto s = Session::Start(ctx, a_->source, a_->label);
  if (!s.ok()) return s.error();
  const int64_t seq = a_->index->nodes[static_cast<size_t>(id_)].seq;
  for (int64_t i = 0; i <= seq; ++i) {
    auto e = (*s)->Next();
    if (!e.ok()) return Wrap("open " + where_, e.error());
    if (*e == nullptr) {
      return Error::New(fmt::format("open {}: the archive ended before the entry", where_));
    }
  }
  (*s)->ReleaseContext();
  if (Error ended = ctx.Err()) return ended;  // the bytes may have been closed as it ended
  return s;
}

Expected<std::unique_ptr<vfs::File>> EntryFile::Open(const Context& ctx,
                                                     std::shared_ptr<const Archive> a, int32_t id,
                                                     std::string where, std::string name) {
  auto f =
      std::make_unique<EntryFile>(token{}, std::move(a), id, std::move(where), std::move(name));
  auto s = f->reach(ctx);
  if (!s.ok()) return s.error();
  f->session_ = std::move(*s);
  return std::unique_ptr<vfs::File>(std::move(f));
}

Error EntryFile::closedErr(std::string_view op) const {
  return Error::Wrap(fmt::format("{} {}: {}", op, where_, ErrClosed.message()), {ErrClosed});
}

Error EntryFile::Close() {
  if (closed_.exchange(true)) return closedErr("close");
  std::lock_guard lk(mu_);
  if (session_) session_->Interrupt();
  return {};
}

Error EntryFile::seekTo(int64_t offset) {
  if (offset < streamPos_) {
    auto s = reach(Context::Background());
    if (!s.ok()) return s.error();
    std::lock_guard lk(mu_);
    session_ = std::move(*s);
    if (closed_) session_->Interrupt();
    streamPos_ = 0;
    atEnd_ = false;
  }
  std::vector<std::byte> scratch;
  while (streamPos_ < offset && !atEnd_) {
    if (scratch.empty()) scratch.resize(kSkipBuffer);
    const auto want = static_cast<size_t>(std::min<int64_t>(offset - streamPos_, kSkipBuffer));
    auto n = session_->ReadData(std::span(scratch.data(), want));
    if (!n.ok()) return Wrap("read " + where_, n.error());
    if (*n == 0) atEnd_ = true;
    streamPos_ += static_cast<int64_t>(*n);
  }
  return {};
}

vfs::IOResult EntryFile::Read(std::span<std::byte> buf) {
  std::lock_guard rl(readMu_);
  if (closed_) return {0, closedErr("read")};
  if (Error e = seekTo(readPos_)) return {0, closed_ ? closedErr("read") : e};
  if (buf.empty()) return {};
  if (atEnd_ || streamPos_ < readPos_) return {0, ErrEOF};
  auto n = session_->ReadData(buf);
  if (!n.ok()) return {0, closed_ ? closedErr("read") : Wrap("read " + where_, n.error())};
  if (*n == 0) {
    atEnd_ = true;
    return {0, ErrEOF};
  }
  streamPos_ += static_cast<int64_t>(*n);
  readPos_ = streamPos_;
  return {*n, {}};
}

vfs::IOResult EntryFile::ReadAt(std::span<std::byte> buf, int64_t offset) {
  if (offset < 0) return {0, Error::New(fmt::format("readat {}: negative offset", where_))};
  std::lock_guard rl(readMu_);
  if (closed_) return {0, closedErr("read")};
  if (Error e = seekTo(offset)) return {0, closed_ ? closedErr("read") : e};
  vfs::IOResult r;
  if (streamPos_ < offset) return {0, ErrEOF};
  // Like a full read: keep going until the buffer is full or the data ends.
  while (r.N < buf.size()) {
    if (atEnd_) {
      r.Err = ErrEOF;
      break;
    }
    auto n = session_->ReadData(buf.subspan(r.N));
    if (!n.ok()) {
      r.Err = closed_ ? closedErr("read") : Wrap("read " + where_, n.error());
      break;
    }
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

vfs::IOResult EntryFile::Write(std::span<const std::byte>) {
  return {0, Error::Wrap(fmt::format("write {}: {}", where_, vfs::ErrReadOnly.message()),
                         {vfs::ErrReadOnly})};
}

}  // namespace orva::archivefs::detail
