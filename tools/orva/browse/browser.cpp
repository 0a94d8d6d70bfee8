#include "browse/browser.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "browse/frame.h"
#include "browse/keys.h"
#include "browse/layout.h"
#include "browse/navigator.h"
#include "browse/preview_worker.h"
#include "browse/terminal.h"
#include "cell_width.h"
#include "image_cache_slot.h"
#include "options.h"
#include "orva/base/context.h"
#include "orva/base/unique_fd.h"
#include "orva/highlighter/lexer.h"
#include "orva/inlay/actor.h"
#include "orva/vfs/localfs/localfs.h"
#include "output.h"
#include "picture_backend.h"
#include "request_options.h"
#include "terminal_facts.h"
#include "ueberzug_output.h"

namespace orva::cli::browse {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kCacheSize = 256;
// A preview that takes longer than this has its pane cleared meanwhile, so that the text of the
// entry left behind is not taken for the one under the cursor.
constexpr auto kStaleAfter = std::chrono::milliseconds(80);

using Clock = std::chrono::steady_clock;

// Wakes the input thread from other threads (a finished preview, a picture failure): an eventfd
// that poll watches.
class Doorbell {
 public:
  Doorbell() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  bool ok() const { return fd_.valid(); }
  int Fd() const { return fd_.get(); }
  void Ring() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
  }
  void Drain() const {
    uint64_t n = 0;
    [[maybe_unused]] const ssize_t r = ::read(fd_.get(), &n, sizeof n);
  }

 private:
  UniqueFd fd_;
};

// The last picture failure, from the actor's task to the status row.
class PictureNews {
 public:
  void Put(std::string s) {
    std::lock_guard lock(mu_);
    news_ = std::move(s);
  }
  std::string Take() {
    std::lock_guard lock(mu_);
    return std::exchange(news_, std::string());
  }

 private:
  std::mutex mu_;
  std::string news_;
};

// The preview pane's text rows for `r`: what the command prints for it, at most `rows` rows.
std::vector<std::string> paneLines(const preview::Result& r, bool colored, int rows) {
  std::vector<std::string> lines;
  if (rows <= 0) return lines;
  if (r.Kind == preview::Kind::Error) {
    lines.push_back(printableName("error: " + r.Err.message()));
    return lines;
  }
  previewLines(r, colored, [&](std::string_view l) {
    lines.emplace_back(l);
    return static_cast<int>(lines.size()) < rows;
  });
  return lines;
}

// As the command's: the message, the synopsis and where the options are told, not the whole help.
int usageError(const std::string& message) {
  std::fprintf(stderr, "orva browse: %s\n%sRun \"orva browse --help\" for the options.\n",
               printableName(message).c_str(), usageLine().c_str());
  return kExitUsage;
}

class Browser {
 public:
  Browser(const Options& o, std::shared_ptr<preview::Cache> cache,
          std::shared_ptr<ArchiveLocations> archives, Navigator& nav,
          std::shared_ptr<inlay::SyncTTY> tty, SignalInbox& signals)
      : o_(o),
        nav_(nav),
        tty_(std::move(tty)),
        signals_(signals),
        colored_(useColor(o.color, true, std::getenv("NO_COLOR"))),
        tools_(toolsFor(o)),
        images_(o),
        keys_(inlay::ProcessEnv("TERM")),
        worker_(std::move(cache), std::move(archives), [this] { bell_.Ring(); }) {}

  // Runs until q, Ctrl-C or a termination signal; answers the exit status.
  int Run(std::shared_ptr<inlay::Actor> actor) {
    actor_ = std::move(actor);
    const CellCount size = TerminalSize(tty_->Fd());
    layout_ = MakeLayout(size.Cols, size.Rows);
    entryChanged();
    draw();
    // Keys typed while the terminal was asked about itself came with its replies.
    if (!typed_.empty()) {
      keys_.Push(std::exchange(typed_, {}));
      const Outcome o = onKeys(false);
      if (o == Outcome::Quit) return 0;
      if (o == Outcome::Redraw) draw();
    }
    while (!quit_) {
      pollfd fds[3] = {
          {STDIN_FILENO, POLLIN, 0}, {signals_.Fd(), POLLIN, 0}, {bell_.Fd(), POLLIN, 0}};
      const int n = ::poll(fds, 3, timeout());
      if (n < 0 && errno != EINTR) return kExitFailed;
      bool redraw = false;
      if (n == 0) {
        redraw |= onTimeout();
        if (quit_) break;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        for (int sig : signals_.Take()) {
          if (sig != SIGWINCH) return 128 + sig;
          resize();
          redraw = true;
        }
      }
      if ((fds[2].revents & POLLIN) != 0) {
        bell_.Drain();
        redraw |= takeResult();
        // A picture without an id changed: its cells are kept out of the frames, and the text
        // its removal blanked is drawn again.
        if (std::optional<inlay::Rect> covered = pictureCover_.Take()) {
          keep_ = *covered;
          redraw = true;
        }
        if (std::string news = pictureNews_.Take(); !news.empty()) {
          message_ = "picture: " + news;
          redraw = true;
        }
      }
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buf[KeyDecoder::kMaxPush];
        const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
        if (got <= 0) {
          if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
          return kExitFailed;  // the terminal is gone
        }
        keys_.Push(std::string_view(buf, static_cast<size_t>(got)));
        const Outcome o = onKeys(false);
        if (o == Outcome::Quit) return 0;
        redraw |= o == Outcome::Redraw;
      }
      if (redraw) draw();
    }
    return 0;
  }

  // Keys that arrived before the browser started reading them.
  void TypedAhead(std::string keys) { typed_ = std::move(keys); }
  // Shown in the status row until the next key.
  void Say(std::string message) { message_ = std::move(message); }
  // Said in the preview pane, below the text, wherever a picture is not drawn (notDrawnNotice).
  void PicturesNotDrawn(std::string notice) { notDrawn_ = std::move(notice); }
  // An ueberzug helper draws a file's pixels as stored: turned photos go to it upright, copied
  // into the image cache. Without a cache they go as they are.
  void HandHelpersUpright() {
    if (auto c = images_.Any(); c.ok()) worker_.HandHelpersUpright(*c);
  }
  PictureNews& pictureNews() { return pictureNews_; }
  // From the actor's task: the cells a picture without an id covers now.
  void PictureCovers(inlay::Rect covered) {
    pictureCover_.Put(covered);
    bell_.Ring();
  }
  Doorbell& bell() { return bell_; }

 private:
  enum class Outcome { Nothing, Redraw, Quit };

  int timeout() const {
    int ms = -1;
    const auto at = [&](Clock::time_point t) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
      const int v = static_cast<int>(std::max<long long>(0, left));
      ms = ms < 0 ? v : std::min(ms, v);
    };
    if (keys_.Pending()) at(Clock::now() + keys_.Wait());
    if (waiting_ && !cleared_) at(wantedAt_ + kStaleAfter);
    return ms;
  }

  bool onTimeout() {
    bool redraw = false;
    if (keys_.Pending()) {
      const Outcome o = onKeys(true);
      if (o == Outcome::Quit) quit_ = true;
      redraw |= o == Outcome::Redraw;
    }
    if (waiting_ && !cleared_ && Clock::now() >= wantedAt_ + kStaleAfter) {
      cleared_ = true;
      lines_.assign(1, "\u2026");
      redraw = true;
    }
    return redraw;
  }

  // Performs every whole key decoded so far (with `flush`, also what is pending, such as a lone
  // ESC). A burst of moves asks for one preview, after the last of them.
  Outcome onKeys(bool flush) {
    const int cursor = nav_.Cursor();
    const std::string place = nav_.Place();
    const bool hidden = nav_.Hidden();
    bool redraw = false;
    for (std::optional<Action> a; (a = flush ? keys_.Flush() : keys_.Next());) {
      flush = false;
      if (*a == Action::Quit) return Outcome::Quit;
      redraw |= perform(*a) || *a == Action::Redraw;
    }
    if (nav_.Cursor() != cursor || nav_.Place() != place || nav_.Hidden() != hidden) {
      entryChanged();
      redraw = true;
    }
    return redraw ? Outcome::Redraw : Outcome::Nothing;
  }

  // Does what `a` asks; answers whether the status row changed.
  bool perform(Action a) {
    const Context ctx = Context::Background();
    Error err;
    switch (a) {
      case Action::Down:
        nav_.Move(1);
        break;
      case Action::Up:
        nav_.Move(-1);
        break;
      case Action::PageDown:
        nav_.Move(std::max(1, layout_.List.H - 1));
        break;
      case Action::PageUp:
        nav_.Move(-std::max(1, layout_.List.H - 1));
        break;
      case Action::First:
        nav_.First();
        break;
      case Action::Last:
        nav_.Last();
        break;
      case Action::Enter:
        err = nav_.Enter(ctx);
        break;
      case Action::Leave:
        err = nav_.Leave(ctx);
        break;
      case Action::ToggleHidden:
        err = nav_.ToggleHidden(ctx);
        break;
      case Action::None:
      case Action::Redraw:
      case Action::Quit:
        break;
    }
    const bool had = !message_.empty();
    message_ = err ? err.message() : std::string();
    return had || err;
  }

  // The cursor is on another entry: the picture goes at once, the preview is asked for.
  void entryChanged() {
    ++gen_;
    result_.reset();
    actor_->Apply({});
    const vfs::FileInfo* fi = nav_.Current();
    if (fi == nullptr) {
      waiting_ = false;
      lines_.assign(1, "(empty directory)");
      return;
    }
    preview::Request req = requestFor(o_, {nav_.FS(), nav_.PathOf(fi->Name)}, tools_);
    req.ShowHidden = nav_.Hidden();  // a directory's preview follows the listing's `.` toggle
    req.Uncoloured = !colored_;
    if (auto c = images_.For(*nav_.FS()); c.ok()) req.Images = *c;
    worker_.Want(gen_, std::move(req));
    waiting_ = true;
    cleared_ = false;
    wantedAt_ = Clock::now();
  }

  bool takeResult() {
    auto done = worker_.Take();
    if (!done || done->Gen != gen_) return false;
    waiting_ = false;
    result_ = std::move(done->Result);
    showResult();
    return true;
  }

  // The text of the result for the pane as it is now, and its picture below the text.
  void showResult() {
    if (!result_) return;
    lines_ = paneLines(*result_, colored_, layout_.Preview.H);
    const preview::Result& r = *result_;
    if (r.Kind == preview::Kind::Image && r.Image && !notDrawn_.empty()) {
      // Where the picture would be, why it is not: the pane would be empty otherwise, and the
      // status row's word at the start is gone with the first key.
      const int room = layout_.Preview.H - static_cast<int>(lines_.size()) - 1;
      if (room > 0) {
        lines_.emplace_back();
        for (std::string& row : wrapToCells(notDrawn_, layout_.Preview.W, room)) {
          lines_.push_back(std::move(row));
        }
      }
    }
    const inlay::Rect rect = PictureRect(layout_, static_cast<int>(lines_.size()));
    if (r.Kind == preview::Kind::Image && r.Image && !r.Image->Local.empty() && rect.W > 0 &&
        rect.H > 0) {
      actor_->Apply({.Visible = true, .Image = *r.Image, .Rect = rect, .Gen = gen_});
    } else {
      actor_->Apply({});
    }
  }

  void resize() {
    const CellCount size = TerminalSize(tty_->Fd());
    layout_ = MakeLayout(size.Cols, size.Rows);
    showResult();
  }

  std::string status() const {
    std::string s = fmt::format(" {}/{}{}", nav_.size() == 0 ? 0 : nav_.Cursor() + 1, nav_.size(),
                                nav_.Truncated() ? "+" : "");
    if (!message_.empty()) return s + "  " + printable(message_);
    return s + "  j/k move  l enter  h back  . hidden  q quit";
  }

  void draw() {
    const std::string st = status();
    const std::string place = nav_.Place();
    const FrameInput in{.Dir = place,
                        .Entries = &nav_.Entries(),
                        .Cursor = nav_.Cursor(),
                        .Top = nav_.Top(layout_.List.H),
                        .Hidden = nav_.Hidden(),
                        .Preview = &lines_,
                        .Status = st,
                        .Colored = colored_,
                        .Keep = keep_};
    (void)tty_->Write(RenderFrame(layout_, in));
  }

  const Options& o_;
  Navigator& nav_;
  std::shared_ptr<inlay::SyncTTY> tty_;
  SignalInbox& signals_;
  const bool colored_;
  std::shared_ptr<const preview::Tools> tools_;
  ImageCacheSlot images_;
  KeyDecoder keys_;
  Doorbell bell_;
  PictureNews pictureNews_;
  // The cells the actor last said a picture covers, until the loop takes them.
  class CoverNews {
   public:
    void Put(inlay::Rect r) {
      std::lock_guard lock(mu_);
      news_ = r;
    }
    std::optional<inlay::Rect> Take() {
      std::lock_guard lock(mu_);
      return std::exchange(news_, std::nullopt);
    }

   private:
    std::mutex mu_;
    std::optional<inlay::Rect> news_;
  };
  CoverNews pictureCover_;
  inlay::Rect keep_{};  // the cells frames leave alone
  std::shared_ptr<inlay::Actor> actor_;
  Layout layout_;
  uint64_t gen_ = 0;
  bool waiting_ = false;  // a preview is asked for and not yet here
  bool cleared_ = false;  // ... and the pane was cleared meanwhile
  Clock::time_point wantedAt_{};
  std::optional<preview::Result> result_;
  std::vector<std::string> lines_;
  std::string message_;
  std::string notDrawn_;
  std::string typed_;
  bool quit_ = false;
  PreviewWorker worker_;  // last: its thread rings bell_ and must stop first
};

}  // namespace

int Main(const std::vector<std::string>& args) {
  auto parsed = parseOptions(args, false);
  if (!parsed.ok()) return usageError(parsed.error().message());
  Options& o = *parsed;
  if (o.help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  if (o.json) return usageError("--json: not for browse");
  if (o.placeSet) return usageError("--place: not for browse (pictures go into the preview pane)");
  if (o.paths.size() > 1) return usageError("browse takes one directory");
  resolveDirsFromHere(o);
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    std::fprintf(stderr, "orva browse: standard input and output must be a terminal\n");
    return kExitFailed;
  }
  // The terminal is asked once, before the browser takes it over; the answer serves the whole
  // session (the theme, the picture backend, the cell size).
  TerminalFacts facts(true);
  o.theme = resolveTheme(o.theme, [&]() -> std::optional<bool> {
    if (!useColor(o.color, true, std::getenv("NO_COLOR"))) return std::nullopt;
    return facts.Replies().LightBackground();
  });
  // Before any thread starts, so that every thread inherits the blocked signals.
  auto signals = SignalInbox::Open();
  if (!signals.ok()) {
    std::fprintf(stderr, "orva browse: %s\n", printable(signals.error().message()).c_str());
    return kExitFailed;
  }
  // A highlighting engine is made ready while the listing is read and drawn. Where the user's
  // own definitions bring in the lexing library, the library loads then, and every definition
  // after it, so that the first text the cursor reaches does not wait for them.
  const std::jthread warm = highlighter::StartPrewarm("", highlighter::Prewarm::EveryDefinition);

  auto fs = localfs::New();
  auto cache = preview::NewCache(kCacheSize);
  const Context ctx = Context::Background();
  const std::string given = o.paths.empty() ? "." : o.paths[0];
  const auto archives = std::make_shared<ArchiveLocations>(fs);
  Navigator nav(fs, cache, archives, o.hidden);
  if (Error err = nav.Start(ctx, given)) {
    std::fprintf(stderr, "orva browse: %s\n", printableName(err.message()).c_str());
    return kExitFailed;
  }

  const PictureBackend pictures = choosePictureBackend(o, true, &facts);
  auto tty = inlay::NewSyncTerminal(STDOUT_FILENO);
  auto session = TerminalSession::Enter(STDIN_FILENO, tty);
  if (!session.ok()) {
    std::fprintf(stderr, "orva browse: %s\n", printable(session.error().message()).c_str());
    return kExitFailed;
  }
  int status = 0;
  {
    Browser browser(o, cache, archives, nav, tty, **signals);
    if (!browser.bell().ok()) {
      (*session)->Restore();
      std::fprintf(stderr, "orva browse: eventfd failed\n");
      return kExitFailed;
    }
    auto actor = inlay::Start(
        {.Backend = pictures.Backend,
         .TTY = tty,
         .CellW = o.cellW > 0 && o.cellH > 0 ? o.cellW : pictures.CellW,
         .CellH = o.cellW > 0 && o.cellH > 0 ? o.cellH : pictures.CellH,
         .TmpDir = o.tmpDir,
         .Tmux = pictures.Tmux,
         .Colors = pictures.Colors,
         .KittyDeleteAll = pictures.KittyDeleteAll,
         .Ueberzug = pictures.Helper,
         .OnEvent =
             [&browser](const inlay::Event& e) {
               browser.pictureNews().Put(e.Err.message());
               browser.bell().Ring();
             },
         .OnCovered = [&browser](inlay::Rect covered) { browser.PictureCovers(covered); }});
    if (pictures.Backend == inlay::Backend::Ueberzug) browser.HandHelpersUpright();
    const std::string notDrawn =
        notDrawnNotice(pictures, o.backend != "auto" && !o.backend.empty());
    if (!pictures.NotDrawnWhy.empty() && !notDrawn.empty()) browser.Say(notDrawn);
    browser.PicturesNotDrawn(notDrawn);
    if (facts.Asked()) browser.TypedAhead(facts.Replies().Typed);
    status = browser.Run(actor);
    // The picture and the helper go before the screen is handed back.
    actor->Stop();
  }
  (*session)->Restore();
  return status;
}

}  // namespace orva::cli::browse
