// An entry opened for reading: a libarchive pass positioned at the entry's data (archivefs/
// entry_stream.h). Reads go forward through the decompressed data; a ReadAt behind the current
// position starts a new pass, one ahead of it reads up to there. Close may come from another
// thread while a read is under way: it interrupts the pass under the read, which then fails.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "archivefs/archive_volume.h"
#include "archivefs/entry_stream.h"

namespace orva::archivefs::detail {

class EntryFile final : public vfs::File {
 public:
  // Reaches the entry `id` of `a`. `where` names it in messages, `name` is its record's name.
  // Looks at `ctx` on every read of the archive until the entry is reached.
  static Expected<std::unique_ptr<vfs::File>> Open(const Context& ctx,
                                                   std::shared_ptr<const Archive> a, int32_t id,
                                                   std::string where, std::string name);

  Error Close() override;
  IOResult Read(std::span<std::byte> buf) override;
  IOResult ReadAt(std::span<std::byte> buf, int64_t offset) override;
  Expected<vfs::FileInfo> Stat() override;
  Error Sync() override { return {}; }
  IOResult Write(std::span<const std::byte> buf) override;

 private:
  struct token {};  // only Open makes a file

 public:
  EntryFile(token, std::shared_ptr<const Archive> a, int32_t id, std::string where,
            std::string name)
      : a_(std::move(a)), id_(id), where_(std::move(where)), name_(std::move(name)) {}

 private:
  // Puts the pass at `offset` of the entry's data. Holds readMu_.
  Error seekTo(int64_t offset);
  Error closedErr(std::string_view op) const;

  std::shared_ptr<const Archive> a_;
  int32_t id_;
  std::string where_, name_;
  std::mutex readMu_;  // one read at a time
  std::mutex mu_;      // guards stream_ against a Close from another thread
  std::unique_ptr<EntryStream> stream_;
  int64_t streamPos_ = 0;  // where the pass is in the entry's data
  int64_t readPos_ = 0;    // where the next Read starts
  bool atEnd_ = false;     // the pass has given all of the entry's data
  std::atomic<bool> closed_ = false;
};

}  // namespace orva::archivefs::detail
