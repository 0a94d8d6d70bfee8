// Where an archive's bytes come from: a file on a host volume, or bytes in memory. Every pass of
// libarchive over the archive gets a file of its own, so passes never share a position.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/vfs/vfs.h"

namespace orva::archivefs::detail {

struct Source {
  // Opens the archive's bytes for reading (by ReadAt); the caller owns the file.
  std::function<Expected<std::unique_ptr<vfs::File>>(const Context&)> open;
  int64_t size = 0;  // the archive's size in bytes
  // The bytes are an entry of another archive: a read at an offset decompresses everything
  // before it. Passes then read forward only (no look at the end first, as libarchive's zip
  // reader would; a 7z, which has its header at the end, is the one exception) and never
  // beyond `readLimit`.
  bool forwardOnly = false;
  int64_t readLimit = 0;  // with forwardOnly: the most bytes read from the start
  // `open` may be called in a worker process of its own (a file on the local volume, bytes in
  // memory): the worker then reads the bytes itself rather than through this process.
  bool openInWorker = false;
};

// The file `path` on `host`, expected to be `size` bytes long: a file found with another size has
// changed since its index was read, and opening it fails saying so.
Source HostSource(std::shared_ptr<vfs::FS> host, std::string path, int64_t size);

// Bytes held in memory, shared by every file opened from them.
Source MemorySource(std::shared_ptr<const std::string> bytes);

}  // namespace orva::archivefs::detail
