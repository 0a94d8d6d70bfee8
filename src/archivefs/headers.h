// Reading an archive's index in two halves: one pass of libarchive over the headers, which hands
// each entry's header on as a plain record, and the builder that makes the index of those
// records. The halves meet in this process, or across the socket of a worker process
// (archivefs/worker.h), where libarchive runs and only the records come back: the index is then
// built once, here, and nothing of libarchive's memory is copied.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archivefs/index.h"
#include "archivefs/source.h"
#include "orva/archivefs/archivefs.h"
#include "orva/base/context.h"
#include "orva/base/expected.h"

namespace orva::archivefs::detail {

// One entry's header as libarchive gave it, before its name is cleaned.
struct HeaderRecord {
  std::optional<std::string> name;  // as stored; absent when the entry has none
  uint32_t posixMode = 0;           // the mode word, with the type an ar member leaves out
  std::optional<int64_t> size;
  std::optional<Time> mtime;
  bool encrypted = false;
  std::optional<std::string> symlink;   // a symbolic link's target as stored
  std::optional<std::string> hardlink;  // the entry a hard link names, as stored
};

// What the pass found besides the entries.
struct HeaderSummary {
  bool isTar = false;               // libarchive read it as a tar of some kind
  std::vector<int64_t> zipEntryAt;  // a zip's local header offsets, one an entry, or none
};

// Where the pass hands what it reads. A sink's error ends the pass with that error.
class HeaderSink {
 public:
  virtual ~HeaderSink() = default;
  // The number of entries the archive declares before any is read (a zip's end says it).
  virtual Error Declared(uint64_t entries) = 0;
  virtual Error Add(const HeaderRecord& r) = 0;
};

// One pass of libarchive over every header of the archive, never its data. Looks at `ctx` on
// every read. `what` names the archive in messages; `o` bounds what a zip's directory read
// beside libarchive may take.
Expected<HeaderSummary> ReadHeaders(const Context& ctx, const Source& src, const std::string& what,
                                    const Options& o, HeaderSink& sink);

// Makes the index of the records a pass gives, in their order.
class IndexBuilder final : public HeaderSink {
 public:
  // `mtime` stands in for entries and implied directories without a time.
  IndexBuilder(const Options& o, Time mtime, std::string what);
  ~IndexBuilder() override;
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;

  // Refuses an archive that declares more entries than the bounds allow.
  Error Declared(uint64_t entries) override;
  // Errors: ErrTooManyEntries past the bounds.
  Error Add(const HeaderRecord& r) override;
  // The index, once the pass is over: hard links resolved, directories sorted. A tar without
  // entries is one only when its name says tar (ErrNotArchive otherwise).
  Expected<std::shared_ptr<const Index>> Finish(HeaderSummary summary);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orva::archivefs::detail
