/*
 * Packs header records and the pass's summary into bytes and unpacks them again. Each batch item
 * is a tag byte followed by its fields, with no separators, so AddRecord and ReplayHeaders must
 * keep the same fields, widths and order. Integers are copied as they lie in memory, which
 * requires both ends to share byte order. Reading checks the remaining length before every copy
 * and gives up at the first mismatch.
 */
#include "archivefs/header_wire.h"

#include <cstring>

#include <fmt/format.h>

namespace orva::archivefs::detail {
namespace {

enum Item : uint8_t { kDeclared = 'N', kRecord = 'H' };
// Bits of a record's second byte, telling which optional fields follow: a name, a size and a
// symlink give 1 + 2 + 16 = 19. kEncrypted is itself the value and adds no bytes.
enum Has : uint8_t {
  kName = 1,
  kSize = 2,
  kTime = 4,
  kEncrypted = 8,
  kSymlink = 16,
  kHardlink = 32,
};

template <typename T>
void put(std::string& out, T v) {
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}

void putText(std::string& out, std::string_view s) {
  put(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <typename T>
  bool Get(T& v) {
    // at_ never passes the size, so the subtraction cannot wrap, whereas adding a damaged length
    // to at_ might.
    if (in_.size() - at_ < sizeof v) return false;
    std::memcpy(&v, in_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  bool Text(std::string& s) {
    uint32_t n = 0;
    if (!Get(n) || in_.size() - at_ < n) return false;
    s.assign(in_.substr(at_, n));
    at_ += n;
    return true;
  }
  bool AtEnd() const { return at_ == in_.size(); }
  size_t Left() const { return in_.size() - at_; }

 private:
  std::string_view in_;
  size_t at_ = 0;
};

Error damaged(std::string_view what, std::string_view part) {
  return Error::New(fmt::format("archive {}: the reader's headers are damaged ({})", what, part));
}

}  // namespace

void HeaderBatch::AddDeclared(uint64_t entries) {
  bytes_.push_back(static_cast<char>(kDeclared));
  put(bytes_, entries);
}

// A record with the name "a/b" and a size takes 21 bytes: tag 1, flags 1, mode 4, size 8, name
// length 4 and text 3.
void HeaderBatch::AddRecord(const HeaderRecord& r) {
  uint8_t has = 0;
  if (r.name) has |= kName;
  if (r.size) has |= kSize;
  if (r.mtime) has |= kTime;
  if (r.encrypted) has |= kEncrypted;
  if (r.symlink) has |= kSymlink;
  if (r.hardlink) has |= kHardlink;
  bytes_.push_back(static_cast<char>(kRecord));
  put(bytes_, has);
  put(bytes_, r.posixMode);
  if (r.size) put(bytes_, *r.size);
  if (r.mtime) put(bytes_, UnixNanos(*r.mtime));
  if (r.name) putText(bytes_, *r.name);
  if (r.symlink) putText(bytes_, *r.symlink);
  if (r.hardlink) putText(bytes_, *r.hardlink);
}

Error ReplayHeaders(std::string_view batch, HeaderSink& sink, std::string_view what) {
  Reader in(batch);
  // Reused for every record so its strings can keep their buffers. Each optional field must
  // therefore be set or reset below, and a sink must copy what it wants to keep.
  HeaderRecord r;
  while (!in.AtEnd()) {
    uint8_t item = 0;
    (void)in.Get(item);
    if (item == kDeclared) {
      uint64_t entries = 0;
      if (!in.Get(entries)) return damaged(what, "a count");
      if (Error e = sink.Declared(entries)) return e;
      continue;
    }
    // An unknown tag has no known length to skip, so the rest of the batch is given up; items
    // before it have already reached the sink.
    if (item != kRecord) return damaged(what, "an item");
    uint8_t has = 0;
    if (!in.Get(has) || !in.Get(r.posixMode)) return damaged(what, "a record");
    r.size.reset();
    r.mtime.reset();
    if (has & kSize) {
      int64_t size = 0;
      if (!in.Get(size)) return damaged(what, "a size");
      r.size = size;
    }
    if (has & kTime) {
      int64_t nanos = 0;
      if (!in.Get(nanos)) return damaged(what, "a time");
      r.mtime = Time(Duration(nanos));
    }
    r.encrypted = (has & kEncrypted) != 0;
    const auto text = [&](uint8_t flag, std::optional<std::string>& field) {
      if (!(has & flag)) {
        field.reset();
        return true;
      }
      if (!field) field.emplace();
      return in.Text(*field);
    };
    // The order is that of AddRecord, and the first text that does not fit stops the others from
    // being read.
    if (!text(kName, r.name) || !text(kSymlink, r.symlink) || !text(kHardlink, r.hardlink)) {
      return damaged(what, "a name");
    }
    if (Error e = sink.Add(r)) return e;
  }
  return {};
}

std::string EncodeSummary(const HeaderSummary& s) {
  std::string out;
  put(out, static_cast<uint8_t>(s.isTar));
  put(out, static_cast<uint64_t>(s.zipEntryAt.size()));
  for (const int64_t at : s.zipEntryAt) put(out, at);
  return out;
}

Expected<HeaderSummary> DecodeSummary(std::string_view bytes, std::string_view what) {
  Reader in(bytes);
  HeaderSummary s;
  uint8_t isTar = 0;
  uint64_t offsets = 0;
  // Checked before the resize, so a damaged count cannot cause a huge allocation. Dividing avoids
  // the overflow that multiplying the count could bring: three offsets leave 24 bytes, and 24 / 8
  // = 3.
  if (!in.Get(isTar) || !in.Get(offsets) || offsets != in.Left() / sizeof(int64_t) ||
      in.Left() % sizeof(int64_t) != 0) {
    return damaged(what, "the summary");
  }
  s.isTar = isTar != 0;
  s.zipEntryAt.resize(offsets);
  for (int64_t& at : s.zipEntryAt) (void)in.Get(at);
  return s;
}

}  // namespace orva::archivefs::detail
