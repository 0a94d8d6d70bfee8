#include "archivefs/signature.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "orva/vfs/errors.h"

namespace orva::archivefs::detail {
namespace {

using Bytes = std::span<const std::byte>;

unsigned char at(Bytes b, size_t i) { return static_cast<unsigned char>(b[i]); }

bool startsWith(Bytes b, std::string_view sig, size_t offset = 0) {
  if (b.size() < offset + sig.size()) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    if (at(b, offset + i) != static_cast<unsigned char>(sig[i])) return false;
  }
  return true;
}

uint32_t le32(Bytes b, size_t offset) {
  return uint32_t{at(b, offset)} | uint32_t{at(b, offset + 1)} << 8 |
         uint32_t{at(b, offset + 2)} << 16 | uint32_t{at(b, offset + 3)} << 24;
}

// libarchive's tar reader takes a first block of zero bytes (an empty archive's end marker) or a
// header whose checksum field, an octal number, is the sum of the header's bytes counted either
// unsigned or signed, with the field itself counted as spaces.
bool tarHeader(Bytes h) {
  constexpr size_t kBlock = 512;
  constexpr size_t kSumAt = 148;
  constexpr size_t kSumLen = 8;
  if (h.size() < kBlock) return false;
  const Bytes block = h.first(kBlock);
  if (std::all_of(block.begin(), block.end(), [](std::byte c) { return c == std::byte{0}; })) {
    return true;
  }
  for (size_t i = kSumAt; i < kSumAt + kSumLen; ++i) {
    const unsigned char c = at(h, i);
    if (c != ' ' && c != '\0' && (c < '0' || c > '7')) return false;
  }
  size_t i = kSumAt;
  while (i < kSumAt + kSumLen && (at(h, i) == ' ' || at(h, i) == '\t')) ++i;
  int64_t stored = 0;
  for (; i < kSumAt + kSumLen && at(h, i) >= '0' && at(h, i) <= '7'; ++i) {
    stored = stored * 8 + (at(h, i) - '0');
  }
  int64_t unsignedSum = 0;
  int64_t signedSum = 0;
  for (size_t j = 0; j < kBlock; ++j) {
    const bool field = j >= kSumAt && j < kSumAt + kSumLen;
    const unsigned char c = field ? ' ' : at(h, j);
    unsignedSum += c;
    signedSum += static_cast<signed char>(c);
  }
  return stored == unsignedSum || stored == signedSum;
}

// A raw LZMA stream has no signature; libarchive takes one whose first byte is a valid set of
// coder properties and whose dictionary size is a whole number of 4 KiB between 4 KiB and
// 128 MiB (its own test is narrower still).
bool lzmaStream(Bytes h) {
  if (h.size() < 13 || at(h, 0) > (4 * 5 + 4) * 9 + 8) return false;
  const uint32_t dict = le32(h, 1);
  return (dict & 0xFFF) == 0 && dict >= 0x1000 && dict <= 0x0800'0000;
}

// LZ4 and zstd skippable frames: magic numbers 0x184D2A50 to 0x184D2A5F.
bool skippableFrame(Bytes h) { return h.size() >= 4 && (le32(h, 0) & ~0xFu) == 0x184D2A50u; }

// A zip is read from its end record, which may follow anything (a self-extracting stub, a
// script): its signature anywhere in the tail.
bool zipEndIn(Bytes tail) {
  constexpr std::string_view kEnd("PK\5\6", 4);
  for (size_t i = 0; i + kEnd.size() <= tail.size(); ++i) {
    if (startsWith(tail, kEnd, i)) return true;
  }
  return false;
}

}  // namespace

bool MayBeArchive(Bytes head, Bytes tail) {
  using namespace std::string_view_literals;
  static constexpr std::string_view kAtStart[] = {
      // archive formats
      "7z\xBC\xAF\x27\x1C"sv,  // 7z
      "!<arch>\n"sv,           // ar
      "!<thin>\n"sv,           // ar, thin
      "MSCF"sv,                // cab
      "070707"sv,              // cpio, portable ASCII
      "070701"sv,              // cpio, new ASCII
      "070702"sv,              // cpio, new ASCII with checksums
      "070727"sv,              // cpio, afio
      "\xC7\x71"sv,            // cpio, binary little-endian
      "\x71\xC7"sv,            // cpio, binary big-endian
      "Rar!\x1A\x07"sv,        // RAR 4 and 5
      "WARC/"sv,               // web archive
      "xar!"sv,                // xar
      "PK\3\4"sv,              // zip, local header
      "PK\5\6"sv,              // zip, empty
      "PK\7\x08"sv,            // zip, spanned
      "PK00"sv,                // zip, spanned in one part
      // self-extracting programs, whose archive follows the program
      "MZ"sv,
      "\x7F"
      "ELF"sv,
      // compressions around a tar or another format
      "BZh"sv,               // bzip2
      "\x1F\x9D"sv,          // compress
      "\x1F\x8B"sv,          // gzip
      "\x04\x22\x4D\x18"sv,  // lz4
      "\x02\x21\x4C\x18"sv,  // lz4, legacy
      "LZIP"sv,              // lzip
      "\xFD"
      "7zXZ\x00"sv,          // xz
      "\x28\xB5\x2F\xFD"sv,  // zstd
  };
  for (std::string_view sig : kAtStart) {
    if (startsWith(head, sig)) return true;
  }
  // LHA's header names its method ("-lh5-", "-lzs-") two bytes in.
  if (head.size() >= 7 && at(head, 2) == '-' && at(head, 3) == 'l' && at(head, 6) == '-') {
    return true;
  }
  if (startsWith(head, "CD001", 16 * 2048 + 1)) return true;  // ISO 9660
  return tarHeader(head) || lzmaStream(head) || skippableFrame(head) || zipEndIn(tail);
}

bool SourceMayBeArchive(const Context& ctx, const Source& src) {
  auto f = src.open(ctx);
  if (!f.ok()) return true;
  const auto readAll = [&](std::span<std::byte> buf, int64_t offset) -> std::optional<size_t> {
    size_t got = 0;
    while (got < buf.size()) {
      const IOResult r = (*f)->ReadAt(buf.subspan(got), offset + static_cast<int64_t>(got));
      got += std::min(r.N, buf.size() - got);
      if (r.Err) {
        if (Is(r.Err, ErrEOF)) break;
        return std::nullopt;
      }
      if (r.N == 0) break;
    }
    return got;
  };
  const size_t headLen =
      static_cast<size_t>(std::clamp<int64_t>(src.size, 0, int64_t{kSignatureHeadBytes}));
  const auto head = std::make_unique_for_overwrite<std::byte[]>(headLen);
  const std::optional<size_t> headGot = readAll({head.get(), headLen}, 0);
  std::optional<size_t> tailGot = 0;
  std::unique_ptr<std::byte[]> tail;
  size_t tailLen = 0;
  if (headGot && !src.forwardOnly && src.size > static_cast<int64_t>(headLen)) {
    tailLen = static_cast<size_t>(std::min<int64_t>(src.size, int64_t{kSignatureTailBytes}));
    tail = std::make_unique_for_overwrite<std::byte[]>(tailLen);
    tailGot = readAll({tail.get(), tailLen}, src.size - static_cast<int64_t>(tailLen));
  }
  (void)(*f)->Close();
  if (!headGot || !tailGot) return true;
  const Bytes headBytes{head.get(), *headGot};
  // A file read whole in its head ends there too.
  const Bytes tailBytes = tail              ? Bytes{tail.get(), *tailGot}
                          : src.forwardOnly ? Bytes{}
                                            : headBytes;
  return MayBeArchive(headBytes, tailBytes);
}

}  // namespace orva::archivefs::detail
