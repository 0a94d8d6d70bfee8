// An entry's data as a stream: a libarchive pass stopped at the entry, in this process or in a
// worker process of its own (archivefs/worker.h), which the entry file reads forward.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "archivefs/archive_volume.h"
#include "orva/base/context.h"
#include "orva/base/expected.h"

namespace orva::archivefs::detail {

class EntryStream {
 public:
  virtual ~EntryStream() = default;
  // The next bytes of the entry's data: how many, 0 at its end. Errors carry no name; the
  // caller puts the entry's in front.
  virtual Expected<size_t> Read(std::span<std::byte> buf) = 0;
  // Makes a read under way on another thread, and every later one, fail. Safe from any thread.
  virtual void Interrupt() = 0;
};

// A pass over the archive `a` up to the entry `id` (`where` names it in messages), read where the
// archive says: in a worker bounded as its options say, or in this process. `ctx` bounds reaching
// the entry; the data is read afterwards without it, each read bounded by the worker's time.
Expected<std::unique_ptr<EntryStream>> OpenEntryStream(const Context& ctx, const Archive& a,
                                                       int32_t id, const std::string& where);

}  // namespace orva::archivefs::detail
