// The SFTP protocol, version 3, as the client side speaks it: requests encoded, replies decoded.
// Replies come from the network, so decoding trusts no length or count in them: every field is
// checked against the bytes that are there, and a packet may be at most kMaxPacket long.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orva/base/error.h"
#include "orva/base/expected.h"
#include "orva/vfs/fileinfo.h"

namespace orva::sftpfs::detail {

// Packet types.
enum : uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kLstat = 7,
  kOpendir = 11,
  kReaddir = 12,
  kRealpath = 16,
  kStat = 17,
  kReadlink = 19,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
};

// Status codes.
enum : uint32_t {
  kOK = 0,
  kEOF = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kOpUnsupported = 8,
};

inline constexpr uint32_t kOpenRead = 1;
// A reply longer than this is no reply of an SFTP server (OpenSSH's largest is a little over
// 256 KiB); the connection is dropped rather than the bytes kept.
inline constexpr uint32_t kMaxPacket = 1u << 20;
// The most bytes asked for by one read: OpenSSH answers reads up to this length in full.
inline constexpr uint32_t kMaxRead = 32 * 1024;

// A reader over bytes that answers nullopt once a field would run past the end.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  std::optional<uint8_t> u8();
  std::optional<uint32_t> u32();
  std::optional<uint64_t> u64();
  std::optional<std::string_view> str();
  bool empty() const { return b_.empty(); }
  size_t left() const { return b_.size(); }

 private:
  std::string_view b_;
};

void PutU32(std::string& out, uint32_t v);
void PutU64(std::string& out, uint64_t v);
void PutStr(std::string& out, std::string_view s);

// A whole packet: the 4-byte length, the type, and `body` (the request id first, for requests).
std::string Packet(uint8_t type, std::string_view body);

// A request with its id and its string argument (a path or a handle).
std::string Request(uint8_t type, uint32_t id, std::string_view arg);
std::string ReadRequest(uint32_t id, std::string_view handle, uint64_t offset, uint32_t len);
std::string OpenRequest(uint32_t id, std::string_view path);

// One reply: its type, the request id it answers, and what follows the id.
struct Reply {
  uint8_t type = 0;
  uint32_t id = 0;
  std::string body;
};
// Splits one packet off the front of `buf`, if a whole one is there: nullopt while more bytes are
// needed, an error for a packet that is too short or too long.
Expected<std::optional<Reply>> TakeReply(std::string& buf);

// A file's attributes as a record: mode (the POSIX mode word), size and modification time where
// the server sent them. Owner and group ids are kept for the caller that lists them.
struct Attrs {
  uint32_t flags = 0;
  uint64_t size = 0;
  uint32_t uid = 0, gid = 0;
  uint32_t perms = 0;
  uint32_t mtime = 0;
  bool hasPerms() const { return (flags & 4u) != 0; }
};
std::optional<Attrs> ReadAttrs(Reader& r);
// The record of an entry named `name` with those attributes (no link target).
vfs::FileInfo InfoOf(std::string name, const Attrs& a);

// A STATUS reply's code and message.
struct Status {
  uint32_t code = 0;
  std::string message;
};
std::optional<Status> ParseStatus(std::string_view body);

// The entries of a NAME reply.
struct Name {
  std::string name;
  Attrs attrs;
};
std::optional<std::vector<Name>> ParseNames(std::string_view body);

// The error for a STATUS other than OK, with `what` (the operation and the location) in front:
// no such file matches ErrNotExist, permission denied ErrPermission, unsupported ErrUnsupported.
Error StatusError(const std::string& what, const Status& st);

}  // namespace orva::sftpfs::detail
