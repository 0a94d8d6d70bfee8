// The index read with libarchive in a worker process: the worker sends the header records in
// batches as it reads them, and the index is built here, once, from them.
#include <fmt/format.h>

#include "archivefs/header_wire.h"
#include "archivefs/headers.h"
#include "archivefs/index.h"
#include "archivefs/worker.h"

namespace orva::archivefs::detail {
namespace {

constexpr size_t kBatchBytes = 64 * 1024;

// The worker's sink: records go out in batches of about kBatchBytes.
class SendingSink final : public HeaderSink {
 public:
  explicit SendingSink(WorkerLink& link) : link_(link) {}
  Error Declared(uint64_t entries) override {
    batch_.AddDeclared(entries);
    return {};
  }
  Error Add(const HeaderRecord& r) override {
    batch_.AddRecord(r);
    return batch_.Bytes().size() >= kBatchBytes ? Flush() : Error{};
  }
  Error Flush() {
    if (batch_.Bytes().empty()) return {};
    // A send fails once this process stopped listening: nothing more is wanted.
    if (!link_.Send(MessageType::Data, batch_.Bytes())) return Error::New("the caller is gone");
    batch_.Clear();
    return {};
  }

 private:
  WorkerLink& link_;
  HeaderBatch batch_;
};

}  // namespace

Expected<std::shared_ptr<const Index>> ReadIndexBounded(const Context& ctx, const Source& src,
                                                        const std::string& what, Time mtime,
                                                        const Options& o) {
  if (o.InThisProcess) return ReadIndex(ctx, src, what, mtime, o);
  if (Error e = ctx.Err()) return e;
  auto w = Worker::Start(src, what, BoundsOf(o), [&](WorkerLink& link) -> Error {
    Source here = src;
    here.open = [&link, &src](const Context&) { return link.OpenSource(src); };
    SendingSink sink(link);
    auto summary = ReadHeaders(Context::Background(), here, what, o, sink);
    if (!summary.ok()) return summary.error();
    if (Error e = sink.Flush()) return e;
    (void)link.Send(MessageType::Result, EncodeSummary(*summary));
    return {};
  });
  if (!w.ok()) return w.error();
  IndexBuilder b(o, mtime, what);
  for (;;) {
    auto m = (*w)->Next(ctx);
    if (!m.ok()) return m.error();
    if (m->type == MessageType::Data) {
      // The builder's bounds hold here, whatever the worker sends: past them it is stopped.
      if (Error e = ReplayHeaders(m->payload, b, what)) return e;
      continue;
    }
    if (m->type != MessageType::Result) {
      return Error::New(fmt::format("archive {}: the reader sent a message out of turn", what));
    }
    auto summary = DecodeSummary(m->payload, what);
    if (!summary.ok()) return summary.error();
    return b.Finish(std::move(*summary));
  }
}

}  // namespace orva::archivefs::detail
