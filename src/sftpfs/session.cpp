#include "sftpfs/session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "orva/base/time.h"
#include "sftpfs/host_key.h"

namespace orva::sftpfs::detail {
namespace {

// libssh asks for a key file's passphrase here (the key would be accepted): the one kept from
// before, else the host's answer, else none (the agent holds such keys).
int givePassphrase(const char*, char* buf, size_t len, int, int, void* userdata) {
  auto* p = static_cast<Passphrase*>(userdata);
  if (!p->kept) {
    if (!p->ask) return -1;
    p->kept = p->ask(p->prompt);
    if (!p->kept) return -1;
  }
  const std::string_view v = p->kept->view();
  if (v.size() + 1 > len) return -1;
  std::memcpy(buf, v.data(), v.size());
  buf[v.size()] = '\0';
  return 0;
}

std::string optionText(ssh_session s, ssh_options_e opt) {
  char* v = nullptr;
  if (ssh_options_get(s, opt, &v) != SSH_OK || v == nullptr) return {};
  std::string out(v);
  ssh_string_free_char(v);
  return out;
}

std::string sshError(ssh_session s) {
  std::string msg = ssh_get_error(s);
  // libssh's texts can carry what the server sent; only visible text is kept.
  for (char& c : msg) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) c = '?';
  }
  return msg.empty() ? "ssh failure" : msg;
}

void drain(int fd) {
  uint64_t v = 0;
  while (::read(fd, &v, sizeof v) > 0) {
  }
}

}  // namespace

std::string Resolved::key() const { return fmt::format("{}@{}:{}", user, host, port); }

Expected<SessionPtr> Configure(const Options& o, const Target& t, Resolved* out) {
  SessionPtr s(ssh_new());
  if (!s) return Error::New("ssh: out of memory");
  const int quiet = SSH_LOG_NOLOG;
  ssh_options_set(s.get(), SSH_OPTIONS_LOG_VERBOSITY, &quiet);
  // The configuration is read here, in OpenSSH's order, not by libssh at connect time.
  const int noProcess = 0;
  ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &noProcess);
  if (!o.SSHDir.empty() && ssh_options_set(s.get(), SSH_OPTIONS_SSH_DIR, o.SSHDir.c_str()) < 0) {
    return Error::New("ssh: " + sshError(s.get()));
  }
  if (ssh_options_set(s.get(), SSH_OPTIONS_HOST, t.Host.c_str()) < 0) {
    return Error::New(fmt::format("ssh: host {}: {}", t.Host, sshError(s.get())));
  }
  const std::string user = o.ConfigFile.empty() ? std::string("%d/config") : o.ConfigFile;
  if (ssh_options_parse_config(s.get(), user.c_str()) < 0) {
    return Error::New(fmt::format("ssh: reading {}: {}", user, sshError(s.get())));
  }
  if (o.SystemConfig && ssh_options_parse_config(s.get(), "/etc/ssh/ssh_config") < 0) {
    return Error::New("ssh: reading /etc/ssh/ssh_config: " + sshError(s.get()));
  }
  // What the location says wins over the configuration, as on ssh's command line.
  if (!t.User.empty()) ssh_options_set(s.get(), SSH_OPTIONS_USER, t.User.c_str());
  if (t.Port > 0) {
    const unsigned int port = static_cast<unsigned int>(t.Port);
    ssh_options_set(s.get(), SSH_OPTIONS_PORT, &port);
  }
  if (!o.KnownHosts.empty()) ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, o.KnownHosts.c_str());
  if (!o.GlobalKnownHosts.empty()) {
    ssh_options_set(s.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, o.GlobalKnownHosts.c_str());
  }
  // Keys only: a password or keyboard question could not be asked without a prompt.
  const int off = 0;
  ssh_options_set(s.get(), SSH_OPTIONS_PASSWORD_AUTH, &off);
  ssh_options_set(s.get(), SSH_OPTIONS_KBDINT_AUTH, &off);
  ssh_options_set(s.get(), SSH_OPTIONS_GSSAPI_AUTH, &off);
  // libssh runs a proxy command (and ProxyJump, which it turns into one) through /bin/sh: a
  // shell command from a configuration is not run from inside a previewer.
  if (!optionText(s.get(), SSH_OPTIONS_PROXYCOMMAND).empty()) {
    return Error::Wrap(fmt::format("ssh {}: ProxyCommand and ProxyJump are not supported: {}",
                                   t.Host, ErrUnsupported.message()),
                       {ErrUnsupported});
  }
  // Neither the location nor the configuration names a user: the local user's name, as ssh.
  if (optionText(s.get(), SSH_OPTIONS_USER).empty()) {
    ssh_options_set(s.get(), SSH_OPTIONS_USER, nullptr);
  }
  Resolved r;
  r.host = optionText(s.get(), SSH_OPTIONS_HOST);
  r.user = optionText(s.get(), SSH_OPTIONS_USER);
  unsigned int port = 22;
  if (ssh_options_get_port(s.get(), &port) == SSH_OK) r.port = static_cast<int>(port);
  if (r.host.empty()) r.host = t.Host;
  if (out != nullptr) *out = std::move(r);
  return s;
}

// ---- Conn ----

Conn::~Conn() {
  if (ch_ != nullptr) ssh_channel_free(ch_);
  // A disconnect sends one message and does not wait for an answer.
  if (s_ && !dead_) ssh_disconnect(s_.get());
  s_.reset();
  // libssh leaves the socket it was handed open, except on some of its failure paths, where it
  // closes it itself: the descriptor is closed here only while it is still that very socket.
  struct stat st {};
  if (sock_ >= 0 && ::fstat(sock_, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == sockIno_) {
    ::close(sock_);
  }
}

Error Conn::lost(std::string_view why) {
  dead_ = true;
  return Error::Wrap(fmt::format("{}: {}", ErrConnectionLost.message(), why), {ErrConnectionLost});
}

Error Conn::wait(const Context& ctx, bool handshake) {
  if (Error e = ctx.Err()) return e;
  using Clock = std::chrono::steady_clock;
  // A server that owes a reply and has said nothing for too long is taken for gone, whoever's
  // request it owes: callers that gave up before it leave their silence to the next one.
  std::optional<Clock::time_point> silentAt;
  if (!handshake && owed_ > 0 && replyTimeout_ > Duration::zero()) {
    silentAt = owedSince_ + replyTimeout_;
  }
  pollfd p[2] = {{wake_, POLLIN, 0}, {-1, 0, 0}};
  nfds_t n = 1;
  const int fd = ssh_get_fd(s_.get());
  if (fd >= 0) {
    // sshd leaves Nagle's algorithm on for sftp: a reply it writes after a packet we have not
    // acknowledged yet waits for that acknowledgement, which Linux delays by some 40 ms unless
    // told to send it at once. The kernel drops back to delaying, so this is said before every
    // wait.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    p[1].fd = fd;
    p[1].events = POLLIN;
    if (ssh_get_poll_flags(s_.get()) & SSH_WRITE_PENDING) p[1].events |= POLLOUT;
    n = 2;
  }
  // While the handshake runs libssh may wait for the socket to connect or to drain without
  // saying so; a short pause keeps it moving.
  int timeout = (handshake || fd < 0) ? 10 : -1;
  auto until = ctx.Deadline();
  if (silentAt && (!until || *silentAt < *until)) until = silentAt;
  if (until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
    const int ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
    timeout = timeout < 0 ? ms : std::min(timeout, ms);
  }
  const int ready = ::poll(p, n, timeout);
  if (ready < 0 && errno != EINTR) return Error::FromErrno(errno, "poll");
  if (Error e = ctx.Err()) return e;
  // A wake-up left from an earlier request whose context has ended since.
  if (p[0].revents & POLLIN) drain(wake_);
  if (ready == 0 && silentAt && Clock::now() >= *silentAt) {
    silent_ = true;
    return lost("the server has not answered for " + FormatDuration(replyTimeout_));
  }
  return {};
}

template <typename Step>
Expected<int> Conn::pump(const Context& ctx, int again, Step step) {
  for (;;) {
    const int rc = step();
    if (rc != again) return rc;
    if (Error e = wait(ctx, true)) return e;
  }
}

Expected<std::unique_ptr<Conn>> Conn::Dial(const Context& parent, const Options& o,
                                           const Target& asked, int wakeFd, Lookups& lookups,
                                           Passphrase& pass) {
  Resolved r;
  auto s = Configure(o, asked, &r);
  if (!s.ok()) return s.error();
  const std::string where = FormatURL({r.user, r.host, r.port}, "");
  const Context ctx = WithTimeout(
      parent, o.ConnectTimeout > Duration::zero() ? o.ConnectTimeout : defaultConnectTimeout);
  auto fail = [&](const Error& e) { return Wrap(where, e); };

  std::unique_ptr<Conn> c(new Conn());
  c->s_ = std::move(*s);
  c->wake_ = wakeFd;
  c->replyTimeout_ = o.ReplyTimeout > Duration::zero() ? o.ReplyTimeout : defaultReplyTimeout;
  ssh_session ss = c->s_.get();
  ssh_callbacks_init(&c->cb_);
  pass.ask = o.AskPassphrase;
  pass.prompt = fmt::format("Passphrase of the key for {}: ", where.substr(sizeof("sftp://") - 1));
  c->cb_.auth_function = givePassphrase;
  c->cb_.userdata = &pass;
  ssh_set_callbacks(ss, &c->cb_);
  ssh_set_blocking(ss, 0);

  // The name is looked up and the socket connected here rather than in libssh, whose lookup
  // blocks without regard for the context; libssh takes the connected socket (and closes it).
  auto addrs = lookups.Find(ctx, r.host, r.port);
  if (!addrs.ok()) return fail(addrs.error());
  auto sock = ConnectTo(ctx, *addrs, wakeFd, fmt::format("{}:{}", r.host, r.port));
  if (!sock.ok()) return fail(sock.error());
  struct stat st {};
  if (::fstat(sock->get(), &st) < 0) return fail(Error::FromErrno(errno, "fstat"));
  socket_t raw = sock->get();
  if (ssh_options_set(ss, SSH_OPTIONS_FD, &raw) < 0)
    return fail(Error::New("ssh: " + sshError(ss)));
  c->sock_ = sock->release();
  c->sockIno_ = st.st_ino;

  auto rc = c->pump(ctx, SSH_AGAIN, [&] { return ssh_connect(ss); });
  if (!rc.ok()) return fail(rc.error());
  if (*rc != SSH_OK) return fail(Error::New("connect: " + sshError(ss)));
  // Programs this process starts do not inherit the connection.
  if (const int fd = ssh_get_fd(ss); fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  if (Error e = CheckHostKey(ss, asked, r)) return fail(e);

  rc = c->pump(ctx, SSH_AUTH_AGAIN, [&] { return ssh_userauth_none(ss, nullptr); });
  if (!rc.ok()) return fail(rc.error());
  if (*rc != SSH_AUTH_SUCCESS) {
    rc = c->pump(ctx, SSH_AUTH_AGAIN,
                 [&] { return ssh_userauth_publickey_auto(ss, nullptr, nullptr); });
    if (!rc.ok()) return fail(rc.error());
  }
  if (*rc == SSH_AUTH_ERROR) return fail(Error::New("login: " + sshError(ss)));
  if (*rc != SSH_AUTH_SUCCESS) {
    // A passphrase that did not open the way is not offered again.
    pass.kept.reset();
    return fail(Error::Wrap(
        fmt::format("{}: the server accepted none of the keys offered (ssh-agent and the key "
                    "files{}); no password is asked for{}",
                    ErrAuthRefused.message(), o.AskPassphrase ? ", with the passphrase given" : "",
                    o.AskPassphrase ? "" : ", nor a key's passphrase"),
        {ErrAuthRefused, ErrPermission}));
  }

  c->ch_ = ssh_channel_new(ss);
  if (c->ch_ == nullptr) return fail(Error::New("channel: " + sshError(ss)));
  rc = c->pump(ctx, SSH_AGAIN, [&] { return ssh_channel_open_session(c->ch_); });
  if (!rc.ok()) return fail(rc.error());
  if (*rc != SSH_OK) return fail(Error::New("channel: " + sshError(ss)));
  rc = c->pump(ctx, SSH_AGAIN, [&] { return ssh_channel_request_subsystem(c->ch_, "sftp"); });
  if (!rc.ok()) return fail(rc.error());
  if (*rc != SSH_OK) return fail(Error::New("the server offers no sftp: " + sshError(ss)));

  std::string init;
  PutU32(init, 3);
  if (Error e = c->Send(ctx, Packet(kInit, init))) return fail(e);
  auto version = c->Receive(ctx);
  if (!version.ok()) return fail(version.error());
  // The version number stands where other replies carry their request id.
  if (version->type != kVersion || version->id < 3) {
    return fail(Error::New(fmt::format("the server speaks no sftp version 3 (reply {}, version {})",
                                       version->type, version->id)));
  }
  return c;
}

Error Conn::Send(const Context& ctx, std::string_view packet) {
  if (dead_) return lost("closed");
  size_t done = 0;
  while (done < packet.size()) {
    const int n =
        ssh_channel_write(ch_, packet.data() + done, static_cast<uint32_t>(packet.size() - done));
    if (n == SSH_ERROR) return lost(sshError(s_.get()));
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (Error e = wait(ctx, false)) {
      // Half a packet on the wire leaves the stream unusable.
      if (done > 0) dead_ = true;
      return e;
    }
  }
  if (owed_++ == 0) owedSince_ = std::chrono::steady_clock::now();
  return {};
}

Expected<Reply> Conn::Receive(const Context& ctx) {
  char buf[64 * 1024];
  for (;;) {
    auto rep = TakeReply(in_);
    if (!rep.ok()) return lost(rep.error().message());
    if (*rep) {
      // The server spoke: what it still owes is counted from now.
      if (owed_ > 0) --owed_;
      owedSince_ = std::chrono::steady_clock::now();
      return std::move(**rep);
    }
    if (dead_) return lost("closed");
    const int n = ssh_channel_read_nonblocking(ch_, buf, sizeof buf, 0);
    if (n > 0) {
      in_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 || ssh_channel_is_eof(ch_) || !ssh_channel_is_open(ch_)) {
      return lost(n == SSH_ERROR ? sshError(s_.get()) : "the server closed the connection");
    }
    if (Error e = wait(ctx, false)) return e;
  }
}

// ---- Session ----

// The right to use the connection, waited for under a context.
class Session::Turn {
 public:
  // With `wait` false, takes the turn only when nobody holds it.
  Turn(Session& s, const Context& ctx, bool wait = true) : s_(s) {
    {
      std::unique_lock l(s.mu_);
      if (!s.busy_) {
        s.busy_ = true;
        held_ = true;
        return;
      }
      if (!wait) return;
    }
    Disarm d = AfterFunc(ctx, [&s] {
      { std::lock_guard g(s.mu_); }
      s.cv_.notify_all();
    });
    std::unique_lock l(s.mu_);
    s.cv_.wait(l, [&] { return !s.busy_ || ctx.Done(); });
    if (!s.busy_) {
      s.busy_ = true;
      held_ = true;
    } else {
      err_ = ctx.Err();
    }
  }
  ~Turn() {
    if (!held_) return;
    {
      std::lock_guard g(s_.mu_);
      s_.busy_ = false;
    }
    s_.cv_.notify_one();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  const Error& err() const { return err_; }
  bool held() const { return held_; }

 private:
  Session& s_;
  bool held_ = false;
  Error err_;
};

Session::Session(Options o, Target asked, Resolved r, std::shared_ptr<Lookups> lookups)
    : o_(std::move(o)),
      asked_(std::move(asked)),
      r_(std::move(r)),
      lookups_(std::move(lookups)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Session::~Session() = default;

std::string Session::Where(std::string_view path) const {
  return FormatURL({r_.user, r_.host, r_.port}, path);
}

Error Session::dialLocked(const Context& ctx) {
  conn_.reset();
  auto c = Conn::Dial(ctx, o_, asked_, wake_.get(), *lookups_, pass_);
  if (!c.ok()) {
    noteFailureLocked(ctx, c.error());
    return c.error();
  }
  conn_ = std::move(*c);
  ++generation_;
  lastUsed_ = std::chrono::steady_clock::now();
  std::lock_guard g(mu_);
  down_ = Error();
  return {};
}

namespace {
// Arms the wake-up descriptor `fd` to fire when `ctx` ends, so that a wait on the socket ends too.
Disarm wakeWhenDone(const Context& ctx, int fd) {
  return AfterFunc(ctx, [fd] {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  });
}

// A refusal that trying again cannot change: a host key, the keys, the configuration.
bool lasting(const Error& e) {
  return Is(e, ErrUnknownHostKey) || Is(e, ErrHostKeyChanged) || Is(e, ErrAuthRefused) ||
         Is(e, ErrUnsupported);
}
}  // namespace

Error Session::downError() {
  std::lock_guard g(mu_);
  if (!down_ || Is(down_, ErrConnectionLost) || lasting(down_)) return down_;
  // A connection that could not be made again, said as lost; a connect that ran out of time is
  // not the caller's deadline, so that kind is not passed on.
  const std::string msg = fmt::format("{}: {}", ErrConnectionLost.message(), down_.message());
  if (Is(down_, ErrDeadlineExceeded) || Is(down_, ErrCancelled)) {
    return Error::Wrap(msg, {ErrConnectionLost});
  }
  return Error::Wrap(msg, {ErrConnectionLost, down_});
}

void Session::noteFailureLocked(const Context& ctx, const Error& err) {
  if (o_.KeepAlive <= Duration::zero()) return;
  // A caller that gave up says nothing about the server; a silent connection or a failed
  // connect does.
  const bool silent = conn_ && conn_->silent();
  if (!silent && (conn_ || ctx.Done())) return;
  std::lock_guard g(mu_);
  down_ = err;
}

void Session::flushClosesLocked(const Context& ctx) {
  std::vector<std::pair<std::string, uint64_t>> todo;
  {
    std::lock_guard g(mu_);
    todo.swap(closes_);
  }
  for (const auto& [handle, gen] : todo) {
    if (gen != generation_ || !conn_ || conn_->dead()) continue;
    // The reply is skipped like any other that nobody waits for.
    if (conn_->Send(ctx, Request(kClose, nextId_++, handle))) return;
  }
}

Error Session::Connect(const Context& ctx) {
  if (!wake_.valid()) return Error::FromErrno(errno, "eventfd");
  if (Error e = downError()) return e;
  Turn turn(*this, ctx);
  if (turn.err()) return turn.err();
  Disarm d = wakeWhenDone(ctx, wake_.get());
  Error e;
  if (!conn_ || conn_->dead()) e = dialLocked(ctx);
  d.Stop();
  drain(wake_.get());
  return e;
}

Expected<Reply> Session::Call(const Context& ctx, const std::function<std::string(uint32_t)>& make,
                              bool retry, uint64_t* generation) {
  if (Error e = ctx.Err()) return e;
  if (!wake_.valid()) return Error::FromErrno(errno, "eventfd");
  if (Error e = downError()) return e;
  Turn turn(*this, ctx);
  if (turn.err()) return turn.err();
  if (Error e = downError()) return e;
  Disarm d = wakeWhenDone(ctx, wake_.get());
  auto answer = [&]() -> Expected<Reply> {
    const uint64_t want = generation != nullptr ? *generation : 0;
    for (int attempt = 0;; ++attempt) {
      if (want != 0 && (want != generation_ || !conn_ || conn_->dead())) {
        return Error::Wrap(fmt::format("{}: the file was opened on an earlier connection",
                                       ErrConnectionLost.message()),
                           {ErrConnectionLost});
      }
      bool fresh = false;
      if (!conn_ || conn_->dead()) {
        if (Error e = dialLocked(ctx)) return e;
        fresh = true;
      }
      flushClosesLocked(ctx);
      const uint32_t id = nextId_++;
      Error err = conn_->Send(ctx, make(id));
      while (!err) {
        auto rep = conn_->Receive(ctx);
        if (!rep.ok()) {
          err = rep.error();
          break;
        }
        if (rep->id == id) {
          if (generation != nullptr) *generation = generation_;
          return rep;
        }
        // The answer to a request whose caller stopped waiting.
      }
      // A connection found gone when it was used again (the server restarted, the network
      // dropped it while idle) is made again once for a request that can be repeated.
      // A silent server is not asked again at once: it would be as silent to a new connection.
      if (retry && !fresh && attempt == 0 && conn_->dead() && !conn_->silent() && !ctx.Done()) {
        continue;
      }
      noteFailureLocked(ctx, err);
      return err;
    }
  };
  auto out = answer();
  lastUsed_ = std::chrono::steady_clock::now();
  d.Stop();
  drain(wake_.get());
  return out;
}

Error Session::Pipeline(const Context& ctx, uint64_t generation, size_t window,
                        const std::function<std::string(uint32_t)>& make,
                        const std::function<bool(Reply&&)>& take) {
  if (Error e = ctx.Err()) return e;
  if (!wake_.valid()) return Error::FromErrno(errno, "eventfd");
  if (Error e = downError()) return e;
  Turn turn(*this, ctx);
  if (turn.err()) return turn.err();
  Disarm d = wakeWhenDone(ctx, wake_.get());
  auto run = [&]() -> Error {
    if (generation != generation_ || !conn_ || conn_->dead()) {
      return Error::Wrap(fmt::format("{}: the handle was opened on an earlier connection",
                                     ErrConnectionLost.message()),
                         {ErrConnectionLost});
    }
    flushClosesLocked(ctx);
    std::deque<uint32_t> sent;        // ids on the wire, oldest first
    std::map<uint32_t, Reply> early;  // replies that overtook an older request's
    bool more = true;
    for (;;) {
      while (more && sent.size() < std::max<size_t>(window, 1)) {
        const uint32_t id = nextId_++;
        if (Error e = conn_->Send(ctx, make(id))) return e;
        sent.push_back(id);
      }
      if (sent.empty()) return {};
      if (auto it = early.find(sent.front()); it != early.end()) {
        Reply rep = std::move(it->second);
        early.erase(it);
        sent.pop_front();
        if (more) more = take(std::move(rep));
        continue;
      }
      auto rep = conn_->Receive(ctx);
      if (!rep.ok()) return rep.error();
      // The answer to a request whose caller stopped waiting.
      if (std::find(sent.begin(), sent.end(), rep->id) == sent.end()) continue;
      early.emplace(rep->id, std::move(*rep));
    }
  };
  Error out = run();
  if (out) noteFailureLocked(ctx, out);
  lastUsed_ = std::chrono::steady_clock::now();
  d.Stop();
  drain(wake_.get());
  return out;
}

void Session::KeepAlive(const Context& ctx, Duration idle) {
  Turn turn(*this, ctx, false);
  if (!turn.held()) return;
  Disarm d = wakeWhenDone(ctx, wake_.get());
  auto check = [&] {
    const bool down = static_cast<bool>(downError());
    if (conn_ && !conn_->dead() && !down) {
      if (std::chrono::steady_clock::now() - lastUsed_ < idle) return;
      // A request that needs no state on the server and whose answer is small.
      flushClosesLocked(ctx);
      const uint32_t id = nextId_++;
      Error err = conn_->Send(ctx, Request(kRealpath, id, "."));
      while (!err) {
        auto rep = conn_->Receive(ctx);
        if (!rep.ok()) {
          err = rep.error();
        } else if (rep->id == id) {
          break;
        }
      }
      lastUsed_ = std::chrono::steady_clock::now();
      if (!err || !conn_->dead()) return;
      noteFailureLocked(ctx, err);
      // Down now; the next round tries to reach the server again.
      if (conn_->silent()) return;
    }
    // Nothing to keep: the session never had a connection and nobody is told it is down.
    if (!conn_ && !down) return;
    // A lasting refusal is not tried again every round: that would only fill the server's log.
    if (lasting(downError())) return;
    (void)dialLocked(ctx);
  };
  check();
  d.Stop();
  drain(wake_.get());
}

void Session::CloseHandle(std::string handle, uint64_t generation) {
  std::lock_guard g(mu_);
  closes_.emplace_back(std::move(handle), generation);
}

}  // namespace orva::sftpfs::detail
