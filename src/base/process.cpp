#include "orva/base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "orva/base/unique_fd.h"

extern char** environ;

namespace orva {

namespace {

using Clock = std::chrono::steady_clock;

// posix_spawn's attribute and file-action records, destroyed on every way out.
struct SpawnAttr {
  posix_spawnattr_t a;
  SpawnAttr() { posix_spawnattr_init(&a); }
  ~SpawnAttr() { posix_spawnattr_destroy(&a); }
};
struct SpawnActions {
  posix_spawn_file_actions_t a;
  SpawnActions() { posix_spawn_file_actions_init(&a); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&a); }
};

int streamAction(posix_spawn_file_actions_t* fa, int fd, int target, int nullFlags) {
  if (fd >= 0) return posix_spawn_file_actions_adddup2(fa, fd, target);
  return posix_spawn_file_actions_addopen(fa, target, "/dev/null", nullFlags, 0);
}

// A descriptor that becomes readable when the process exits; -1 where the kernel has none.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

int msUntil(Clock::time_point t) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  if (left < 0) return 0;
  if (left > 1'000'000) return 1'000'000;
  return static_cast<int>(left);
}

}  // namespace

Expected<Child> Child::Spawn(const std::vector<std::string>& argv, Stdio stdio) {
  if (argv.empty() || argv[0].empty()) return Error::New("start process: empty command line");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnActions fa;
  int rc = streamAction(&fa.a, stdio.In, STDIN_FILENO, O_RDONLY);
  if (rc == 0) rc = streamAction(&fa.a, stdio.Out, STDOUT_FILENO, O_WRONLY);
  if (rc == 0) rc = streamAction(&fa.a, stdio.Err, STDERR_FILENO, O_WRONLY);
  if (rc != 0) return Error::FromErrno(rc, "start " + argv[0]);

  SpawnAttr attr;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&attr.a, 0);
  posix_spawnattr_setsigmask(&attr.a, &none);
  // Ignored signals (SIGPIPE in particular) would otherwise stay ignored in the child.
  posix_spawnattr_setsigdefault(&attr.a, &all);
  posix_spawnattr_setflags(&attr.a,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  rc = ::posix_spawnp(&pid, args[0], &fa.a, &attr.a, args.data(), environ);
  if (rc != 0) return Error::FromErrno(rc, "start " + argv[0]);
  return Child(pid);
}

Child::Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (Running()) KillAndWait();
    pid_ = o.pid_;
    o.pid_ = -1;
  }
  return *this;
}

Child::~Child() {
  if (Running()) KillAndWait();
}

void Child::Kill() {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

bool Child::TryWait(int& status) {
  if (pid_ <= 0) return false;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // r < 0 (ECHILD): somebody else reaped it; treat it as gone.
  if (r < 0) status = 0;
  pid_ = -1;
  return true;
}

int Child::Wait() {
  int status = 0;
  if (pid_ <= 0) return status;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) status = 0;
  pid_ = -1;
  return status;
}

int Child::KillAndWait() {
  Kill();
  return Wait();
}

Error RunResult::Err() const {
  if (WIFSIGNALED(Status)) {
    const char* d = sigdescr_np(WTERMSIG(Status));
    std::string name = d ? d : fmt::format("{}", WTERMSIG(Status));
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z')
      name[0] = static_cast<char>(name[0] + 32);
    return Error::New("signal: " + name);
  }
  if (WIFEXITED(Status) && WEXITSTATUS(Status) != 0) {
    return Error::New(fmt::format("exit status {}", WEXITSTATUS(Status)));
  }
  if (OutputCut) return Error::New("output still open after the program exited");
  return {};
}

Expected<RunResult> RunProgram(const Context& ctx, const std::vector<std::string>& argv,
                               RunOptions options) {
  if (Error err = ctx.Err()) return err;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return Error::FromErrno(errno, "pipe");
  UniqueFd out(p[0]);
  UniqueFd outWrite(p[1]);
  auto child = Child::Spawn(argv, {.In = -1, .Out = outWrite.get(), .Err = -1});
  outWrite.reset();  // the child's copy is the only writer left
  if (!child) return child.error();
  Child& c = *child;

  // Ending the context wakes the loop below from another thread.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return Error::FromErrno(errno, "eventfd");
  Disarm armed = AfterFunc(ctx, [fd = wake.get()] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  });
  UniqueFd exitFd(openPidfd(c.Pid()));

  RunResult res;
  bool exited = false;
  bool outOpen = true;
  bool woke = false;  // the context's wake-up was seen; the event descriptor stays readable
  Error ctxErr;
  std::optional<Clock::time_point> drainUntil;
  char buf[65536];

  auto noteExit = [&] {
    if (!exited && c.TryWait(res.Status)) exited = true;
  };
  auto startDrain = [&] {
    if (!drainUntil) drainUntil = Clock::now() + options.Drain;
  };

  while (outOpen || !exited) {
    if (exited) startDrain();
    pollfd fds[3];
    nfds_t n = 0;
    int outIdx = -1, exitIdx = -1, wakeIdx = -1;
    if (outOpen) {
      outIdx = static_cast<int>(n);
      fds[n++] = {out.get(), POLLIN, 0};
    }
    if (!exited && exitFd.get() >= 0) {
      exitIdx = static_cast<int>(n);
      fds[n++] = {exitFd.get(), POLLIN, 0};
    }
    if (!woke && !exited) {
      wakeIdx = static_cast<int>(n);
      fds[n++] = {wake.get(), POLLIN, 0};
    }
    int timeout = -1;
    if (drainUntil) {
      timeout = msUntil(*drainUntil);
      if (timeout == 0) break;
    } else if (!exited && exitFd.get() < 0) {
      timeout = 10;  // no exit descriptor: look for the exit now and then
    }
    if (!exited) {
      if (auto dl = ctx.Deadline()) {
        int t = msUntil(*dl);
        timeout = timeout < 0 ? t : std::min(timeout, t);
      }
    }
    int r = ::poll(fds, n, timeout);
    if (r < 0 && errno != EINTR) {
      c.KillAndWait();
      return Error::FromErrno(errno, "poll");
    }
    if (outIdx >= 0 && (fds[outIdx].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = ::read(out.get(), buf, sizeof buf);
      if (got > 0) {
        int64_t room = options.OutputCap - static_cast<int64_t>(res.Output.size());
        if (room > 0) {
          res.Output.append(buf, static_cast<size_t>(std::min<int64_t>(room, got)));
        }
        if (room < got) res.Capped = true;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        out.reset();
        outOpen = false;
      }
    }
    if (exitIdx >= 0 && fds[exitIdx].revents) noteExit();
    if (exitFd.get() < 0) noteExit();
    if (wakeIdx >= 0 && fds[wakeIdx].revents) woke = true;
    // A context that ends after the program exited by itself leaves the run standing.
    if (!exited) ctxErr = ctx.Err();
    if (ctxErr && !exited) {
      c.Kill();
      res.Status = c.Wait();
      exited = true;
    }
  }
  armed.Stop();
  if (!exited) res.Status = c.KillAndWait();
  res.OutputCut = outOpen;
  if (ctxErr) return ctxErr;
  return res;
}

}  // namespace orva
