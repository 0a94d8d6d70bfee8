// Header records as bytes: how a worker process hands what libarchive read to the process that
// builds the index. The worker sends them in batches as it reads, then the summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archivefs/headers.h"
#include "orva/base/expected.h"

namespace orva::archivefs::detail {

// Records and the declared count, appended in the pass's order.
class HeaderBatch {
 public:
  void AddDeclared(uint64_t entries);
  void AddRecord(const HeaderRecord& r);
  const std::string& Bytes() const { return bytes_; }
  void Clear() { bytes_.clear(); }

 private:
  std::string bytes_;
};

// Hands every item of `batch` to `sink` in order. Damaged bytes give an error naming `what`
// ("archive WHAT: the reader's headers are damaged"), as does the sink's first error.
Error ReplayHeaders(std::string_view batch, HeaderSink& sink, std::string_view what);

std::string EncodeSummary(const HeaderSummary& s);
Expected<HeaderSummary> DecodeSummary(std::string_view bytes, std::string_view what);

}  // namespace orva::archivefs::detail
