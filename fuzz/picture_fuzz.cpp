// Feeds arbitrary bytes to the picture registry: header parsing and, when a header is
// recognised and small, the full decoder. Damaged pictures must give errors, never crashes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "orva/picture/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  const orva::picture::Decoder* d = orva::picture::Find(bytes);
  if (!d) return 0;
  auto header = d->DecodeHeader(bytes);
  // Keep decodes small, so the fuzzer spends its time on parsing rather than on pixels.
  if (header.ok() && d->Decode && int64_t{header->Width} * header->Height <= 1 << 16) {
    (void)d->Decode(bytes, orva::picture::DecodeHint{});
    (void)d->Decode(bytes, orva::picture::DecodeHint{1, 1});
  }
  return 0;
}
