// The trash info file both ways. Arbitrary bytes as a name must come back unchanged through the
// writer and the reader; arbitrary bytes as a file must read as an error or as a record whose
// path, written again, reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vfs/localfs/trash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace d = orva::localfs::detail;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto back = d::parseTrashInfo(d::trashInfo(bytes, orva::Time{}));
  if (!back || back->path != bytes) std::abort();
  const std::string escaped = d::escapeTrashPath(bytes);
  for (char c : escaped) {
    if (c == '\n' || c == '\r' || c == '\0') std::abort();
  }

  auto read = d::parseTrashInfo(bytes);
  if (read) {
    auto again = d::parseTrashInfo(d::trashInfo(read->path, orva::Time{}));
    if (!again || again->path != read->path) std::abort();
  }
  return 0;
}
