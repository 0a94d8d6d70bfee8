#include "archivefs/zip_declared_entries.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace orva::archivefs::detail {
namespace {

constexpr size_t kEndRecordSize = 22;  // without its comment
constexpr size_t kMaxCommentSize = 65535;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndRecordSize = 56;
constexpr uint32_t kEndSignature = 0x06054b50;           // "PK\5\6"
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;  // "PK\6\7"
constexpr uint32_t kZip64EndSignature = 0x06064b50;      // "PK\6\6"

uint64_t littleEndian(const std::string& b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

bool readAt(vfs::File& f, int64_t offset, size_t n, std::string& out) {
  out.assign(n, '\0');
  vfs::IOResult r = f.ReadAt(std::as_writable_bytes(std::span(out.data(), n)), offset);
  return r.N == n;
}

// The count in the ZIP64 end record that the locator just before the end record points to.
std::optional<uint64_t> zip64Entries(vfs::File& f, int64_t size, int64_t endRecordAt) {
  if (endRecordAt < static_cast<int64_t>(kZip64LocatorSize)) return std::nullopt;
  std::string locator;
  if (!readAt(f, endRecordAt - static_cast<int64_t>(kZip64LocatorSize), kZip64LocatorSize,
              locator) ||
      littleEndian(locator, 0, 4) != kZip64LocatorSignature) {
    return std::nullopt;
  }
  const uint64_t recordAt = littleEndian(locator, 8, 8);
  if (recordAt > static_cast<uint64_t>(size) - kZip64EndRecordSize) return std::nullopt;
  std::string record;
  if (!readAt(f, static_cast<int64_t>(recordAt), kZip64EndRecordSize, record) ||
      littleEndian(record, 0, 4) != kZip64EndSignature) {
    return std::nullopt;
  }
  return littleEndian(record, 32, 8);
}

}  // namespace

std::optional<uint64_t> ZipDeclaredEntries(vfs::File& f, int64_t size) {
  if (size < static_cast<int64_t>(kEndRecordSize)) return std::nullopt;
  // The end record is last, followed only by its comment: it lies within the last 64 KiB.
  const size_t tailSize = static_cast<size_t>(
      std::min<int64_t>(size, static_cast<int64_t>(kEndRecordSize + kMaxCommentSize)));
  const int64_t tailAt = size - static_cast<int64_t>(tailSize);
  std::string tail;
  if (!readAt(f, tailAt, tailSize, tail)) return std::nullopt;
  for (size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
    if (littleEndian(tail, at, 4) != kEndSignature) continue;
    // A signature inside the comment is not the record: the comment must end the file.
    if (at + kEndRecordSize + littleEndian(tail, at + 20, 2) != tailSize) continue;
    uint64_t count = littleEndian(tail, at + 10, 2);
    if (auto wide = zip64Entries(f, size, tailAt + static_cast<int64_t>(at))) {
      count = std::max(count, *wide);
    }
    return count;
  }
  return std::nullopt;
}

}  // namespace orva::archivefs::detail
