// Feeds arbitrary bytes to the decoder of the index a worker process sends back: a worker whose
// memory libarchive damaged may send anything, and the index that comes out of the decoder is
// walked by every later operation. Either the bytes are refused, or every path of the index
// walks to its own node, and the index encodes to bytes that decode to the same index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archivefs/index.h"
#include "archivefs/index_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orva::archivefs::detail;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto ix = DecodeIndex(bytes, "fuzz-input");
  if (!ix.ok()) return 0;
  const Index& index = **ix;
  for (size_t i = 0; i < index.nodes.size(); ++i) {
    const Node& n = index.nodes[i];
    if (index.Find(n.path) != static_cast<int32_t>(i)) std::abort();
    (void)Walk(index, n.path, true, "stat", "fuzz-input");
  }
  const std::string again = EncodeIndex(index);
  auto back = DecodeIndex(again, "fuzz-input");
  if (!back.ok() || EncodeIndex(**back) != again) std::abort();
  return 0;
}
