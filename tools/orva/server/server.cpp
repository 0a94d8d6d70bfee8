#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "caller_output.h"

namespace orva::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long a connection may take to send its request or to take the reply: a client that
// stalls must not hold a place for long.
constexpr int kSocketTimeoutMs = 2000;
// A server of another build ends after its last request; the new one waits this long for it.
constexpr auto kLockWait = std::chrono::seconds(3);
// How long a caller told that every place is taken may take to send its request (it sends it as
// soon as it is connected), and how many such callers wait at once: beyond them the one waiting
// longest is answered at once.
constexpr auto kDeclineWait = std::chrono::milliseconds(100);
constexpr size_t kMaxDeclining = 64;

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void setTimeouts(int fd) {
  timeval tv{kSocketTimeoutMs / 1000, (kSocketTimeoutMs % 1000) * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

Expected<std::unique_ptr<PreviewServer>> PreviewServer::Start(
    const wire::SocketDir& dir, Duration idle, std::vector<std::string> ueberzugHelper) {
  if (!dir.Error.empty()) return Error::New("socket directory refused: " + dir.Error);
  std::unique_ptr<PreviewServer> s(new PreviewServer(dir, idle, std::move(ueberzugHelper)));
  s->lock_ =
      UniqueFd(::open(dir.lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!s->lock_.valid()) return Error::FromErrno(errno, "open " + dir.lockPath());
  const auto until = Clock::now() + kLockWait;
  while (::flock(s->lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Error::FromErrno(errno, "lock " + dir.lockPath());
    }
    if (Clock::now() >= until) {
      return Error::Wrap("another server already serves " + dir.Dir, {ErrExist});
    }
    ::usleep(20'000);
  }
  // The lock file names the server, for whoever has to find it.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(s->lock_.get(), 0) != 0 ||
      ::pwrite(s->lock_.get(), pid.data(), pid.size(), 0) < 0) {
    return Error::FromErrno(errno, "write " + dir.lockPath());
  }
  s->self_ = wire::programIdOfPath("/proc/self/exe");

  // Holding the lock, whatever socket file is there belongs to a server that has gone.
  const std::string path = dir.socketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return Error::New("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Error::FromErrno(errno, "remove stale " + path);
  }
  s->listener_ = UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!s->listener_.valid()) return Error::FromErrno(errno, "socket");
  // The directory is closed to others already; the socket file is too, in case it is moved.
  const mode_t old = ::umask(077);
  const int bound = ::bind(s->listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int bindErr = errno;
  ::umask(old);
  if (bound != 0) return Error::FromErrno(bindErr, "bind " + path);
  if (::listen(s->listener_.get(), 64) != 0) return Error::FromErrno(errno, "listen " + path);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) s->socketIno_ = st.st_ino;
  s->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!s->wake_.valid()) return Error::FromErrno(errno, "eventfd");
  return s;
}

PreviewServer::~PreviewServer() {
  workers_.clear();  // joins every request still running
  unlinkOwnSocket();
}

void PreviewServer::unlinkOwnSocket() const {
  struct stat st {};
  const std::string path = dir_.socketPath();
  if (socketIno_ != 0 && ::stat(path.c_str(), &st) == 0 && st.st_ino == socketIno_) {
    ::unlink(path.c_str());
  }
}

wire::ReplyKind PreviewServer::judge(const wire::Request& req) const {
  if (!self_ || req.Program != *self_) return wire::ReplyKind::OtherVersion;
  // The programs the previewer runs are found along PATH, and caches lie under the home: a
  // caller that would find other ones previews by itself.
  for (const char* name : {"PATH", "HOME", "XDG_CACHE_HOME"}) {
    std::string theirs;
    for (const auto& [n, v] : req.Env) {
      if (n == name) theirs = v;
    }
    if (theirs != envOrEmpty(name)) return wire::ReplyKind::Declined;
  }
  // A request never chooses a program for the server to run, nor where remote pictures are
  // copied: callers that do run those in their own process. (A directory for picture files is
  // served: the server writes an owner-only file there, as the caller itself would.)
  auto args = parsePreviewerArgs(req.Args);
  if (args.ok()) {
    const Options defaults;
    const Options& o = args->Opts;
    if (o.pdftotext != defaults.pdftotext || o.pdfinfo != defaults.pdfinfo ||
        o.ffprobe != defaults.ffprobe || o.ffmpeg != defaults.ffmpeg ||
        o.ffmpegthumbnailer != defaults.ffmpegthumbnailer || o.pdftoppm != defaults.pdftoppm ||
        !o.ueberzugCmd.empty() || o.imageCache != defaults.imageCache) {
      return wire::ReplyKind::Declined;
    }
  }
  return wire::ReplyKind::Done;
}

void PreviewServer::handle(int conn, const Context& ctx) {
  setTimeouts(conn);
  std::vector<UniqueFd> fds;
  const auto bytes = wire::receiveMessage(conn, wire::kMaxRequestBytes + 1, fds);
  wire::Request req;
  if (!bytes || !wire::decode(*bytes, req) || fds.size() < 2) return;
  wire::Reply reply;
  reply.Kind = judge(req);
  if (reply.Kind == wire::ReplyKind::OtherVersion) {
    stop_ = true;
    const uint64_t one = 1;
    (void)::write(wake_.get(), &one, sizeof one);
  }
  if (reply.Kind == wire::ReplyKind::Done) {
    const std::set<std::string_view> wanted(previewerEnvNames().begin(), previewerEnvNames().end());
    PreviewerCall call;
    call.Args = std::move(req.Args);
    call.Cwd = std::move(req.Cwd);
    for (auto& [name, value] : req.Env) {
      if (wanted.contains(name)) call.Env[name] = std::move(value);
    }
    call.Out = fds[0].get();
    call.Err = fds[1].get();
    call.Tty = fds.size() > 2 ? fds[2].get() : -1;
    call.Caller = wire::peerPid(conn).value_or(0);
    call.Ctx = ctx;
    call.Write = [link = CallerLink{.Socket = conn}](int fd, std::string_view text) {
      return WriteToCaller(fd, text, link);
    };
    reply.Status = previewer_.Run(call);
  }
  // The client may have gone; the reply then goes nowhere (SIGPIPE never comes: MSG_NOSIGNAL).
  (void)wire::sendMessage(conn, wire::encode(reply), {});
}

void PreviewServer::decline(UniqueFd conn) {
  pollfd p{conn.get(), POLLIN, 0};
  if (::poll(&p, 1, 0) == 1) {
    answerDeclined(conn.get());
    return;
  }
  if (declining_.size() >= kMaxDeclining) {
    answerDeclined(declining_.front().conn.get());
    declining_.pop_front();
  }
  declining_.push_back({std::move(conn), Clock::now() + kDeclineWait});
}

void PreviewServer::answerDeclined(int conn) {
  // The request is taken first when it is in: a socket closed with a request still unread would
  // reset the connection, and the caller could not tell "declined" from "died half-way through".
  // (One that comes after the answer fails to send, and its caller previews by itself as well.)
  pollfd p{conn, POLLIN, 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
    std::vector<UniqueFd> fds;
    (void)wire::receiveMessage(conn, wire::kMaxRequestBytes + 1, fds);
  }
  wire::Reply busy;
  busy.Kind = wire::ReplyKind::Declined;
  const std::string bytes = wire::encode(busy);
  (void)::send(conn, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void PreviewServer::Serve(int signals) {
  auto lastActive = Clock::now();
  while (!stop_) {
    previewer_.EndClosedWindows();
    // Finished requests are joined here, on the loop's thread.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done) {
        it = workers_.erase(it);
        lastActive = Clock::now();
      } else {
        ++it;
      }
    }
    int timeoutMs = 1000;
    // A picture on screen is in use: ending would take it away while the file manager still
    // shows its entry. The cleaner (lf runs it when it quits, too) or a closed window ends that.
    if (previewer_.ShowsPictures()) lastActive = Clock::now();
    if (workers_.empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(lastActive + idle_ - Clock::now());
      if (left.count() <= 0) break;
      timeoutMs = static_cast<int>(std::min<int64_t>(left.count(), 1000));
    }
    // Besides new connections: the end of a file manager whose picture is on screen, callers
    // waiting to be declined, and every caller being served, whose hang-up cancels its request
    // (asked for no event: a hang-up is always reported).
    std::vector<pollfd> p = {{listener_.get(), POLLIN, 0},
                             {wake_.get(), POLLIN, 0},
                             {signals, POLLIN, 0},
                             {previewer_.WindowEventsFd(), POLLIN, 0}};
    const auto now = Clock::now();
    for (const Declining& d : declining_) {
      p.push_back({d.conn.get(), POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(d.until - now);
      timeoutMs = std::clamp(static_cast<int>(left.count()), 0, timeoutMs);
    }
    std::vector<Worker*> watched;
    for (Worker& w : workers_) {
      if (!w.watched || w.done) continue;
      p.push_back({w.conn.get(), 0, 0});
      watched.push_back(&w);
    }
    if (::poll(p.data(), p.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[2].revents != 0) break;  // a stop signal: its disposition is left to the next run
    if (p[1].revents != 0) {
      uint64_t n = 0;
      (void)::read(wake_.get(), &n, sizeof n);
    }
    size_t next = 4;
    for (auto it = declining_.begin(); it != declining_.end(); ++next) {
      if (p[next].revents != 0 || Clock::now() >= it->until) {
        answerDeclined(it->conn.get());
        it = declining_.erase(it);
      } else {
        ++it;
      }
    }
    for (Worker* w : watched) {
      if (CallerHungUp(p[next++].revents)) {
        // Once: the hang-up stays reported until the request has ended.
        w->call.Cancel();
        w->watched = false;
      }
    }
    if (p[0].revents == 0) continue;
    UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.valid()) continue;
    // Only this user's own processes are served.
    if (wire::peerUid(conn.get()) != ::geteuid()) continue;
    lastActive = Clock::now();
    if (static_cast<int>(workers_.size()) >= kMaxServedAtOnce) {
      decline(std::move(conn));
      continue;
    }
    Worker& w = workers_.emplace_back(std::move(conn));
    w.thread = std::jthread([this, &w] {
      handle(w.conn.get(), w.call.context());
      w.done = true;
      const uint64_t one = 1;
      (void)::write(wake_.get(), &one, sizeof one);
    });
  }
  // No new connection is taken from here on; a later client starts a new server.
  listener_.reset();
  unlinkOwnSocket();
  declining_.clear();
  // Requests still running are given up rather than waited for: a new server waits for this one.
  for (Worker& w : workers_) w.call.Cancel();
  workers_.clear();
}

}  // namespace orva::cli
