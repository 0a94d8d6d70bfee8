#include "previewer_ueberzug.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "orva/base/unique_fd.h"
#include "orva/inlay/actor.h"
#include "orva/inlay/backend.h"
#include "pictures/terminal_turns.h"

namespace orva::cli {
namespace {

using Clock = std::chrono::steady_clock;

// A helper that failed is started again on the next picture, but not sooner than this after its
// last start: a helper that cannot work (no window manager, say) must not be started per preview.
constexpr auto kRestartAfter = std::chrono::seconds(2);

bool ended(const UniqueFd& process) {
  pollfd p{process.get(), POLLIN, 0};
  return process.valid() && ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool sameSize(const winsize& a, const winsize& b) {
  return a.ws_row == b.ws_row && a.ws_col == b.ws_col && a.ws_xpixel == b.ws_xpixel &&
         a.ws_ypixel == b.ws_ypixel;
}

}  // namespace

std::optional<UeberzugTarget> UeberzugTarget::From(const EnvLookup& getenv) {
  UeberzugTarget t{getenv("DISPLAY"), getenv("WINDOWID"), getenv("XAUTHORITY")};
  uint64_t id = 0;
  const std::string& w = t.WindowId;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), id);
  if (t.Display.empty() || w.empty() || ec != std::errc() || end != w.data() + w.size() ||
      id == 0) {
    return std::nullopt;
  }
  return t;
}

// The failure the helper's actor reported last, from the actor's task.
struct HelperFailure {
  std::mutex mu;
  std::string why;
};

struct UeberzugWindows::Window {
  std::shared_ptr<inlay::Actor> actor;
  // The caller's terminal, kept for its size and to learn when the window is closed (it hangs up).
  UniqueFd tty;
  std::pair<dev_t, ino_t> terminal;
  winsize size{};
  Clock::time_point started;
  bool shown = false;  // a picture was asked for and not cleared since
  UniqueFd owner;      // the file manager that asked for the picture, when known
  std::shared_ptr<HelperFailure> failure = std::make_shared<HelperFailure>();

  bool failed() {
    if (actor->Backend() == inlay::Backend::None) return true;
    std::lock_guard lock(failure->mu);
    return !failure->why.empty();
  }
};

UeberzugWindows::UeberzugWindows(std::vector<std::string> helper)
    : helper_(std::move(helper)), owners_(::epoll_create1(EPOLL_CLOEXEC)) {
  // Where the window is named by WINDOWID, ueberzug takes the window's size in cells and pixels
  // from its standard output, which must then be the terminal: the helper is started by the
  // server, out of the terminal's session, and has no other way to the terminal. So the caller's
  // terminal becomes the helper's standard output, but only for a helper told to be silent
  // (--silent), whose output is then nothing at all: neither helper prints on standard output,
  // and --silent sends its error reports to the null device. Any other helper gets the null
  // device, and finds no size (it draws nothing) rather than writing on the user's terminal.
  giveTerminal_ = std::find(helper_.begin(), helper_.end(), "--silent") != helper_.end();
}

UeberzugWindows::~UeberzugWindows() {
  std::lock_guard lock(mu_);
  windows_.clear();  // each actor's Stop removes the picture and ends its helper
}

Expected<std::unique_ptr<UeberzugWindows::Window>> UeberzugWindows::start(
    const UeberzugTarget& w, int tty, std::pair<dev_t, ino_t> terminal, winsize size) const {
  auto made = std::make_unique<Window>();
  made->tty = UniqueFd(::fcntl(tty, F_DUPFD_CLOEXEC, 3));
  if (!made->tty.valid()) return Error::FromErrno(errno, "keep the terminal");
  made->terminal = terminal;
  made->size = size;
  made->started = Clock::now();
  std::vector<std::pair<std::string, std::string>> env{{"DISPLAY", w.Display},
                                                       {"WINDOWID", w.WindowId}};
  if (!w.XAuthority.empty()) env.emplace_back("XAUTHORITY", w.XAuthority);
  made->actor = inlay::Start({.Backend = inlay::Backend::Ueberzug,
                              .Ueberzug = helper_,
                              .UeberzugEnv = std::move(env),
                              .UeberzugOut = giveTerminal_ ? made->tty.get() : -1,
                              .OnEvent = [failure = made->failure](const inlay::Event& e) {
                                // Only a helper that is gone counts as failed; a picture that
                                // could not be drawn is that picture's failure.
                                if (!e.Disabled && ErrnoOf(e.Err) != EPIPE) return;
                                std::lock_guard lock(failure->mu);
                                if (failure->why.empty()) failure->why = e.Err.message();
                              }});
  // A helper that cannot start says so before Start returns.
  if (made->actor->Backend() == inlay::Backend::None) {
    std::lock_guard failureLock(made->failure->mu);
    return Error::New("image helper " + helper_[0] + ": " + made->failure->why);
  }
  return made;
}

Error UeberzugWindows::Show(const UeberzugTarget& w, int tty, const preview::ImageRef& image,
                            inlay::Rect r, UniqueFd owner) {
  if (!Usable()) return Error::New("no image helper (ueberzugpp or ueberzug) on the server's PATH");
  const auto terminal = terminalIdentity(tty);
  if (terminal == std::pair<dev_t, ino_t>{0, 0}) return Error::New("no terminal to draw on");
  winsize size{};
  (void)::ioctl(tty, TIOCGWINSZ, &size);

  std::unique_ptr<Window> retired;  // stopped once the lock is given up
  std::shared_ptr<inlay::Actor> actor;
  {
    std::lock_guard lock(mu_);
    const Key key{w.Display, w.WindowId};
    auto it = windows_.find(key);
    if (it != windows_.end()) {
      Window& known = *it->second;
      const bool moved = known.terminal != terminal || !sameSize(known.size, size);
      const bool broken = known.failed() && Clock::now() - known.started >= kRestartAfter;
      if (moved || broken) {
        retired = std::move(it->second);
        windows_.erase(it);
        it = windows_.end();
      }
    }
    if (it == windows_.end()) {
      if (windows_.size() >= kMaxWindows) {
        return Error::New(fmt::format("image helpers already run for {} windows", kMaxWindows));
      }
      auto made = start(w, tty, terminal, size);
      if (!made.ok()) return made.error();
      it = windows_.emplace(key, std::move(*made)).first;
    }
    Window& window = *it->second;
    actor = window.actor;
    window.shown = true;
    // The last caller's file manager owns the picture; a handle that is closed leaves the set.
    window.owner = std::move(owner);
    epoll_event watch{};
    watch.events = EPOLLIN;
    if (window.owner.valid() && owners_.valid()) {
      (void)::epoll_ctl(owners_.get(), EPOLL_CTL_ADD, window.owner.get(), &watch);
    }
  }
  retired.reset();
  actor->Apply({.Visible = true, .Image = image.File(), .Rect = r});
  return {};
}

void UeberzugWindows::Clear(const UeberzugTarget& w) {
  std::shared_ptr<inlay::Actor> actor;
  {
    std::lock_guard lock(mu_);
    const auto it = windows_.find({w.Display, w.WindowId});
    if (it == windows_.end()) return;
    actor = it->second->actor;
    it->second->shown = false;
    it->second->owner.reset();
  }
  actor->Apply({});
}

void UeberzugWindows::ClearForEndedOwners() {
  std::vector<std::shared_ptr<inlay::Actor>> clear;
  {
    std::lock_guard lock(mu_);
    for (auto& [key, window] : windows_) {
      if (!ended(window->owner)) continue;
      window->owner.reset();
      window->shown = false;
      clear.push_back(window->actor);
    }
  }
  for (const auto& actor : clear) actor->Apply({});
}

void UeberzugWindows::EndHungUp() {
  std::vector<std::unique_ptr<Window>> gone;
  {
    std::lock_guard lock(mu_);
    for (auto it = windows_.begin(); it != windows_.end();) {
      pollfd p{it->second->tty.get(), 0, 0};
      const bool hungUp =
          ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      if (hungUp) {
        gone.push_back(std::move(it->second));
        it = windows_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The helpers end here, out of the lock: each stop may wait for its helper a little.
}

bool UeberzugWindows::AnyShown() const {
  std::lock_guard lock(mu_);
  return std::any_of(windows_.begin(), windows_.end(),
                     [](const auto& w) { return w.second->shown; });
}

}  // namespace orva::cli
