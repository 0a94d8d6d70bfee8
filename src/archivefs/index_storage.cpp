/*
 * Stores the index's strings and finds nodes by path. Views handed out point into heap blocks that
 * stay put while the list of blocks grows. The table only gains entries, never drops one, which
 * lets a probe stop at the first empty slot.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "archivefs/index.h"

namespace orva::archivefs::detail {
namespace {
constexpr size_t kNameBlock = 64 * 1024;
constexpr size_t kFirstSlots = 64;
}  // namespace

std::string_view NameStore::Keep(std::string_view s) {
  if (s.empty()) return {};
  // `used_` never exceeds `room_`, so the unsigned subtraction cannot wrap; before the first block
  // both are 0 and any name opens one.
  if (s.size() > room_ - used_) {
    // A name longer than a block gets a block of its own; the block being filled stays last.
    const size_t size = std::max(kNameBlock, s.size());
    auto block = std::make_unique_for_overwrite<char[]>(size);
    if (s.size() > kNameBlock && !blocks_.empty()) {
      std::memcpy(block.get(), s.data(), s.size());
      const std::string_view kept(block.get(), s.size());
      blocks_.insert(blocks_.end() - 1, std::move(block));
      return kept;
    }
    blocks_.push_back(std::move(block));
    used_ = 0;
    room_ = size;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, s.data(), s.size());
  used_ += s.size();
  return {at, s.size()};
}

uint32_t PathTable::hashOf(std::string_view path) {
  // FNV-1a: short paths, one pass, no allocation.
  uint32_t h = 2166136261u;
  for (const char c : path) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

int32_t PathTable::Find(const std::deque<Node>& nodes, std::string_view path) const {
  if (slots_.empty()) return -1;
  const uint32_t h = hashOf(path);
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.id < 0) return -1;
    if (s.hash == h && nodes[static_cast<size_t>(s.id)].path == path) return s.id;
  }
}

void PathTable::place(Slot s) {
  const size_t mask = slots_.size() - 1;
  size_t i = s.hash & mask;
  while (slots_[i].id >= 0) i = (i + 1) & mask;
  slots_[i] = s;
}

void PathTable::Reserve(size_t n) {
  // At most three quarters full.
  const size_t want = std::bit_ceil(std::max(kFirstSlots, n + n / 3 + 1));
  if (want <= slots_.size()) return;
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(want));
  for (const Slot& s : old) {
    // The hash kept in the slot is enough to file it again, so growing reads no node's path.
    if (s.id >= 0) place(s);
  }
}

void PathTable::Add(const std::deque<Node>& nodes, int32_t id) {
  // With no slots yet, 4 > 0 makes the first 64. The 48th node still fits there (192 > 192 is
  // false); the 49th reserves for 96, and `bit_ceil(129)` gives 256.
  if ((used_ + 1) * 4 > slots_.size() * 3) Reserve(std::max<size_t>(used_ + 1, used_ * 2));
  place({hashOf(nodes[static_cast<size_t>(id)].path), id});
  ++used_;
}

}  // namespace orva::archivefs::detail
