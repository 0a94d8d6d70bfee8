// Feeds arbitrary bytes to the preview server's decoding of a request and of a reply: anything a
// local process may send must give a value or a refusal, within the bounds, never a crash. A
// request that decodes must encode to the very same bytes (nothing is read that is not kept).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wire/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orva::wire::Request req;
  if (orva::wire::decode(bytes, req) && orva::wire::encode(req) != bytes) std::abort();
  orva::wire::Reply reply;
  if (orva::wire::decode(bytes, reply) && orva::wire::encode(reply) != bytes) std::abort();
  return 0;
}
