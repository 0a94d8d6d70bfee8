#include "inlay/ueberzug.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orva/base/time.h"
#include "orva/inlay/backend.h"

namespace orva::inlay {

constexpr char kErrStuckText[] = "image helper is not responding";
constinit const Error ErrStuck{Error::SentinelOf<kErrStuckText>()};

namespace {

using Clock = std::chrono::steady_clock;

// Holds the broken-pipe signal off the calling thread while it writes to the helper. A write to a
// pipe whose reader has gone raises SIGPIPE at the writing thread, and its default action ends
// the whole process; a library must not change the host's dispositions, so the signal is blocked
// here instead, and one that this thread's writes raised is taken off again before the mask is
// restored. A SIGPIPE that was already pending belongs to somebody else and is left alone.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~SigpipeHold() {
    if (raised_ && !wasPending_) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec none{0, 0};
      int r;
      do {
        r = ::sigtimedwait(&pipe, nullptr, &none);
      } while (r < 0 && errno == EINTR);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

  // A write failed with EPIPE, so a SIGPIPE is pending on this thread.
  void raised() { raised_ = true; }

 private:
  sigset_t old_;
  bool wasPending_ = false;
  bool raised_ = false;
};

// Writes all of `p` to the non-blocking descriptor `fd` before `deadline`; ErrStuck wrapped with
// `timeout` when the deadline passes first.
Error writeBefore(int fd, std::string_view p, Clock::time_point deadline, Duration timeout) {
  SigpipeHold hold;
  while (!p.empty()) {
    const ssize_t n = ::write(fd, p.data(), p.size());
    if (n >= 0) {
      p.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno == EPIPE) hold.raised();
      return Error::FromErrno(errno, "write to image helper");
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return Error::Wrap(
          fmt::format("{} ({} without reading)", ErrStuck.message(), FormatDuration(timeout)),
          {ErrStuck});
    }
    pollfd pfd{fd, POLLOUT, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return Error::FromErrno(errno, "wait for image helper");
    }
  }
  return {};
}

// Waits until `child` has exited or `grace` has passed, without reaping it: until it is reaped its
// process id stays reserved, so its group can still be killed afterwards. The wait is on a pidfd,
// which becomes readable at the exit (and is close-on-exec from the start); without one (an old
// kernel) the child is looked at every few milliseconds.
void waitForExit(const Child& child, Duration grace) {
  const auto until = Clock::now() + grace;
  int fd = -1;
#ifdef SYS_pidfd_open
  fd = static_cast<int>(::syscall(SYS_pidfd_open, child.Pid(), 0));
#endif
  const UniqueFd exitFd(fd);
  while (!child.Exited()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    if (!exitFd.valid()) {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
      continue;
    }
    pollfd pfd{exitFd.get(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return;
  }
}

}  // namespace

std::vector<std::string> ChooseUeberzugCommand(std::vector<std::string> given) {
  if (!given.empty()) return given;
  for (std::string_view program : knownUeberzugHelpers) {
    if (OnPath(program)) return {std::string(program), "layer", "--silent"};
  }
  return {};
}

Expected<std::string> encodeCommand(const ueberzugCommand& cmd) {
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& member : cmd) {
    std::visit([&](const auto& v) { obj[member.first] = v; }, member.second);
  }
  std::string text;
  try {
    // Objects keep their members sorted by name (byte order); the strict handler refuses
    // strings that are not UTF-8.
    text = obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return Error::New(fmt::format("image helper command: {}", e.what()));
  }
  // Outside strings JSON has no `<`, `>` or `&`, so every one found is inside a string, where the
  // escape means the same character. A helper line then never carries markup characters.
  std::string out;
  out.reserve(text.size() + 1);
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  out += '\n';
  return out;
}

Expected<ueberzug> ueberzug::startUeberzug(const std::string& prog, std::vector<std::string> args,
                                           const ueberzugWindow& window) {
  if (args.empty()) args = {"layer", "--silent"};
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return Error::FromErrno(errno, "pipe for image helper");
  UniqueFd r(p[0]);
  UniqueFd w(p[1]);
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(prog);
  argv.insert(argv.end(), args.begin(), args.end());
  auto child =
      Child::Spawn(argv, {.In = r.get(), .Out = window.Out, .Err = -1}, {"WINDOWID"}, window.Env);
  if (!child) return child.error();
  r.reset();  // the helper's copy is the only reader now
  const int flags = ::fcntl(w.get(), F_GETFL);
  if (flags < 0 || ::fcntl(w.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return Error::FromErrno(errno, "image helper pipe");  // the Child kills and reaps the helper
  }
  return ueberzug(std::move(*child), std::move(w));
}

Error ueberzug::send(const ueberzugCommand& cmd) {
  auto line = encodeCommand(cmd);
  if (!line) return line.error();
  if (!w_.valid()) return Wrap("write to image helper", ErrClosed);
  // The deadline is set anew for every command: a helper that reads slowly but reads is fine.
  return writeBefore(w_.get(), *line, Clock::now() + writeTimeout, writeTimeout);
}

Error ueberzug::show(const std::string& path, Rect r) {
  return send({{"action", "add"},
               {"identifier", std::string(ueberzugIdentifier)},
               {"max_height", int64_t{r.H}},
               {"max_width", int64_t{r.W}},
               {"path", path},
               {"scaler", "fit_contain"},
               {"x", int64_t{r.X}},
               {"y", int64_t{r.Y}}});
}

Error ueberzug::hide() {
  return send({{"action", "remove"}, {"identifier", std::string(ueberzugIdentifier)}});
}

void ueberzug::stop() {
  w_.reset();  // the helper sees the end of its input
  if (!cmd_.Running()) return;
  // A helper that is told nothing more reads the commands still in the pipe (the last remove
  // among them) and cleans up after itself: ueberzugpp removes its socket and pid files only on
  // its way out, and leaves them behind when killed. So it gets a moment to end by itself; then
  // its group goes, whatever it left running, and the helper is reaped so no zombie stays.
  waitForExit(cmd_, exitGrace);
  (void)cmd_.KillAndWait();
}

}  // namespace orva::inlay
