/*
 * Packs an index into one flat run of bytes and rebuilds it on the other side. Writer appends
 * fields and Reader takes them off in the same order; nothing in the bytes names a field, so
 * EncodeIndex and DecodeIndex have to change together. Numbers go in the machine's own byte order,
 * so both sides must agree on it. Decoding checks counts and node numbers as they arrive, then the
 * parent and child links in a second pass, and returns an error at the first mismatch.
 */
#include "archivefs/index_wire.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "archivefs/worker.h"

namespace orva::archivefs::detail {
namespace {

class Writer {
 public:
  template <typename T>
  void Put(T v) {
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    out_.append(b, sizeof v);
  }
  void Bytes(std::string_view s) {
    Put(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Takes values off the front of `in_`, which it does not own. at_ never passes in_.size(), so the
// subtractions below cannot wrap. A failed Get moves nothing, but a failed Bytes may already have
// consumed the length, so callers stop at the first false.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <typename T>
  bool Get(T& v) {
    if (in_.size() - at_ < sizeof v) return false;
    std::memcpy(&v, in_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  bool Bytes(std::string_view& s) {
    uint32_t n = 0;
    if (!Get(n) || in_.size() - at_ < n) return false;
    s = in_.substr(at_, n);
    at_ += n;
    return true;
  }
  // Whether `count` items of at least `each` bytes could still follow: a count is believed only
  // as far as the bytes go, before anything is reserved for it.
  bool Room(uint64_t count, size_t each) const { return count <= (in_.size() - at_) / each; }
  bool AtEnd() const { return at_ == in_.size(); }

 private:
  std::string_view in_;
  size_t at_ = 0;
};

// A node with empty strings and no children takes 45 bytes: two string lengths, size, mtime, seq,
// parent, mode, encrypted flag and child count. With 4500 bytes left, a count above 100 is
// refused.
constexpr size_t kSmallestNode = 4 + 4 + 8 + 8 + 8 + 4 + 4 + 1 + 4;

}  // namespace

std::string EncodeIndex(const Index& ix) {
  Writer w;
  w.Put(ix.entries);
  w.Put(static_cast<uint32_t>(ix.nodes.size()));
  for (const Node& n : ix.nodes) {
    w.Bytes(n.path);
    w.Bytes(n.linkText);
    w.Put(n.size);
    w.Put(UnixNanos(n.mtime));
    w.Put(n.seq);
    w.Put(n.parent);
    w.Put(static_cast<uint32_t>(n.mode));
    w.Put(static_cast<uint8_t>(n.encrypted));
    w.Put(static_cast<uint32_t>(n.children.size()));
    for (const int32_t c : n.children) w.Put(c);
  }
  // By node, so that one index always gives the same bytes.
  std::vector<std::pair<int32_t, const Error*>> errors;
  // The ids are distinct map keys, so the sort never gets as far as comparing the pointers.
  for (const auto& [id, err] : ix.dataErrors) errors.emplace_back(id, &err);
  std::sort(errors.begin(), errors.end());
  w.Put(static_cast<uint32_t>(errors.size()));
  for (const auto& [id, err] : errors) {
    w.Put(id);
    w.Bytes(EncodeError(*err));
  }
  w.Put(static_cast<uint32_t>(ix.zipEntryAt.size()));
  for (const int64_t at : ix.zipEntryAt) w.Put(at);
  return w.Take();
}

Expected<std::shared_ptr<const Index>> DecodeIndex(std::string_view bytes, std::string_view what) {
  const auto damaged = [&](std::string_view why) {
    return Error::New(fmt::format("archive {}: the reader's index is damaged ({})", what, why));
  };
  Reader r(bytes);
  auto ix = std::make_shared<Index>();
  uint32_t count = 0;
  if (!r.Get(ix->entries) || !r.Get(count)) return damaged("no header");
  // Zero is refused because node 0 is the top level, where Walk starts.
  if (count == 0 || !r.Room(count, kSmallestNode)) return damaged("node count");
  ix->byPath.Reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Node n;
    std::string_view path, link;
    int64_t mtime = 0;
    uint32_t mode = 0, children = 0;
    uint8_t encrypted = 0;
    if (!r.Bytes(path) || !r.Bytes(link) || !r.Get(n.size) || !r.Get(mtime) || !r.Get(n.seq) ||
        !r.Get(n.parent) || !r.Get(mode) || !r.Get(encrypted) || !r.Get(children) ||
        !r.Room(children, sizeof(int32_t))) {
      return damaged(fmt::format("node {}", i));
    }
    if (path.empty() || path[0] != '/' || (i == 0) != (path == "/")) return damaged("a path");
    // A parent may come later in the list than its child, so the test is against count, not i. -1
    // marks the top level, which is how Walk knows that ".." leads outside.
    if (i == 0 ? n.parent != -1 : (n.parent < 0 || static_cast<uint32_t>(n.parent) >= count)) {
      return damaged("a parent");
    }
    n.path = ix->names.Keep(path);
    n.linkText = ix->names.Keep(link);
    n.mtime = Time(Duration(mtime));
    n.mode = mode;
    n.encrypted = encrypted != 0;
    n.children.resize(children);
    for (int32_t& c : n.children) {
      // 0 is refused because the top level is nobody's child. Only the range can be tested here,
      // as the child may not have been read yet.
      if (!r.Get(c) || c <= 0 || static_cast<uint32_t>(c) >= count) return damaged("a child");
    }
    if (ix->Find(n.path) >= 0) return damaged("two nodes with one path");
    ix->nodes.push_back(std::move(n));
    ix->byPath.Add(ix->nodes, static_cast<int32_t>(i));
  }
  // Each node is the child of its own parent and of no other, so a walk down the tree ends.
  std::vector<int32_t> parentOf(count, -1);
  for (uint32_t i = 0; i < count; ++i) {
    for (const int32_t c : ix->nodes[i].children) {
      // With children {1, 1} in node 0, the second 1 finds parentOf[1] already set to 0 and fails.
      if (parentOf[static_cast<size_t>(c)] >= 0 ||
          ix->nodes[static_cast<size_t>(c)].parent != static_cast<int32_t>(i)) {
        return damaged("a child");
      }
      parentOf[static_cast<size_t>(c)] = static_cast<int32_t>(i);
    }
  }
  uint32_t errors = 0;
  // An error takes at least 8 bytes: a 4-byte node number and a 4-byte text length.
  if (!r.Get(errors) || !r.Room(errors, 8)) return damaged("error count");
  for (uint32_t i = 0; i < errors; ++i) {
    int32_t id = 0;
    std::string_view err;
    if (!r.Get(id) || !r.Bytes(err) || id < 0 || static_cast<uint32_t>(id) >= count) {
      return damaged("an entry's error");
    }
    ix->dataErrors[id] = DecodeError(err);
  }
  uint32_t offsets = 0;
  if (!r.Get(offsets) || !r.Room(offsets, sizeof(int64_t))) return damaged("offset count");
  ix->zipEntryAt.resize(offsets);
  for (int64_t& at : ix->zipEntryAt) {
    if (!r.Get(at)) return damaged("an offset");
  }
  if (!r.AtEnd()) return damaged("bytes after the end");
  return std::shared_ptr<const Index>(std::move(ix));
}

}  // namespace orva::archivefs::detail
