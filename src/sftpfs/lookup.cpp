#include "sftpfs/lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include <fmt/format.h>

namespace orva::sftpfs {
namespace {

// getaddrinfo for TCP with `flags`.
Expected<std::vector<Address>> addrInfo(const std::string& host, int port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return Error::FromErrno(errno, "getaddrinfo");
    return Error::New(::gai_strerror(rc));
  }
  std::vector<Address> out;
  for (const addrinfo* a = res; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address ad;
    std::memcpy(&ad.Addr, a->ai_addr, a->ai_addrlen);
    ad.Len = a->ai_addrlen;
    out.push_back(ad);
  }
  ::freeaddrinfo(res);
  if (out.empty()) return Error::New("no TCP address");
  return out;
}

}  // namespace

Expected<std::vector<Address>> SystemResolver(const std::string& host, int port) {
  return addrInfo(host, port, AI_ADDRCONFIG);
}

namespace detail {

// What a lookup's thread hands back; shared with the caller, who may have stopped waiting.
struct Lookups::Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Expected<std::vector<Address>> result = Error::New("not looked up");
};

Lookups::Lookups(Resolver r) : resolve_(r ? std::move(r) : Resolver(SystemResolver)) {}

Lookups::~Lookups() {
  // The jthreads join here: each lookup still running ends when its resolver returns.
  std::lock_guard g(mu_);
  running_.clear();
}

void Lookups::reapLocked() {
  for (auto it = running_.begin(); it != running_.end();) {
    bool done;
    {
      std::lock_guard g(it->first->mu);
      done = it->first->done;
    }
    it = done ? running_.erase(it) : std::next(it);
  }
}

Expected<std::vector<Address>> Lookups::Find(const Context& ctx, const std::string& host,
                                             int port) {
  const std::string what = "host name lookup " + host;
  // An address written as one needs no resolver and cannot block.
  if (auto numeric = addrInfo(host, port, AI_NUMERICHOST); numeric.ok()) return numeric;
  if (Error e = ctx.Err()) return Wrap(what, e);

  auto p = std::make_shared<Pending>();
  {
    std::lock_guard g(mu_);
    reapLocked();
    if (running_.size() >= kMaxRunning) {
      return Error::New(
          fmt::format("{}: {} earlier lookups have not returned yet", what, running_.size()));
    }
    running_.emplace_back(p, std::jthread([p, resolve = resolve_, host, port] {
                            auto r = resolve(host, port);
                            {
                              std::lock_guard l(p->mu);
                              p->result = std::move(r);
                              p->done = true;
                            }
                            p->cv.notify_all();
                          }));
  }
  Disarm d = AfterFunc(ctx, [p] {
    { std::lock_guard l(p->mu); }
    p->cv.notify_all();
  });
  std::unique_lock l(p->mu);
  p->cv.wait(l, [&] { return p->done || ctx.Done(); });
  if (!p->done) return Wrap(what, ctx.Err());
  auto out = std::move(p->result);
  l.unlock();
  d.Stop();
  {
    std::lock_guard g(mu_);
    reapLocked();
  }
  if (!out.ok()) return Wrap(what, out.error());
  if (out->empty()) return Error::New(what + ": no address");
  return out;
}

namespace {

// Waits until `fd` is writable (connected or failed), the wake-up descriptor fires or the
// context ends.
Error waitWritable(const Context& ctx, int fd, int wakeFd) {
  for (;;) {
    if (Error e = ctx.Err()) return e;
    pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    int timeout = -1;
    if (auto dl = ctx.Deadline()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*dl - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
    }
    const int n = ::poll(p, wakeFd >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) return Error::FromErrno(errno, "poll");
    if (p[0].revents != 0) return {};
    // A wake-up left from an earlier request whose context has ended since.
    if (p[1].revents & POLLIN) {
      uint64_t v = 0;
      while (::read(wakeFd, &v, sizeof v) > 0) {
      }
    }
  }
}

}  // namespace

Expected<UniqueFd> ConnectTo(const Context& ctx, const std::vector<Address>& addrs, int wakeFd,
                             const std::string& where) {
  Error last = Error::New("no address");
  for (const Address& a : addrs) {
    UniqueFd fd(::socket(a.Addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
      last = Error::FromErrno(errno, "socket");
      continue;
    }
    // The protocol is a chain of small request and reply packets; with Nagle's algorithm a
    // second small packet (a window adjustment, the request after a key exchange) waits for the
    // server's delayed acknowledgement of the first, some 40 ms each time.
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a.Addr), a.Len) == 0) return fd;
    if (errno != EINPROGRESS) {
      last = Error::FromErrno(errno, "connect " + where);
      continue;
    }
    if (Error e = waitWritable(ctx, fd.get(), wakeFd)) return e;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (err == 0) return fd;
    last = Error::FromErrno(err, "connect " + where);
  }
  return last;
}

}  // namespace detail
}  // namespace orva::sftpfs
