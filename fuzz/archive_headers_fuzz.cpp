// Feeds arbitrary bytes as the header records a worker process sends back: a worker whose memory
// libarchive damaged may send anything, and the records go into the index that every later
// operation walks. The replay refuses them or the index built from them holds: every node is
// found by its own path, and every path walks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "archivefs/header_wire.h"
#include "archivefs/headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orva::archivefs::detail;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orva::archivefs::Options o;
  o.MaxEntries = 4096;
  IndexBuilder b(o, orva::Time{}, "fuzz-input");
  if (ReplayHeaders(bytes, b, "fuzz-input")) return 0;
  HeaderSummary summary;
  summary.isTar = size % 2 == 0;
  auto ix = b.Finish(summary);
  if (!ix.ok()) return 0;
  const Index& index = **ix;
  for (size_t i = 0; i < index.nodes.size(); ++i) {
    if (index.Find(index.nodes[i].path) != static_cast<int32_t>(i)) std::abort();
    (void)Walk(index, index.nodes[i].path, true, "stat", "fuzz-input");
  }
  return 0;
}
