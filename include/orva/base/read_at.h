// Reading a file at an offset until a buffer is full, as every reader of a file's head needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "orva/base/expected.h"

namespace orva {

// Fills `buf` from `offset` on in the file `fd` (borrowed), retrying interruptions; answers how
// many bytes it read, fewer only where the file ends. A failed read is "WHAT: cause".
Expected<size_t> ReadAt(int fd, uint64_t offset, std::span<std::byte> buf, std::string_view what);

}  // namespace orva
