// The index read in a worker process: the worker reads it as this process would and sends it
// back whole, as bytes.
#include <fmt/format.h>

#include "archivefs/index.h"
#include "archivefs/index_wire.h"
#include "archivefs/worker.h"

namespace orva::archivefs::detail {

Expected<std::shared_ptr<const Index>> ReadIndexBounded(const Context& ctx, const Source& src,
                                                        const std::string& what, Time mtime,
                                                        const Options& o) {
  if (o.InThisProcess) return ReadIndex(ctx, src, what, mtime, o);
  if (Error e = ctx.Err()) return e;
  auto w = Worker::Start(src, what, BoundsOf(o), [&](WorkerLink& link) -> Error {
    Source here = src;
    here.open = [&link, &src](const Context&) { return link.OpenSource(src); };
    auto ix = ReadIndex(Context::Background(), here, what, mtime, o);
    if (!ix.ok()) return ix.error();
    (void)link.Send(MessageType::Result, EncodeIndex(**ix));
    return {};
  });
  if (!w.ok()) return w.error();
  auto m = (*w)->Next(ctx);
  if (!m.ok()) return m.error();
  if (m->type != MessageType::Result) {
    return Error::New(fmt::format("archive {}: the reader sent a message out of turn", what));
  }
  return DecodeIndex(m->payload, what);
}

}  // namespace orva::archivefs::detail
