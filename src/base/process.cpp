#include "orva/base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "orva/base/unique_fd.h"

extern char** environ;

namespace orva {

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor that becomes readable when the process exits (it is close-on-exec from the start);
// -1 where the kernel has none.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return static_cast<int>(fd);
#endif
  (void)pid;
  return -1;
}

// This process's environment less the variables named in `without` and those set in `set`, then
// `set`'s as NAME=VALUE in `storage` (the other pointers are environ's own, valid until the
// environment changes, which nothing does between this and the spawn).
std::vector<char*> environmentEdited(const std::vector<std::string>& without,
                                     const std::vector<std::pair<std::string, std::string>>& set,
                                     std::vector<std::string>& storage) {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& w : without) dropped = dropped || name == w;
    for (const auto& s : set) dropped = dropped || name == s.first;
    if (!dropped) env.push_back(*e);
  }
  storage.reserve(set.size());
  for (const auto& [name, value] : set) {
    storage.push_back(name + "=" + value);
    env.push_back(storage.back().data());
  }
  env.push_back(nullptr);
  return env;
}

int msUntil(Clock::time_point t) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  if (left < 0) return 0;
  if (left > 1'000'000) return 1'000'000;
  return static_cast<int>(left);
}

// Everything the child needs between vfork and exec, made ready in the parent: the child may only
// make system calls then, as it runs on the parent's memory while the parent waits.
struct ExecPlan {
  char* const* argv;
  char* const* envp;
  int stdio[3];  // the descriptor for standard input, output and error; -1 for the null device
  bool diesWithThread;
  int foregroundOf;  // a terminal whose foreground group the child's becomes, or -1
  pid_t parent;
  int failureFd;  // close-on-exec, above the standard streams: end of file once exec succeeded
};

// Gives standard stream `target` the descriptor `fd`, or the null device when `fd` is -1.
bool placeStream(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;  // dup2 onto itself keeps close-on-exec
  if (fd >= 0) return ::dup2(fd, target) == target;
  const int null = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (null < 0) return false;
  if (null == target) return true;
  const bool placed = ::dup2(null, target) == target;
  ::close(null);
  return placed;
}

// The child's side of a spawn. Reports the errno of the step that failed on `plan.failureFd` and
// leaves; otherwise becomes the program. (A pipe rather than the memory vfork shares: where vfork
// is a fork, as under ThreadSanitizer, the memory is not shared.)
[[noreturn]] void execPlanned(const ExecPlan& plan) {
  // Handlers are this process's code: the program starts with every signal at its default
  // (an ignored SIGPIPE, in particular, would otherwise stay ignored there).
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &byDefault, nullptr);
  }
  bool ok = ::setpgid(0, 0) == 0;
  // Every signal is still blocked here, so the terminal's SIGTTOU for a background group that
  // takes the foreground cannot stop the child.
  if (ok && plan.foregroundOf >= 0) ok = ::tcsetpgrp(plan.foregroundOf, ::getpid()) == 0;
  if (ok && plan.diesWithThread) {
    ok = ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
    // The caller may already be gone, before the request to follow it was made.
    if (ok && ::getppid() != plan.parent) ::_exit(127);
  }
  for (int target = 0; ok && target < 3; ++target) ok = placeStream(plan.stdio[target], target);
  // The child gets its three standard streams and nothing else: a descriptor this process
  // inherited or opened without close-on-exec (ours all have it, libraries' may not) stays here.
  if (ok && plan.failureFd > STDERR_FILENO + 1) {
    ok = ::close_range(STDERR_FILENO + 1, plan.failureFd - 1, 0) == 0;
  }
  if (ok) ok = ::close_range(plan.failureFd + 1, ~0U, 0) == 0;
  sigset_t none;
  sigemptyset(&none);
  if (ok) ok = ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
  if (ok) ::execvpe(plan.argv[0], plan.argv, plan.envp);
  const int failure = errno != 0 ? errno : EINVAL;
  [[maybe_unused]] const ssize_t n = ::write(plan.failureFd, &failure, sizeof failure);
  ::_exit(127);
}

// The writable memory this process maps now (VmData), read with system calls only, as a forked
// child does; -1 when it cannot be read.
int64_t writableMemoryBytes() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[8192];
  size_t len = 0;
  ssize_t n;
  while (len < sizeof buf - 1 && (n = ::read(fd, buf + len, sizeof buf - 1 - len)) > 0) {
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  buf[len] = '\0';
  const char* at = std::strstr(buf, "\nVmData:");
  if (!at) return -1;
  return std::strtoll(at + 9, nullptr, 10) * 1024;  // given in kB
}

// The forked child's setup before its body: its own group, the null device for its standard
// streams, only the kept descriptors, the bounds, signals as Fork promises.
bool prepareForked(std::span<const int> keep, const Child::Bounds& bounds) {
  struct sigaction act {};
  sigemptyset(&act.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    act.sa_handler = sig == SIGPIPE ? SIG_IGN : SIG_DFL;
    ::sigaction(sig, &act, nullptr);
  }
  if (::setpgid(0, 0) != 0) return false;
  for (int target = 0; target < 3; ++target) {
    if (std::find(keep.begin(), keep.end(), target) == keep.end() && !placeStream(-1, target)) {
      return false;
    }
  }
  std::vector<int> kept(keep.begin(), keep.end());
  kept.push_back(STDERR_FILENO);
  std::sort(kept.begin(), kept.end());
  unsigned from = STDERR_FILENO + 1;
  for (const int fd : kept) {
    if (fd < 0 || static_cast<unsigned>(fd) < from) continue;
    if (static_cast<unsigned>(fd) > from && ::close_range(from, fd - 1, 0) != 0) return false;
    from = static_cast<unsigned>(fd) + 1;
  }
  if (::close_range(from, ~0U, 0) != 0) return false;
  const rlimit noCore{0, 0};
  if (::setrlimit(RLIMIT_CORE, &noCore) != 0) return false;
  if (bounds.CpuSeconds > 0) {
    const auto secs = static_cast<rlim_t>(bounds.CpuSeconds);
    // The hard limit a second later: SIGXCPU at the soft one ends the child (it is at its
    // default), SIGKILL at the hard one should anything have caught it.
    const rlimit cpu{secs, secs + 1};
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0) return false;
  }
  if (bounds.ExtraMemory > 0) {
    const int64_t now = writableMemoryBytes();
    if (now < 0) return false;
    const auto most = static_cast<rlim_t>(now + bounds.ExtraMemory);
    const rlimit data{most, most};
    if (::setrlimit(RLIMIT_DATA, &data) != 0) return false;
  }
  sigset_t none;
  sigemptyset(&none);
  return ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

}  // namespace

Expected<Child> Child::Fork(const std::function<int()>& body, std::span<const int> keep,
                            Bounds bounds) {
  // No handler of this process may run in the child before its dispositions are reset.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!prepareForked(keep, bounds)) ::_exit(126);
    ::_exit(body());
  }
  const int forkErrno = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return Error::FromErrno(forkErrno, "fork");
  // The parent sets the group too, so that a kill right after this return reaches it.
  (void)::setpgid(pid, pid);
  return Child(pid);
}

Expected<Child> Child::spawn(const std::vector<std::string>& argv, Stdio stdio,
                             const std::vector<std::string>& withoutEnv,
                             const std::vector<std::pair<std::string, std::string>>& setEnv,
                             bool diesWithThread, int foregroundOf) {
  if (argv.empty() || argv[0].empty()) return Error::New("start process: empty command line");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const bool edited = !withoutEnv.empty() || !setEnv.empty();
  std::vector<std::string> setText;
  std::vector<char*> env;
  if (edited) env = environmentEdited(withoutEnv, setEnv, setText);

  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return Error::FromErrno(errno, "start " + argv[0]);
  UniqueFd failureRead(p[0]);
  UniqueFd failureWrite(p[1]);
  // Above the standard streams, which the child is about to replace.
  if (failureWrite.get() <= STDERR_FILENO) {
    failureWrite = UniqueFd(::fcntl(failureWrite.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (failureWrite.get() < 0) return Error::FromErrno(errno, "start " + argv[0]);
  }
  const ExecPlan plan{.argv = args.data(),
                      .envp = edited ? env.data() : environ,
                      .stdio = {stdio.In, stdio.Out, stdio.Err},
                      .diesWithThread = diesWithThread,
                      .foregroundOf = foregroundOf,
                      .parent = ::getpid(),
                      .failureFd = failureWrite.get()};

  // vfork rather than fork: nothing of this process (which may be large) is copied, and the
  // parent thread waits until the child has called exec or failed. Every signal stays blocked
  // meanwhile, so no handler of this process runs on the child's side of the shared memory.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::vfork();
  if (pid == 0) execPlanned(plan);
  const int forkErrno = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return Error::FromErrno(forkErrno, "start " + argv[0]);
  failureWrite.reset();  // the child's copy closed with its exec, or carries why it failed
  int failure = 0;
  ssize_t got;
  do {
    got = ::read(failureRead.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    const int err = failure;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Error::FromErrno(err, "start " + argv[0]);
  }
  return Child(pid);
}

Expected<Child> Child::Spawn(const std::vector<std::string>& argv, Stdio stdio,
                             const std::vector<std::string>& withoutEnv,
                             const std::vector<std::pair<std::string, std::string>>& setEnv) {
  return spawn(argv, stdio, withoutEnv, setEnv, false);
}

Expected<Child> Child::SpawnTiedToThread(const std::vector<std::string>& argv, Stdio stdio) {
  return spawn(argv, stdio, {}, {}, true);
}

Expected<Child> Child::SpawnForeground(const std::vector<std::string>& argv, int tty) {
  return spawn(argv, {tty, tty, tty}, {}, {}, false, tty);
}

bool Child::WaitExitOrStop(int& status) {
  if (pid_ <= 0) return true;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT: an exited child stays unreaped until Wait below, so its id is never recycled
    // while this object may still signal its group.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      status = Wait();
      return true;
    }
    if (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED) {
      // Take the stop notice off (and only that: an exit is left for Wait), so that the next
      // wait sees what comes after it.
      siginfo_t stop{};
      while (::waitid(P_PID, static_cast<id_t>(pid_), &stop, WSTOPPED | WNOHANG) != 0 &&
             errno == EINTR) {
      }
      return false;
    }
    status = Wait();
    return true;
  }
}

Error TakeForeground(int tty) {
  sigset_t ttou;
  sigset_t before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &before);
  const int r = ::tcsetpgrp(tty, ::getpgrp());
  const int err = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (r != 0) return Error::FromErrno(err, "take the terminal back");
  return {};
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

bool Child::Exited() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  // r < 0 (ECHILD): somebody else reaped it; treat it as gone.
  return r < 0 || info.si_pid != 0;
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

size_t capped::write(std::string_view p) {
  const int64_t room = max - static_cast<int64_t>(b.size());
  if (room > 0) b.append(p.substr(0, static_cast<size_t>(std::min<int64_t>(room, p.size()))));
  return p.size();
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
  // The program is killed with this thread too, should the whole process die before the run ends
  // (a SIGKILL, a crash): a tool stuck on a pipe would otherwise outlive its caller for good.
  auto child = Child::SpawnTiedToThread(argv, {.In = -1, .Out = outWrite.get(), .Err = -1});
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

  capped sink{.b = {}, .max = options.OutputCap};
  int64_t total = 0;  // bytes read, kept or not
  bool exited = false;
  bool outOpen = true;
  std::optional<Clock::time_point> drainUntil;
  char buf[65536];

  // Until the context ends, or the program has exited and its output is closed or has had its
  // drain time. The program is only looked at here, never reaped: it stays a zombie, which keeps
  // its process group's id reserved for the kill below.
  while (!ctx.Err()) {
    if (!exited) exited = c.Exited();
    if (exited && !outOpen) break;
    if (exited && !drainUntil) drainUntil = Clock::now() + options.Drain;

    pollfd fds[3];
    nfds_t n = 0;
    int outIdx = -1;
    if (outOpen) {
      outIdx = static_cast<int>(n);
      fds[n++] = {out.get(), POLLIN, 0};
    }
    if (!exited && exitFd.get() >= 0) fds[n++] = {exitFd.get(), POLLIN, 0};
    fds[n++] = {wake.get(), POLLIN, 0};
    int timeout = -1;
    if (drainUntil) {
      timeout = msUntil(*drainUntil);
      if (timeout == 0) break;
    } else if (exitFd.get() < 0) {
      timeout = 10;  // no exit descriptor: look for the exit now and then
    }
    if (auto dl = ctx.Deadline()) {
      const int t = msUntil(*dl);
      timeout = timeout < 0 ? t : std::min(timeout, t);
    }
    if (::poll(fds, n, timeout) < 0 && errno != EINTR) {
      c.KillAndWait();
      return Error::FromErrno(errno, "poll");
    }
    if (outIdx >= 0 && (fds[outIdx].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = ::read(out.get(), buf, sizeof buf);
      if (got > 0) {
        sink.write(std::string_view(buf, static_cast<size_t>(got)));
        total += got;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        out.reset();
        outOpen = false;
      }
    }
  }
  armed.Stop();
  // Whether the program exited by itself or not, whatever it left running in its group goes
  // with the run.
  RunResult res;
  res.Status = c.KillAndWait();
  if (Error err = ctx.Err()) return err;
  res.Output = std::move(sink.b);
  res.Capped = total > static_cast<int64_t>(res.Output.size());
  res.OutputCut = outOpen;
  return res;
}

}  // namespace orva
