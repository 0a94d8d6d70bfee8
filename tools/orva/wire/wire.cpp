/*
 * Turns requests and replies into flat byte strings and back, picks the directory where client and
 * server meet, and moves the bytes with their descriptors over a Unix socket. The encode functions
 * append fields to a Writer, and the decode functions take them off a Reader in exactly the same
 * order, so the two sides of a message must change together. Numbers travel in the machine's own
 * byte order, which works because both ends are on one host. Failures come back as false, nothing,
 * an errno or an error text.
 */
#include "wire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orva::wire {
namespace {

constexpr uint32_t kRequestMagic = 0x4f525651;  // "ORVQ"
constexpr uint32_t kReplyMagic = 0x4f525652;    // "ORVR"
// A request with any other value here is refused by decode; replies do not carry it.
constexpr uint32_t kProtocol = 1;

class Writer {
 public:
  void u32(uint32_t v) { raw(&v, sizeof v); }
  void u64(uint64_t v) { raw(&v, sizeof v); }
  void str(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  std::string take() { return std::move(out_); }

 private:
  void raw(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  std::string out_;
};

// Reads from the front of a view it does not own, so the bytes must outlive it. A read that
// returns false may already have consumed a length.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool u32(uint32_t& v) { return raw(&v, sizeof v); }
  bool u64(uint64_t& v) { return raw(&v, sizeof v); }
  bool str(std::string& s) {
    uint32_t n = 0;
    // The length is checked against what is left before anything is copied, so a false length
    // cannot cause a large allocation.
    if (!u32(n) || n > in_.size()) return false;
    s.assign(in_.substr(0, n));
    in_.remove_prefix(n);
    return true;
  }
  bool done() const { return in_.empty(); }

 private:
  bool raw(void* p, size_t n) {
    if (in_.size() < n) return false;
    std::memcpy(p, in_.data(), n);
    in_.remove_prefix(n);
    return true;
  }
  std::string_view in_;
};

// Packs the modification time into nanoseconds: 5 s and 20 ns become 5000000020.
ProgramId idOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_size)};
}

// The directory at `path` made (0700) when missing, and checked: a real directory (not a link),
// this user's, closed to everybody else.
std::string checkDir(const std::string& path) {
  // An existing entry is accepted here only because the checks below look at what it really is.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return path + ": " + std::strerror(errno);
  }
  struct stat st {};
  // lstat does not follow a link, so a link to a good directory still fails the next test.
  if (::lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return path + ": not a directory";
  if (st.st_uid != ::geteuid()) {
    return path + ": owned by user " + std::to_string(st.st_uid) + ", not by this user";
  }
  // Any group or other bit refuses the directory: 0750 & 077 leaves 050, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return path + ": open to other users (mode should be 0700)";
  return {};
}

}  // namespace

std::optional<ProgramId> programIdOfPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return idOf(st);
}

std::optional<ProgramId> programIdOfFd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return idOf(st);
}

std::string encode(const Request& r) {
  Writer w;
  w.u32(kRequestMagic);
  w.u32(kProtocol);
  w.u64(r.Program.Dev);
  w.u64(r.Program.Ino);
  w.u64(static_cast<uint64_t>(r.Program.MtimeNs));
  w.u64(static_cast<uint64_t>(r.Program.Size));
  w.u32(static_cast<uint32_t>(r.Args.size()));
  for (const std::string& a : r.Args) w.str(a);
  w.str(r.Cwd);
  w.u32(static_cast<uint32_t>(r.Env.size()));
  for (const auto& [name, value] : r.Env) {
    w.str(name);
    w.str(value);
  }
  return w.take();
}

// On false, `out` may be partly filled and must not be used.
bool decode(std::string_view bytes, Request& out) {
  if (bytes.size() > kMaxRequestBytes) return false;
  Reader rd(bytes);
  uint32_t magic = 0, protocol = 0, nargs = 0, nenv = 0;
  uint64_t mtime = 0, size = 0;
  if (!rd.u32(magic) || magic != kRequestMagic || !rd.u32(protocol) || protocol != kProtocol) {
    return false;
  }
  if (!rd.u64(out.Program.Dev) || !rd.u64(out.Program.Ino) || !rd.u64(mtime) || !rd.u64(size)) {
    return false;
  }
  out.Program.MtimeNs = static_cast<int64_t>(mtime);
  out.Program.Size = static_cast<int64_t>(size);
  // Counts are bounded before the resize, since they come from the sender.
  if (!rd.u32(nargs) || nargs > kMaxArgs) return false;
  out.Args.resize(nargs);
  for (std::string& a : out.Args) {
    if (!rd.str(a)) return false;
  }
  if (!rd.str(out.Cwd) || !rd.u32(nenv) || nenv > kMaxEnv) return false;
  out.Env.resize(nenv);
  for (auto& [name, value] : out.Env) {
    if (!rd.str(name) || !rd.str(value)) return false;
  }
  return rd.done();
}

std::string encode(const Reply& r) {
  Writer w;
  w.u32(kReplyMagic);
  w.u32(static_cast<uint32_t>(r.Kind));
  w.u32(static_cast<uint32_t>(r.Status));
  return w.take();
}

bool decode(std::string_view bytes, Reply& out) {
  Reader rd(bytes);
  uint32_t magic = 0, kind = 0, status = 0;
  if (!rd.u32(magic) || magic != kReplyMagic || !rd.u32(kind) || !rd.u32(status) || !rd.done()) {
    return false;
  }
  // OtherVersion must stay the highest enumerator, or valid kinds would be refused; as it stands,
  // 3 fails.
  if (kind > static_cast<uint32_t>(ReplyKind::OtherVersion)) return false;
  out.Kind = static_cast<ReplyKind>(kind);
  out.Status = static_cast<int32_t>(status);
  return true;
}

SocketDir findSocketDir() {
  SocketDir d;
  // The runtime directory counts only when it is really this user's (sudo may keep another's).
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') {
    struct stat st {};
    if (::stat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      d.Dir = std::string(run) + "/orva";
      // A failure here is final: there is no fallback to the temporary directory. Dir stays filled
      // in, so callers must look at Error.
      d.Error = checkDir(d.Dir);
      return d;
    }
  }
  std::string tmp = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') tmp = t;
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  // With TMPDIR "/var/tmp/" and user 1000 this gives "/var/tmp/orva-1000".
  d.Dir = tmp + "/orva-" + std::to_string(::geteuid());
  d.Error = checkDir(d.Dir);
  return d;
}

std::optional<uid_t> peerUid(int sock) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return std::nullopt;
  }
  return cred.uid;
}

std::optional<pid_t> peerPid(int sock) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel reports process id 0 when the peer is not visible in this process's pid namespace.
  if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
      cred.pid <= 0) {
    return std::nullopt;
  }
  return cred.pid;
}

int sendMessage(int sock, std::string_view data, const std::vector<int>& fds) {
  iovec iov{const_cast<char*>(data.data()), data.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
  if (!fds.empty()) {
    if (fds.size() > kMaxFds) return EINVAL;
    msg.msg_control = control;
    // The buffer length includes trailing padding, cmsg_len does not: for one descriptor on 64-bit
    // Linux, 24 and 20.
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  for (;;) {
    const ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n) == data.size() ? 0 : EMSGSIZE;
    if (errno != EINTR) return errno;
  }
}

std::optional<std::string> receiveMessage(int sock, size_t max, std::vector<UniqueFd>& fds) {
  std::string buf(max, '\0');
  iovec iov{buf.data(), buf.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Zeroed because a failed recvmsg leaves the control length as set; the loop below then meets an
  // empty header and stops.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = 0;
  do {
    // Close-on-exec is set as the descriptors arrive, leaving no gap in which another thread's
    // fork and exec could inherit them.
    n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  // Whatever arrived is owned at once, so that every way out below closes it.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      fds.emplace_back(fd);
    }
  }
  // Zero covers both a closed peer and an empty message.
  if (n <= 0 || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace orva::wire
