#include "browse/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace orva::cli::browse {
namespace {

// Alternate screen, cursor hidden, no wrap at the right margin (a full-width row must not scroll
// the screen), colours reset, and mouse buttons reported in the SGR form, for the wheel (the
// terminal's own selection stays on Shift and the mouse, as in every program that reads it).
constexpr std::string_view kSetUp = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[?1000h\x1b[?1006h";
// The reverse, in the reverse order.
constexpr std::string_view kPutBack = "\x1b[?1006l\x1b[?1000l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP};

// What a crash handler needs to put the terminal back. A signal handler can reach nothing but
// static storage, so this one record is the exception to having no global state: written before
// the handlers are installed and after they are removed, only read in between.
struct CrashRestore {
  volatile sig_atomic_t armed = 0;
  int in = -1;
  int out = -1;
  termios saved{};
};
CrashRestore gCrash;

// Async-signal-safe: write(2) and tcsetattr(3) only, on data made before the crash.
void onCrash(int sig) {
  if (gCrash.armed != 0) {
    gCrash.armed = 0;
    const int saved = errno;
    if (gCrash.out >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(gCrash.out, kPutBack.data(), kPutBack.size());
    }
    ::tcsetattr(gCrash.in, TCSAFLUSH, &gCrash.saved);
    errno = saved;
  }
  // The handler was installed with SA_RESETHAND: the signal's own action ends the process.
  ::raise(sig);
}

void setCrashHandlers(bool on) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  if (on) {
    sa.sa_handler = onCrash;
    sa.sa_flags = SA_RESETHAND;
  } else {
    sa.sa_handler = SIG_DFL;
  }
  for (int sig : kCrashSignals) ::sigaction(sig, &sa, nullptr);
}

// Bytes as they come, no echo, no signals from keys (Ctrl-C is read as a key and quits in
// order), no translation of CR; output processing stays so that nothing else changes.
termios rawFrom(const termios& saved) {
  termios raw = saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

}  // namespace

Expected<std::unique_ptr<SignalInbox>> SignalInbox::Open() {
  sigset_t set, old;
  sigemptyset(&set);
  for (int sig : {SIGWINCH, SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  if (int err = ::pthread_sigmask(SIG_BLOCK, &set, &old); err != 0) {
    return Error::FromErrno(err, "block signals");
  }
  UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd.valid()) {
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return Error::FromErrno(err, "signalfd");
  }
  return std::make_unique<SignalInbox>(std::move(fd), old);
}

SignalInbox::~SignalInbox() {
  fd_.reset();
  // Signals that came after the last Take are dropped with the descriptor: the browser is gone,
  // and an interrupt meant for it must not kill the process on the way out.
  sigset_t pending;
  if (::sigpending(&pending) == 0) {
    for (int sig : {SIGWINCH, SIGINT, SIGTERM, SIGHUP}) {
      if (sigismember(&pending, sig) == 1) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        int got = 0;
        ::sigwait(&one, &got);
      }
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

std::vector<int> SignalInbox::Take() {
  std::vector<int> got;
  signalfd_siginfo info{};
  while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    got.push_back(static_cast<int>(info.ssi_signo));
  }
  return got;
}

TerminalSession::TerminalSession(int inFd, termios saved, std::shared_ptr<inlay::SyncTTY> tty)
    : in_(inFd), saved_(saved), tty_(std::move(tty)) {}

Expected<std::unique_ptr<TerminalSession>> TerminalSession::Enter(
    int inFd, std::shared_ptr<inlay::SyncTTY> tty) {
  termios saved{};
  if (::tcgetattr(inFd, &saved) != 0) return Error::FromErrno(errno, "terminal modes");
  auto s = std::make_unique<TerminalSession>(inFd, saved, tty);
  gCrash.in = inFd;
  gCrash.out = tty->Fd();
  gCrash.saved = saved;
  gCrash.armed = 1;
  setCrashHandlers(true);
  const termios raw = rawFrom(saved);
  // TCSANOW, not TCSAFLUSH: keys typed while the browser starts are kept, not thrown away.
  if (::tcsetattr(inFd, TCSANOW, &raw) != 0) {
    const int err = errno;
    s->Restore();
    return Error::FromErrno(err, "raw terminal mode");
  }
  (void)tty->Write(kSetUp);
  return s;
}

TerminalSession::~TerminalSession() { Restore(); }

void TerminalSession::Suspend() {
  if (restored_ || suspended_) return;
  suspended_ = true;
  (void)tty_->Write(kPutBack);
  ::tcsetattr(in_, TCSANOW, &saved_);
}

Error TerminalSession::Resume() {
  if (restored_ || !suspended_) return {};
  suspended_ = false;
  const termios raw = rawFrom(saved_);
  // Keys typed for the other program after it ended are not taken for the browser's.
  if (::tcsetattr(in_, TCSAFLUSH, &raw) != 0) return Error::FromErrno(errno, "raw terminal mode");
  (void)tty_->Write(kSetUp);
  return {};
}

void TerminalSession::Restore() {
  if (restored_) return;
  restored_ = true;
  (void)tty_->Write(kPutBack);
  gCrash.armed = 0;
  setCrashHandlers(false);
  // Keys still unread (a held j) are dropped rather than handed to the shell.
  ::tcsetattr(in_, TCSAFLUSH, &saved_);
}

CellCount TerminalSize(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return {ws.ws_col, ws.ws_row};
  }
  return {};
}

}  // namespace orva::cli::browse
