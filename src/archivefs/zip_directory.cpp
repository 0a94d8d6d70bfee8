#include "archivefs/zip_directory.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace orva::archivefs::detail {
namespace {

constexpr size_t kEndRecordSize = 22;  // without its comment
constexpr size_t kMaxCommentSize = 65535;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndRecordSize = 56;
constexpr size_t kDirectoryRecordSize = 46;     // without its name, extra field and comment
constexpr uint32_t kEndSignature = 0x06054b50;  // "PK\5\6"
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;  // "PK\6\7"
constexpr uint32_t kZip64EndSignature = 0x06064b50;      // "PK\6\6"
constexpr uint32_t kDirectorySignature = 0x02014b50;     // "PK\1\2"
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kInZip64Extra = 0xffffffff;  // a 32-bit field whose value lies in the extra
constexpr size_t kDirectoryBlock = 16 * 1024;

uint64_t littleEndian(std::string_view b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

bool readAt(vfs::File& f, int64_t offset, size_t n, std::string& out) {
  out.assign(n, '\0');
  IOResult r = f.ReadAt(std::as_writable_bytes(std::span(out.data(), n)), offset);
  return r.N == n;
}

// The ZIP64 end record that the locator just before the end record at `endRecordAt` points to,
// read into `end`; false when there is none.
bool readZip64End(vfs::File& f, int64_t size, int64_t endRecordAt, ZipEnd& end) {
  if (endRecordAt < static_cast<int64_t>(kZip64LocatorSize)) return false;
  std::string locator;
  if (!readAt(f, endRecordAt - static_cast<int64_t>(kZip64LocatorSize), kZip64LocatorSize,
              locator) ||
      littleEndian(locator, 0, 4) != kZip64LocatorSignature) {
    return false;
  }
  const uint64_t recordAt = littleEndian(locator, 8, 8);
  if (recordAt > static_cast<uint64_t>(size) - kZip64EndRecordSize) return false;
  std::string record;
  if (!readAt(f, static_cast<int64_t>(recordAt), kZip64EndRecordSize, record) ||
      littleEndian(record, 0, 4) != kZip64EndSignature) {
    return false;
  }
  end.entries = std::max(end.entries, littleEndian(record, 32, 8));
  end.directorySize = littleEndian(record, 40, 8);
  end.directoryOffset = littleEndian(record, 48, 8);
  end.directoryEnd = static_cast<int64_t>(recordAt);
  return true;
}

// Reads the central directory front to back through one small buffer, so that a large
// directory costs no more memory than a small one.
class DirectoryReader {
 public:
  DirectoryReader(vfs::File& f, int64_t from, int64_t to) : f_(f), pos_(from), end_(to) {}

  // The next `n` bytes, or an empty view when the directory ends first or a read fails. Valid
  // until the next call.
  std::string_view take(size_t n) {
    if (static_cast<int64_t>(n) > end_ - pos_) return {};
    if (n > buf_.size() - at_) {
      // The bytes not taken yet move to the front; the rest of the buffer is filled after them.
      std::string next(std::max(n, kDirectoryBlock), '\0');
      const size_t kept = buf_.size() - at_;
      std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(at_), buf_.end(), next.begin());
      const auto want = static_cast<size_t>(std::min<int64_t>(
          static_cast<int64_t>(next.size() - kept), end_ - pos_ - static_cast<int64_t>(kept)));
      next.resize(kept + want);
      IOResult r = f_.ReadAt(std::as_writable_bytes(std::span(next.data() + kept, want)),
                             pos_ + static_cast<int64_t>(kept));
      if (r.N != want) return {};
      buf_.swap(next);
      at_ = 0;
    }
    const std::string_view out(buf_.data() + at_, n);
    at_ += n;
    pos_ += static_cast<int64_t>(n);
    return out;
  }

 private:
  vfs::File& f_;
  int64_t pos_, end_;  // the file position of buf_[at_], and where the directory ends
  std::string buf_;
  size_t at_ = 0;
};

// The local header offset of one directory record: its 32-bit field, or the ZIP64 extra field's
// value when the field says it is there. Nothing when the extra field is missing or short.
std::optional<uint64_t> localHeaderOffset(std::string_view record, std::string_view extra) {
  const uint64_t offset = littleEndian(record, 42, 4);
  if (offset != kInZip64Extra) return offset;
  // The ZIP64 extra field holds, in this order, only the values whose fields are all ones:
  // uncompressed size, compressed size, local header offset.
  size_t skip = 0;
  if (littleEndian(record, 24, 4) == kInZip64Extra) skip += 8;
  if (littleEndian(record, 20, 4) == kInZip64Extra) skip += 8;
  for (size_t at = 0; at + 4 <= extra.size();) {
    const uint64_t id = littleEndian(extra, at, 2);
    const size_t len = littleEndian(extra, at + 2, 2);
    if (at + 4 + len > extra.size()) break;
    if (id == kZip64ExtraId) {
      if (skip + 8 > len) return std::nullopt;
      return littleEndian(extra, at + 4 + skip, 8);
    }
    at += 4 + len;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ZipEnd> ReadZipEnd(vfs::File& f, int64_t size) {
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
    ZipEnd end;
    end.entries = littleEndian(tail, at + 10, 2);
    end.directorySize = littleEndian(tail, at + 12, 4);
    end.directoryOffset = littleEndian(tail, at + 16, 4);
    end.directoryEnd = tailAt + static_cast<int64_t>(at);
    readZip64End(f, size, end.directoryEnd, end);
    return end;
  }
  return std::nullopt;
}

std::vector<int64_t> ZipLocalHeaderOffsets(vfs::File& f, int64_t size, const ZipEnd& end,
                                           uint64_t maxEntries, uint64_t maxBytes) {
  // libarchive takes the directory from where it finds it, allowing for bytes put in front of
  // the archive; offsets are used here only when no such allowance is needed, so that both
  // read the same directory the same way.
  if (end.entries > maxEntries || end.directorySize > maxBytes ||
      end.directoryOffset > static_cast<uint64_t>(end.directoryEnd) ||
      end.directoryOffset + end.directorySize != static_cast<uint64_t>(end.directoryEnd)) {
    return {};
  }
  DirectoryReader dir(f, static_cast<int64_t>(end.directoryOffset), end.directoryEnd);
  std::vector<int64_t> offsets;
  offsets.reserve(static_cast<size_t>(end.entries));
  for (uint64_t i = 0; i < end.entries; ++i) {
    // Copied: the view `take` gives ends at its next call.
    std::array<char, kDirectoryRecordSize> fixed{};
    const std::string_view taken = dir.take(kDirectoryRecordSize);
    if (taken.size() != fixed.size()) return {};
    std::copy(taken.begin(), taken.end(), fixed.begin());
    const std::string_view record(fixed.data(), fixed.size());
    if (littleEndian(record, 0, 4) != kDirectorySignature) return {};
    const size_t nameLen = littleEndian(record, 28, 2);
    const size_t extraLen = littleEndian(record, 30, 2);
    const size_t commentLen = littleEndian(record, 32, 2);
    if (nameLen > 0 && dir.take(nameLen).empty()) return {};
    const std::string_view extra = extraLen > 0 ? dir.take(extraLen) : std::string_view();
    if (extra.size() != extraLen) return {};
    const auto offset = localHeaderOffset(record, extra);
    if (!offset || *offset >= static_cast<uint64_t>(size)) return {};
    if (commentLen > 0 && dir.take(commentLen).empty()) return {};
    offsets.push_back(static_cast<int64_t>(*offset));
  }
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  return offsets;
}

}  // namespace orva::archivefs::detail
