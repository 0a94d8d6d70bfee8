#include "archivefs/entry_stream.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "archivefs/session.h"
#include "archivefs/worker.h"

namespace orva::archivefs::detail {
namespace {

constexpr size_t kDataMessage = 64 * 1024;

// A pass that starts at a zip entry's own header; null when the entry's offset is not known or
// the header there is not the entry's, and the caller then steps through the archive instead.
Expected<std::unique_ptr<Session>> reachZipEntry(const Context& ctx, const Archive& a, int32_t id) {
  const Index& ix = *a.index;
  const Node& n = ix.nodes[static_cast<size_t>(id)];
  using Reached = Expected<std::unique_ptr<Session>>;
  const auto none = [] { return Reached(std::unique_ptr<Session>()); };
  if (n.seq < 0 || static_cast<size_t>(n.seq) >= ix.zipEntryAt.size()) return none();
  auto s =
      Session::StartAtZipEntry(ctx, a.source, a.label, ix.zipEntryAt[static_cast<size_t>(n.seq)]);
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

Expected<std::unique_ptr<Session>> reach(const Context& ctx, const Archive& a, int32_t id,
                                         const std::string& where) {
  auto direct = reachZipEntry(ctx, a, id);
  if (!direct.ok() || *direct) return direct;
  auto s = Session::Start(ctx, a.source, a.label);
  if (!s.ok()) return s.error();
  const int64_t seq = a.index->nodes[static_cast<size_t>(id)].seq;
  for (int64_t i = 0; i <= seq; ++i) {
    auto e = (*s)->Next();
    if (!e.ok()) return Wrap("open " + where, e.error());
    if (*e == nullptr) {
      return Error::New(fmt::format("open {}: the archive ended before the entry", where));
    }
  }
  (*s)->ReleaseContext();
  if (Error ended = ctx.Err()) return ended;  // the bytes may have been closed as it ended
  return s;
}

// The pass in this process.
class SessionStream final : public EntryStream {
 public:
  explicit SessionStream(std::unique_ptr<Session> s) : s_(std::move(s)) {}
  Expected<size_t> Read(std::span<std::byte> buf) override { return s_->ReadData(buf); }
  void Interrupt() override { s_->Interrupt(); }

 private:
  std::unique_ptr<Session> s_;
};

// The worker's side: the pass, then the data as messages until its end or a failure. The bytes
// of the archive come through `link` where the worker cannot open them itself.
Error streamFromWorker(WorkerLink& link, const Archive& a, int32_t id, const std::string& where) {
  Archive here = a;
  here.source.open = [&link, &a](const Context&) { return link.OpenSource(a.source); };
  auto s = reach(Context::Background(), here, id, where);
  if (!s.ok()) return s.error();
  if (!link.Send(MessageType::Result, {})) return {};
  std::string buf(kDataMessage, '\0');
  for (;;) {
    auto n = (*s)->ReadData(std::span(reinterpret_cast<std::byte*>(buf.data()), buf.size()));
    if (!n.ok()) return n.error();
    if (*n == 0) {
      (void)link.Send(MessageType::End, {});
      return {};
    }
    // A send fails once this process stopped reading: nothing more is wanted.
    if (!link.Send(MessageType::Data, std::string_view(buf.data(), *n))) return {};
  }
}

// The pass in a worker: its data arrives as messages, each read taking from the last one.
class WorkerStream final : public EntryStream {
 public:
  explicit WorkerStream(std::unique_ptr<Worker> w) : w_(std::move(w)) {}

  Expected<size_t> Read(std::span<std::byte> buf) override {
    while (at_ == pending_.size()) {
      if (ended_) return size_t{0};
      auto m = w_->Next(Context::Background());
      if (!m.ok()) return m.error();
      if (m->type == MessageType::End) {
        ended_ = true;
        continue;
      }
      if (m->type != MessageType::Data) return Error::New("the reader sent a message out of turn");
      pending_ = std::move(m->payload);
      at_ = 0;
    }
    const size_t n = std::min(buf.size(), pending_.size() - at_);
    std::memcpy(buf.data(), pending_.data() + at_, n);
    at_ += n;
    return n;
  }
  void Interrupt() override { w_->Interrupt(); }

 private:
  std::unique_ptr<Worker> w_;
  std::string pending_;
  size_t at_ = 0;
  bool ended_ = false;
};

}  // namespace

Expected<std::unique_ptr<EntryStream>> OpenEntryStream(const Context& ctx, const Archive& a,
                                                       int32_t id, const std::string& where) {
  if (a.inThisProcess) {
    auto s = reach(ctx, a, id, where);
    if (!s.ok()) return s.error();
    return std::unique_ptr<EntryStream>(std::make_unique<SessionStream>(std::move(*s)));
  }
  if (Error e = ctx.Err()) return e;
  auto w = Worker::Start(a.source, a.label, a.bounds, [&a, id, &where](WorkerLink& link) {
    return streamFromWorker(link, a, id, where);
  });
  if (!w.ok()) return w.error();
  auto reached = (*w)->Next(ctx);
  if (!reached.ok()) return reached.error();
  if (reached->type != MessageType::Result) {
    return Error::New(fmt::format("open {}: the reader sent a message out of turn", where));
  }
  return std::unique_ptr<EntryStream>(std::make_unique<WorkerStream>(std::move(*w)));
}

}  // namespace orva::archivefs::detail
