// What one read or write did, for files, terminals and plain descriptors alike.
#pragma once

#include <cstddef>

#include "orva/base/error.h"

namespace orva {

// Bytes moved and why it stopped. A short count may come with an error; a count of 0 with no
// error moved nothing and failed at nothing. Readers answer end of data as ErrEOF with a count
// of 0; an error number, when there is one, is found with ErrnoOf(Err).
struct [[nodiscard]] IOResult {
  size_t N = 0;
  Error Err;
};

}  // namespace orva
