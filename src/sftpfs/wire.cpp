#include "sftpfs/wire.h"

#include <fmt/format.h>

#include "orva/vfs/errors.h"

namespace orva::sftpfs::detail {

std::optional<uint8_t> Reader::u8() {
  if (b_.empty()) return std::nullopt;
  const auto v = static_cast<uint8_t>(b_[0]);
  b_.remove_prefix(1);
  return v;
}

std::optional<uint32_t> Reader::u32() {
  if (b_.size() < 4) return std::nullopt;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b_[static_cast<size_t>(i)]);
  b_.remove_prefix(4);
  return v;
}

std::optional<uint64_t> Reader::u64() {
  auto hi = u32();
  if (!hi) return std::nullopt;
  auto lo = u32();
  if (!lo) return std::nullopt;
  return (uint64_t{*hi} << 32) | *lo;
}

std::optional<std::string_view> Reader::str() {
  auto n = u32();
  if (!n || *n > b_.size()) return std::nullopt;
  std::string_view s = b_.substr(0, *n);
  b_.remove_prefix(*n);
  return s;
}

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void PutU64(std::string& out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v >> 32));
  PutU32(out, static_cast<uint32_t>(v));
}

void PutStr(std::string& out, std::string_view s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

std::string Packet(uint8_t type, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 5);
  PutU32(out, static_cast<uint32_t>(body.size() + 1));
  out += static_cast<char>(type);
  out += body;
  return out;
}

std::string Request(uint8_t type, uint32_t id, std::string_view arg) {
  std::string body;
  PutU32(body, id);
  PutStr(body, arg);
  return Packet(type, body);
}

std::string ReadRequest(uint32_t id, std::string_view handle, uint64_t offset, uint32_t len) {
  std::string body;
  PutU32(body, id);
  PutStr(body, handle);
  PutU64(body, offset);
  PutU32(body, len);
  return Packet(kRead, body);
}

std::string OpenRequest(uint32_t id, std::string_view path) {
  std::string body;
  PutU32(body, id);
  PutStr(body, path);
  PutU32(body, kOpenRead);
  PutU32(body, 0);  // no attributes
  return Packet(kOpen, body);
}

Expected<std::optional<Reply>> TakeReply(std::string& buf) {
  Reader r(buf);
  auto len = r.u32();
  if (!len) return std::optional<Reply>{};
  if (*len > kMaxPacket) {
    return Error::New(fmt::format("sftp packet of {} bytes is too long", *len));
  }
  // A type and, for every reply the client gets, a request id (VERSION's version number takes
  // its place).
  if (*len < 5) return Error::New(fmt::format("sftp packet of {} bytes is too short", *len));
  if (r.left() < *len) return std::optional<Reply>{};
  Reply rep;
  rep.type = *r.u8();
  rep.id = *r.u32();
  rep.body.assign(buf, 9, *len - 5);
  buf.erase(0, size_t{*len} + 4);
  return std::optional<Reply>{std::move(rep)};
}

std::optional<Attrs> ReadAttrs(Reader& r) {
  Attrs a;
  auto flags = r.u32();
  if (!flags) return std::nullopt;
  a.flags = *flags;
  if (a.flags & 1u) {
    auto s = r.u64();
    if (!s) return std::nullopt;
    a.size = *s;
  }
  if (a.flags & 2u) {
    auto u = r.u32();
    auto g = r.u32();
    if (!u || !g) return std::nullopt;
    a.uid = *u;
    a.gid = *g;
  }
  if (a.flags & 4u) {
    auto p = r.u32();
    if (!p) return std::nullopt;
    a.perms = *p;
  }
  if (a.flags & 8u) {
    auto at = r.u32();
    auto mt = r.u32();
    if (!at || !mt) return std::nullopt;
    a.mtime = *mt;
  }
  if (a.flags & 0x80000000u) {
    auto n = r.u32();
    if (!n) return std::nullopt;
    // Each pair takes at least 8 bytes, so a count is never trusted beyond what is there.
    for (uint32_t i = 0; i < *n; ++i) {
      if (!r.str() || !r.str()) return std::nullopt;
    }
  }
  return a;
}

vfs::FileInfo InfoOf(std::string name, const Attrs& a) {
  vfs::FileInfo fi;
  fi.Name = std::move(name);
  // A size past what a signed count holds is no size a real file has.
  fi.Size = a.size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(a.size);
  // Without permissions the server said nothing of the type either; such an entry is treated as
  // one of an unknown type, never as a file to read.
  fi.Mode = a.hasPerms() ? vfs::FileModeFromPosix(a.perms) : vfs::TypeIrregular;
  fi.ModTime = TimeFromTimespec(a.mtime, 0);
  return fi;
}

std::optional<Status> ParseStatus(std::string_view body) {
  Reader r(body);
  auto code = r.u32();
  if (!code) return std::nullopt;
  Status st;
  st.code = *code;
  // The message is optional in old servers.
  if (auto msg = r.str()) st.message = std::string(*msg);
  return st;
}

std::optional<std::vector<Name>> ParseNames(std::string_view body) {
  Reader r(body);
  auto n = r.u32();
  if (!n) return std::nullopt;
  std::vector<Name> out;
  // Each entry takes at least 12 bytes: the count cannot ask for more than the packet holds.
  if (*n > r.left() / 12) return std::nullopt;
  out.reserve(*n);
  for (uint32_t i = 0; i < *n; ++i) {
    auto name = r.str();
    auto longname = r.str();
    if (!name || !longname) return std::nullopt;
    auto a = ReadAttrs(r);
    if (!a) return std::nullopt;
    out.push_back({std::string(*name), *a});
  }
  return out;
}

Error StatusError(const std::string& what, const Status& st) {
  const Error* kind = nullptr;
  std::string_view text;
  switch (st.code) {
    case kNoSuchFile:
      kind = &ErrNotExist;
      break;
    case kPermissionDenied:
      kind = &ErrPermission;
      break;
    case kOpUnsupported:
      kind = &ErrUnsupported;
      break;
    case kEOF:
      kind = &ErrEOF;
      break;
    case kNoConnection:
    case kConnectionLost:
      text = "connection lost";
      break;
    default:
      text = "failure";
      break;
  }
  if (kind != nullptr) return Error::Wrap(fmt::format("{}: {}", what, kind->message()), {*kind});
  // The server's own words are shown only as visible text.
  std::string msg;
  for (unsigned char c : st.message) msg += (c < 0x20 || c >= 0x7f) ? '?' : static_cast<char>(c);
  return Error::New(
      fmt::format("{}: {}{}{}", what, text, msg.empty() ? "" : ": ", msg.substr(0, 200)));
}

}  // namespace orva::sftpfs::detail
