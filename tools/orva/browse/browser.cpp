#include "browse/browser.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "browse/clipboard.h"
#include "browse/frame.h"
#include "browse/key_table.h"
#include "browse/keys.h"
#include "browse/layout.h"
#include "browse/navigator.h"
#include "browse/open_program.h"
#include "browse/passphrase_prompt.h"
#include "browse/preview_worker.h"
#include "browse/search.h"
#include "browse/terminal.h"
#include "common/image_cache_slot.h"
#include "common/options.h"
#include "common/request_options.h"
#include "orva/base/context.h"
#include "orva/base/unique_fd.h"
#include "orva/highlighter/lexer.h"
#include "orva/inlay/actor.h"
#include "orva/vfs/localfs/localfs.h"
#include "orva/vfs/vfs.h"
#include "pictures/picture_backend.h"
#include "pictures/terminal_facts.h"
#include "pictures/ueberzug_output.h"
#include "previewer/previewer_picture.h"
#include "text/cell_width.h"
#include "text/output.h"

namespace orva::cli::browse {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kCacheSize = 256;
// A preview that takes longer than this has its pane cleared meanwhile, so that the text of the
// entry left behind is not taken for the one under the cursor.
constexpr auto kStaleAfter = std::chrono::milliseconds(80);
// How often the status row says how far a copy has come.
constexpr auto kCopyStatusEvery = std::chrono::milliseconds(200);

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
std::vector<std::string> paneLines(const preview::Result& r, bool colored, int rows,
                                   CutLimits limits) {
  std::vector<std::string> lines;
  if (rows <= 0) return lines;
  if (r.Kind == preview::Kind::Error) {
    // The entry's header where its record could be read (a damaged archive, a tool that
    // failed), then why; showResult wraps the why over the pane, as the previewer does.
    if (recordRead(r)) {
      previewLines(r, false, [&](std::string_view first) {
        lines.emplace_back(first);
        return false;
      });
    }
    lines.push_back(printableName("error: " + r.Err.message()));
    return lines;
  }
  previewLines(
      r, colored,
      [&](std::string_view l) {
        lines.emplace_back(l);
        return static_cast<int>(lines.size()) < rows;
      },
      limits);
  return lines;
}

// The year of the local clock now: listing times within it leave the year out.
int thisYear() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  return localtime_r(&now, &tm) != nullptr ? tm.tm_year + 1900 : 0;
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
        pictures_(picturesFor(o)),
        images_(o),
        keys_(ProcessEnv("TERM")),
        cache_(cache),
        archives_(archives),
        worker_(std::move(cache), std::move(archives), [this] { bell_.Ring(); }) {}

  // How the browser hands the terminal to a program it opens a file with, and takes it back:
  // `session` is suspended and resumed around the program, and the picture actor stopped before
  // and started anew by `startActor` after, so that no picture or frame of ours is drawn over the
  // program's screen.
  void HandOverWith(TerminalSession& session,
                    std::function<std::shared_ptr<inlay::Actor>()> startActor) {
    session_ = &session;
    startActor_ = std::move(startActor);
  }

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
        prepareNext();
        redraw |= takeCopy();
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
  void PicturesNotDrawn(std::string notice) {
    // A frame or a page costs a tool run: not made where it would not be drawn.
    if (!notice.empty()) pictures_.reset();
    notDrawn_ = std::move(notice);
  }
  // An ueberzug helper draws a file's pixels as stored: turned photos go to it upright, copied
  // into the image cache. Without a cache they go as they are.
  void HandHelpersUpright() {
    if (auto c = images_.Any(); c.ok()) worker_.HandHelpersUpright(*c);
  }
  PictureNews& pictureNews() { return pictureNews_; }
  // Stops the actor in use (a new one is started after each program run).
  void StopPictures() {
    if (actor_) actor_->Stop();
  }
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
    const std::string entry = currentName();
    const std::string place = nav_.Place();
    const bool hidden = nav_.Hidden();
    bool redraw = false;
    for (std::optional<Key> k; (k = flush ? keys_.FlushKey() : keys_.NextKey());) {
      flush = false;
      const Outcome o = onKey(*k);
      if (o == Outcome::Quit) return Outcome::Quit;
      redraw |= o == Outcome::Redraw;
    }
    // By name, not by row: a new order moves the entry, not the cursor off it.
    if (currentName() != entry || nav_.Place() != place || nav_.Hidden() != hidden) {
      entryChanged();
      redraw = true;
    }
    return redraw ? Outcome::Redraw : Outcome::Nothing;
  }

  // The name under the cursor; a directory without entries gives one no name can be (a slash).
  std::string currentName() const {
    const vfs::FileInfo* fi = nav_.Current();
    return fi != nullptr ? fi->Name : std::string("/");
  }

  Outcome onKey(const Key& k) {
    if (copying_) {
      stopCopy();
      return Outcome::Redraw;
    }
    if (help_) return helpKey(k);
    if (confirmTrash_) {
      // The one key after d: y trashes, anything else keeps the entry and is not done.
      confirmTrash_ = false;
      if (k.Text == "y") {
        trashCurrent();
      } else {
        message_ = "kept " + currentName();
      }
      return Outcome::Redraw;
    }
    if (searching_) {
      if (const auto o = searchKey(k)) return *o;
    }
    if (k.Does == Action::Quit) return Outcome::Quit;
    if (k.Wheel != 0) {
      // Over the preview the wheel scrolls it; over the listing it moves the cursor.
      constexpr int kWheelRows = 3;
      if (k.Col > layout_.SeparatorX) {
        return scrollBy(k.Wheel * kWheelRows) ? Outcome::Redraw : Outcome::Nothing;
      }
      nav_.Move(k.Wheel * kWheelRows);
      return Outcome::Nothing;
    }
    if (k.Does == Action::Help) {
      help_ = true;
      helpTop_ = 0;
      actor_->Apply({});  // the list goes over the picture's cells
      return Outcome::Redraw;
    }
    return perform(k.Does) || k.Does == Action::Redraw ? Outcome::Redraw : Outcome::Nothing;
  }

  // While the key list is shown: the moves scroll it, ? q and Esc close it, and any other key
  // closes it too without doing anything else, so that a key pressed to get out is never taken
  // for a command.
  Outcome helpKey(const Key& k) {
    const int rows = std::max(1, layout_.List.H);
    const int most = std::max(0, static_cast<int>(helpLines().size()) - rows);
    switch (k.Does) {
      case Action::Down:
        helpTop_ = std::min(most, helpTop_ + 1);
        return Outcome::Redraw;
      case Action::Up:
        helpTop_ = std::max(0, helpTop_ - 1);
        return Outcome::Redraw;
      case Action::PageDown:
        helpTop_ = std::min(most, helpTop_ + rows);
        return Outcome::Redraw;
      case Action::PageUp:
        helpTop_ = std::max(0, helpTop_ - rows);
        return Outcome::Redraw;
      case Action::Redraw:
        return Outcome::Redraw;
      default:
        help_ = false;
        showResult();  // the picture comes back
        return Outcome::Redraw;
    }
  }

  // Opens the file under the cursor with the user's program (OpenCommand), the terminal handed
  // over meanwhile; a file on another volume is opened as a local copy. Says in the status row
  // what went wrong, how the program ended when that was not well, or where a copy went.
  void openCurrent() {
    const Context ctx = Context::Background();
    const vfs::FileInfo* fi = nav_.Current();
    if (fi == nullptr) return;
    if (!fi->IsRegularLike()) {
      message_ = "only files can be opened";
      return;
    }
    // Text goes to the editor, anything else to the opener: as the preview classified it. Keys
    // that come together (j then Enter) reach here before the preview was asked for the new
    // entry: the one at hand may still be the previous entry's.
    const bool current =
        result_ && previewOf_.FS == nav_.FS() && previewOf_.Path == nav_.PathOf(fi->Name);
    preview::Result r = current ? *result_ : buildNow(ctx);
    const bool text = r.Kind == preview::Kind::Text || r.Kind == preview::Kind::Empty;
    const std::string path = nav_.PathOf(fi->Name);
    if (nav_.FS()->Kind() == vfs::KindLocal) {
      runOpener(text, path, "");
      return;
    }
    startCopy(text, path, fi->Name, fi->Size);
  }

  // Runs the user's program on the local file `path` with the terminal handed over; `note` is
  // said afterwards when the program ended well.
  void runOpener(bool text, const std::string& path, const std::string& note) {
    auto argv = OpenCommand(text, path, ProcessEnv);
    if (!argv.ok()) {
      message_ = "open: " + argv.error().message();
      return;
    }
    const Expected<Ran> ran = handOver(*argv);
    if (!ran.ok()) {
      message_ = "open: " + ran.error().message();
    } else if (std::string bad = RanNote((*argv)[0], *ran); !bad.empty()) {
      message_ = std::move(bad);
    } else {
      message_ = note;
    }
    // The program may have changed the file or the directory: both are read anew.
    (void)nav_.Reload(Context::Background());
    entryChanged();
  }

  // A local copy of an entry of another volume, made on a thread of its own: a large entry of
  // an archive or a file on another machine takes long to copy, and keys must still be read
  // meanwhile (any of them stops it). The program runs once the copy is made.
  struct Copying {
    std::string name;  // the entry, as the status row names it
    int64_t size = 0;
    bool text = false;
    CancelScope scope{Context::Background()};
    std::atomic<int64_t> copied{0};
    std::mutex mu;
    std::optional<Expected<std::string>> done;  // guarded by mu
    std::jthread thread;                        // last: joined before the rest goes
    ~Copying() { scope.Cancel(); }
  };

  void startCopy(bool text, const std::string& path, const std::string& name, int64_t size) {
    auto c = std::make_unique<Copying>();
    c->name = name;
    c->size = size;
    c->text = text;
    Copying& job = *c;
    c->thread = std::jthread([this, &job, fs = nav_.FS(), path] {
      // The status row follows the copy a few times a second, not at every block.
      auto rung = Clock::now();
      auto copy = copies_.Copy(job.scope.context(), *fs, path, [&](int64_t copied) {
        job.copied = copied;
        if (Clock::now() - rung >= kCopyStatusEvery) {
          rung = Clock::now();
          bell_.Ring();
        }
      });
      {
        std::lock_guard lock(job.mu);
        job.done = std::move(copy);
      }
      bell_.Ring();
    });
    copying_ = std::move(c);
    message_ = copyStatus();
  }

  std::string copyStatus() const {
    return fmt::format("copying {} to open it: {} of {} (any key stops it)", copying_->name,
                       humanSize(copying_->copied), humanSize(copying_->size));
  }

  // A key while a copy is made: it stops the copy and does nothing else.
  void stopCopy() {
    copying_->scope.Cancel();
    message_ = "stopping the copy of " + copying_->name;
  }

  // The copy's news: more copied (the status row says how much), or the copy made (the program
  // runs on it), failed or stopped.
  bool takeCopy() {
    if (!copying_) return false;
    std::optional<Expected<std::string>> done;
    {
      std::lock_guard lock(copying_->mu);
      done = std::exchange(copying_->done, std::nullopt);
    }
    if (!done) {
      if (!copying_->scope.context().Err()) message_ = copyStatus();
      return true;
    }
    const std::unique_ptr<Copying> c = std::move(copying_);
    c->thread.join();
    // Stopped: the program does not run, even on a copy that was made just then. A stopped copy
    // may also end in the volume's own error for a read cut short.
    if (c->scope.context().Err()) {
      message_ = "open: the copy of " + c->name + " was stopped";
      return true;
    }
    if (!done->ok()) {
      message_ = "open: " + done->error().message();
      return true;
    }
    runOpener(c->text, **done, "opened a copy (changes stay there): " + **done);
    return true;
  }

  // The path of the entry under the cursor as a user names it (inside archives ARCHIVE::PATH),
  // to the terminal's clipboard.
  void copyPath() {
    const vfs::FileInfo* fi = nav_.Current();
    if (fi == nullptr) return;
    std::string place = nav_.Place();
    if (!place.empty() && !place.ends_with('/') && !place.ends_with("::")) place += '/';
    const std::string path = place + fi->Name;
    (void)tty_->Write(Osc52(path, !ProcessEnv("TMUX").empty()));
    message_ = "copied " + path;
  }

  // The local volume the entry under the cursor lies on, or why it has no trash there.
  Expected<localfs::FS*> trashVolume() const {
    auto* local = dynamic_cast<localfs::FS*>(nav_.FS().get());
    if (local != nullptr) return local;
    if (nav_.FS()->Kind() == vfs::KindArchive) {
      return Error::New("entries inside an archive cannot be trashed: the archive is only read");
    }
    return Error::New(fmt::format("entries on {} cannot be trashed: it has no trash",
                                  printableName(nav_.FS()->Label())));
  }

  void askToTrash() {
    const vfs::FileInfo* fi = nav_.Current();
    if (fi == nullptr) return;
    auto vol = trashVolume();
    if (!vol.ok()) {
      message_ = vol.error().message();
      return;
    }
    confirmTrash_ = true;
    message_ = "trash " + fi->Name + "? y to confirm, any other key keeps it";
  }

  void trashCurrent() {
    const Context ctx = Context::Background();
    const vfs::FileInfo* fi = nav_.Current();
    auto vol = trashVolume();
    if (fi == nullptr || !vol.ok()) return;
    const std::string name = fi->Name;
    const int row = nav_.Cursor();
    auto t = (*vol)->TrashEntry(ctx, nav_.PathOf(name));
    if (!t.ok()) {
      message_ = Is(t.error(), vfs::ErrReadOnly)
                     ? "cannot trash " + name + ": the volume is read-only"
                     : t.error().message();
      return;
    }
    trashed_.push_back(std::move(*t));
    trashFS_ = nav_.FS();
    (void)nav_.Reload(ctx);
    // The cursor stays on its row: the entry that took the trashed one's place.
    nav_.Move(row - nav_.Cursor());
    message_ = "trashed " + name + " (u puts it back)";
  }

  void untrash() {
    const Context ctx = Context::Background();
    if (trashed_.empty()) {
      message_ = "nothing trashed to put back";
      return;
    }
    auto* local = dynamic_cast<localfs::FS*>(trashFS_.get());
    const localfs::FS::Trashed t = trashed_.back();
    if (Error err = local->Restore(ctx, t)) {
      message_ = err.message();
      return;
    }
    trashed_.pop_back();
    const std::string name = trashFS_->Paths().Base(t.Original);
    message_ = "put back " + t.Original;
    // Shown with the cursor on it when it came back into the directory shown.
    if (auto real = trashFS_->RealPath(ctx, nav_.Dir());
        real.ok() && *real == trashFS_->Paths().Dir(t.Original) && nav_.FS() == trashFS_) {
      (void)nav_.Open(ctx, nav_.Dir(), name);
    } else {
      (void)nav_.Reload(ctx);
    }
  }

  // The preview of the entry under the cursor, built on this thread.
  preview::Result buildNow(const Context& ctx) {
    const vfs::FileInfo* fi = nav_.Current();
    preview::Request req = requestFor(o_, {nav_.FS(), nav_.PathOf(fi->Name)}, tools_);
    const std::string path = req.Loc.Path;
    const Located at{req.Loc, {}};
    return archives_->Build(ctx, *cache_, std::move(req), at, path);
  }

  // Runs `argv` with the terminal: the picture goes and the screen is handed back as the
  // browser found it, then everything is set up and drawn anew, whatever the program did.
  Expected<Ran> handOver(const std::vector<std::string>& argv) {
    if (session_ == nullptr || !startActor_) return Error::New("no terminal to hand over");
    actor_->Stop();
    session_->Suspend();
    Expected<Ran> ran = RunInForeground(argv, STDIN_FILENO);
    if (Error err = session_->Resume()) message_ = err.message();
    actor_ = startActor_();
    const CellCount size = TerminalSize(tty_->Fd());
    layout_ = MakeLayout(size.Cols, size.Rows);
    return ran;
  }

  // A key while a search is typed: text is added to it and the cursor goes to the first match
  // from where the search began; Backspace takes the last character back, Enter keeps the match
  // and ends the typing, Esc puts the cursor back where it was and leaves the search. Any other
  // key ends the typing and then does what it always does (nothing is answered then).
  std::optional<Outcome> searchKey(const Key& k) {
    if (!k.Text.empty() || k.Name == "Backspace") {
      query_ = k.Text.empty() ? WithoutLastCodePoint(query_) : query_ + k.Text;
      const int at = NameSearch(query_).Find(nav_.Entries(), searchFrom_, 1);
      nav_.Move((at >= 0 ? at : searchFrom_) - nav_.Cursor());
      message_ = searchPrompt(at >= 0 || query_.empty());
      return Outcome::Redraw;
    }
    searching_ = false;
    if (k.Name == "Esc") {
      nav_.Move(searchFrom_ - nav_.Cursor());
      query_.clear();
      lastQuery_.clear();
      message_.clear();
      return Outcome::Redraw;
    }
    lastQuery_ = query_;
    message_.clear();
    if (k.Name == "Enter") return Outcome::Redraw;
    return std::nullopt;
  }

  std::string searchPrompt(bool found) const {
    return "/" + query_ + (found ? "" : "  (no entry matches)");
  }

  // n and N: the next or previous entry after the cursor that matches the last search.
  void searchAgain(int step) {
    if (lastQuery_.empty()) {
      message_ = "no search yet: / searches the names";
      return;
    }
    const int at = NameSearch(lastQuery_).Find(nav_.Entries(), nav_.Cursor() + step, step);
    if (at < 0) {
      message_ = "no entry matches \"" + lastQuery_ + "\"";
      return;
    }
    nav_.Move(at - nav_.Cursor());
  }

  // The key list as the overlay shows it at the screen's width: a description too long for the
  // row goes on below, under its own column.
  std::vector<std::string> helpLines() const {
    std::vector<std::string> lines = {"Keys (j and k scroll, ? q or Esc closes this list)", ""};
    size_t keysW = 0;
    for (const KeyBinding& b : KeyTable()) keysW = std::max(keysW, KeysOf(b).size());
    const int indent = static_cast<int>(keysW) + 4;
    const int room = std::max(16, layout_.Cols - indent);
    for (const KeyBinding& b : KeyTable()) {
      std::string keys = KeysOf(b);
      keys.resize(keysW, ' ');
      const std::vector<std::string> words = wrapToCells(b.Help, room, 8);
      for (size_t i = 0; i < words.size(); ++i) {
        std::string row(static_cast<size_t>(indent), ' ');
        if (i == 0) row = "  " + keys + "  ";
        lines.push_back(row + words[i]);
      }
    }
    return lines;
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
      case Action::EnterOrOpen: {
        const std::string place = nav_.Place();
        err = nav_.Enter(ctx);
        if (err || nav_.Place() != place) break;
        const vfs::FileInfo* fi = nav_.Current();
        if (fi == nullptr || !fi->IsRegularLike()) break;  // nothing to enter or open
        openCurrent();
        return true;
      }
      case Action::Open:
        openCurrent();
        return true;
      case Action::Trash:
        askToTrash();
        return true;
      case Action::CopyPath:
        copyPath();
        return true;
      case Action::Untrash:
        untrash();
        return true;
      case Action::Leave:
        err = nav_.Leave(ctx);
        break;
      case Action::ToggleHidden:
        err = nav_.ToggleHidden(ctx);
        break;
      case Action::Sort: {
        const SortBy next = nav_.Sort() == SortBy::Name   ? SortBy::Size
                            : nav_.Sort() == SortBy::Size ? SortBy::Time
                                                          : SortBy::Name;
        nav_.SetSort(next, nav_.Reversed());
        return true;
      }
      case Action::Reverse:
        nav_.SetSort(nav_.Sort(), !nav_.Reversed());
        return true;
      case Action::ScrollDown:
        return scrollBy(1);
      case Action::ScrollUp:
        return scrollBy(-1);
      case Action::Search:
        searching_ = true;
        searchFrom_ = nav_.Cursor();
        query_.clear();
        message_ = searchPrompt(true);
        return true;
      case Action::SearchNext:
      case Action::SearchPrev: {
        const bool had = !message_.empty();
        message_.clear();
        searchAgain(a == Action::SearchNext ? 1 : -1);
        return had || !message_.empty();
      }
      case Action::None:
      case Action::Help:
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
    allLines_.clear();
    scroll_ = 0;
    actor_->Apply({});
    const vfs::FileInfo* fi = nav_.Current();
    if (fi == nullptr) {
      waiting_ = false;
      lines_.assign(1, "(empty directory)");
      return;
    }
    preview::Request req = requestFor(o_, {nav_.FS(), nav_.PathOf(fi->Name)}, tools_);
    previewOf_ = req.Loc;
    req.ShowHidden = nav_.Hidden();  // a directory's preview follows the listing's `.` toggle
    req.Uncoloured = !colored_;
    req.Pictures = pictures_;
    sizePictures(req);
    if (auto c = images_.For(*nav_.FS()); c.ok()) req.Images = *c;
    worker_.Want(gen_, std::move(req));
    preloadNear();
    waiting_ = true;
    cleared_ = false;
    wantedAt_ = Clock::now();
  }

  // The entries the cursor is likeliest to reach next: the next few, then the previous ones.
  void preloadNear() {
    constexpr int kAhead = 3;
    constexpr int kBehind = 2;
    std::vector<preview::Request> near;
    const auto add = [&](int i) {
      if (i < 0 || i >= nav_.size()) return;
      const vfs::FileInfo& fi = nav_.Entries()[static_cast<size_t>(i)];
      preview::Request req = requestFor(o_, {nav_.FS(), nav_.PathOf(fi.Name)}, tools_);
      req.ShowHidden = nav_.Hidden();
      req.Uncoloured = !colored_;
      req.Pictures = pictures_;  // made ahead like the rest, so the frame is there on arrival
      sizePictures(req);
      if (auto c = images_.For(*nav_.FS()); c.ok()) req.Images = *c;
      near.push_back(std::move(req));
    };
    for (int d = 1; d <= kAhead; ++d) add(nav_.Cursor() + d);
    for (int d = 1; d <= kBehind; ++d) add(nav_.Cursor() - d);
    worker_.Preload(std::move(near), gen_, nav_.Cursor() + 1 < nav_.size());
  }

  bool takeResult() {
    auto done = worker_.Take();
    if (!done || done->Gen != gen_) return false;
    waiting_ = false;
    result_ = std::move(done->Result);
    // Every row once, so that scrolling only picks rows: the text is bounded by the preview's own
    // line limit, a listing by its entry limit.
    allLines_ =
        paneLines(*result_, colored_, std::numeric_limits<int>::max(), {o_.maxBytes, o_.maxLines});
    showResult();
    return true;
  }

  // The next entry's preview is built: its picture is decoded ahead, fitted where showResult
  // would put it in the pane as it is now, so that moving on to it costs no decode.
  void prepareNext() {
    std::optional<PreviewWorker::Done> next = worker_.TakeNext();
    if (!next || next->Gen != gen_ || help_ || !notDrawn_.empty()) return;
    const preview::Result& r = next->Result;
    if (r.Kind != preview::Kind::Image || !r.Image || r.Image->Local.empty()) return;
    // A new entry's view starts at its first row.
    const size_t text =
        paneLines(r, colored_, std::numeric_limits<int>::max(), {o_.maxBytes, o_.maxLines}).size();
    const int rows = std::min<int>(std::max(0, layout_.Preview.H), static_cast<int>(text));
    const inlay::Rect rect = PictureRect(layout_, rows);
    if (rect.W > 0 && rect.H > 0) {
      actor_->Prepare({.Visible = true, .Image = r.Image->File(), .Rect = rect});
    }
  }

  // Scrolls the preview's text by `delta` rows, within its rows; a picture's pane does not
  // scroll (its text is one header). Answers whether the view moved.
  bool scrollBy(int delta) {
    if (!result_) {
      // Scrolled before the preview is here: the view opens where the keys asked for.
      scroll_ = std::max(0, scroll_ + delta);
      return false;
    }
    if (result_->Kind == preview::Kind::Image) return false;
    const int most = std::max(0, static_cast<int>(allLines_.size()) - textRows());
    const int to = std::clamp(scroll_ + delta, 0, most);
    if (to == scroll_) return false;
    scroll_ = to;
    showResult();
    return true;
  }

  // A frame, a cover or a page is made at the size it is drawn: at most half the pane.
  void sizePictures(preview::Request& req) const {
    const inlay::SyncTTY::Cell cell = o_.cellW > 0 && o_.cellH > 0
                                          ? inlay::SyncTTY::Cell{o_.cellW, o_.cellH, true}
                                          : tty_->CellSizeOrDefault();
    req.PictureWidth = std::max(0, layout_.Preview.W) * cell.W;
    req.PictureHeight = std::max(0, layout_.Preview.H / 2) * cell.H;
  }

  // How many rows a video's frame, a cover or a PDF's page takes below the header of the
  // result: at most half the pane, so that the table or the text still shows below it; 0 for
  // other results.
  int rowsAbove() const {
    if (!result_ || help_) return 0;
    const preview::Result& r = *result_;
    if (r.Kind == preview::Kind::Image || !r.Image || r.Image->Local.empty()) return 0;
    const int rows = layout_.Preview.H;
    const inlay::SyncTTY::Cell cell = o_.cellW > 0 && o_.cellH > 0
                                          ? inlay::SyncTTY::Cell{o_.cellW, o_.cellH, true}
                                          : tty_->CellSizeOrDefault();
    return pictureRows(*r.Image, layout_.Preview.W, std::min(rows / 2, rows - 1), cell.W, cell.H);
  }

  // The rows of the pane that show the result's lines (all but a picture above them).
  int textRows() const {
    const int above = rowsAbove();
    return std::max(0, layout_.Preview.H - (above > 0 ? above : 0));
  }

  // The text of the result for the pane as it is now, and its picture below the text (or, for a
  // frame, a cover or a page, between the header and the rest).
  void showResult() {
    if (!result_) return;
    const preview::Result& r = *result_;
    if (const int above = rowsAbove(); above > 0 && !allLines_.empty()) {
      // The header stays on top; the table or the text scrolls below the picture.
      const int rows = std::max(0, layout_.Preview.H - 1 - above);
      const auto body = std::next(allLines_.begin());
      const int bodyRows = static_cast<int>(allLines_.size()) - 1;
      scroll_ = std::clamp(scroll_, 0, std::max(0, bodyRows - rows));
      lines_.assign(1, allLines_.front());
      lines_.resize(static_cast<size_t>(1 + above));
      const auto from = body + std::min(scroll_, bodyRows);
      lines_.insert(lines_.end(), from,
                    from + std::min(rows, bodyRows - std::min(scroll_, bodyRows)));
      const inlay::Rect rect{layout_.Preview.X, layout_.Preview.Y + 1, layout_.Preview.W, above};
      actor_->Apply({.Visible = true, .Image = r.Image->File(), .Rect = rect, .Gen = gen_});
      return;
    }
    const int rows = std::max(0, layout_.Preview.H);
    // After a resize the view may hold fewer rows: it keeps its first row where it can.
    scroll_ = std::clamp(scroll_, 0, std::max(0, static_cast<int>(allLines_.size()) - rows));
    const auto from = allLines_.begin() + std::min<ptrdiff_t>(scroll_, std::ssize(allLines_));
    lines_.assign(from, from + std::min<ptrdiff_t>(rows, allLines_.end() - from));
    if (r.Kind == preview::Kind::Error && !allLines_.empty()) {
      // The cause matters more than the header: a one-row pane shows the cause alone.
      const bool header = allLines_.size() > 1 && rows >= 2;
      lines_.clear();
      if (header) lines_.push_back(allLines_.front());
      for (std::string& row :
           wrapToCells(allLines_.back(), layout_.Preview.W, rows - (header ? 1 : 0))) {
        lines_.push_back(std::move(row));
      }
    }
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
    if (!help_ && r.Kind == preview::Kind::Image && r.Image && !r.Image->Local.empty() &&
        rect.W > 0 && rect.H > 0) {
      actor_->Apply({.Visible = true, .Image = r.Image->File(), .Rect = rect, .Gen = gen_});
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
    std::string s = fmt::format(" {}/{}", groupedNumber(nav_.size() == 0 ? 0 : nav_.Cursor() + 1),
                                groupedNumber(nav_.size()));
    if (nav_.Listed() > nav_.size()) {
      s += " of " + groupedNumber(nav_.Listed());
    } else if (nav_.Truncated()) {
      s += "+";
    }
    static constexpr const char* kOrder[] = {"name", "size", "time"};
    if (nav_.Sort() != SortBy::Name || nav_.Reversed()) {
      s += fmt::format("  by {}{}", kOrder[static_cast<int>(nav_.Sort())],
                       nav_.Reversed() ? ", reversed" : "");
    }
    if (!message_.empty()) return s + "  " + printable(message_);
    return s + "  j/k move  l enter  h back  / search  s sort  ? keys  q quit";
  }

  void draw() {
    const std::string st = status();
    const std::vector<std::string> overlay = help_ ? helpLines() : std::vector<std::string>();
    // What is typed, or what n and N look for, is underlined wherever it matches.
    const NameSearch search(searching_ ? query_ : lastQuery_);
    const std::string place = nav_.Place();
    const FrameInput in{.Dir = place,
                        .Entries = &nav_.Entries(),
                        .Cursor = nav_.Cursor(),
                        .Top = nav_.Top(layout_.List.H),
                        .Hidden = nav_.Hidden(),
                        .Preview = &lines_,
                        .Status = st,
                        .Colored = colored_,
                        .ThisYear = thisYear(),
                        .Search = &search,
                        .Overlay = help_ ? &overlay : nullptr,
                        .OverlayTop = helpTop_,
                        .Keep = keep_};
    (void)tty_->Write(RenderFrame(layout_, in));
  }

  const Options& o_;
  Navigator& nav_;
  std::shared_ptr<inlay::SyncTTY> tty_;
  SignalInbox& signals_;
  const bool colored_;
  std::shared_ptr<const preview::Tools> tools_;
  // Frames, covers and pages; none where no picture is drawn.
  std::shared_ptr<const preview::PictureTools> pictures_;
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
  vfs::Location previewOf_;            // the entry result_ is (or will be) the preview of
  std::vector<std::string> allLines_;  // every text row of result_
  int scroll_ = 0;                     // the first of them in view
  std::vector<std::string> lines_;     // the rows in view
  std::string message_;
  std::string notDrawn_;
  std::string typed_;
  bool quit_ = false;
  bool searching_ = false;                     // a search is being typed
  int searchFrom_ = 0;                         // ... from this entry
  std::string query_;                          // ... and this much of it so far
  std::string lastQuery_;                      // what n and N look for
  bool confirmTrash_ = false;                  // d was pressed: the next key decides
  std::vector<localfs::FS::Trashed> trashed_;  // what u puts back, the last trashed last
  std::shared_ptr<vfs::FS> trashFS_;           // the local volume they were trashed from
  bool help_ = false;                          // the key list is shown over the panes
  int helpTop_ = 0;                            // its first row in view
  std::shared_ptr<preview::Cache> cache_;
  std::shared_ptr<ArchiveLocations> archives_;
  TerminalSession* session_ = nullptr;  // borrowed; outlives the browser
  std::function<std::shared_ptr<inlay::Actor>()> startActor_;
  LocalCopies copies_;
  std::unique_ptr<Copying> copying_;  // after copies_: its thread writes there
  PreviewWorker worker_;              // last: its thread rings bell_ and must stop first
};

}  // namespace

int Main(const std::vector<std::string>& args) {
  auto parsed = parseOptions(args, false);
  if (!parsed.ok()) return usageError(parsed.error().message());
  Options& o = *parsed;
  if (o.help) {
    std::string text = usage() + "\nkeys of orva browse:\n";
    for (const std::string& row : KeyListLines()) text += row + "\n";
    std::fputs(text.c_str(), stdout);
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
  TerminalFacts facts(true, /*keepLate=*/true);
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
  // A key passphrase is asked for only while the terminal is still the shell's (the first
  // connection, made by Start); connections made again later use the answer kept in memory.
  struct Asking {
    std::mutex mu;
    bool may = true;  // guarded by mu
  };
  auto asking = std::make_shared<Asking>();
  sftpfs::Options remote = WarmRemoteOptions();
  remote.AskPassphrase = [asking, &facts](const std::string& prompt) {
    std::lock_guard g(asking->mu);
    if (!asking->may) return std::optional<sftpfs::Secret>();
    // The terminal's late replies would be read as the passphrase's first letters.
    facts.SettleLateReplies();
    return AskPassphraseOnTerminal(prompt);
  };
  const auto archives = std::make_shared<ArchiveLocations>(fs, std::move(remote));
  Navigator nav(fs, cache, archives, o.hidden);
  if (Error err = nav.Start(ctx, given)) {
    std::fprintf(stderr, "orva browse: %s\n", printableName(err.message()).c_str());
    return kExitFailed;
  }

  const PictureBackend pictures = choosePictureBackend(o, true, &facts);
  // Replies that come late would reach the keys: a version's letters are commands here (o
  // opens, d trashes, y copies).
  facts.SettleLateReplies();
  {
    std::lock_guard g(asking->mu);
    asking->may = false;
  }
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
    const auto startActor = [&] {
      return inlay::Start(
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
    };
    browser.HandOverWith(**session, startActor);
    auto actor = startActor();
    if (pictures.Backend == inlay::Backend::Ueberzug) browser.HandHelpersUpright();
    const std::string notDrawn = notDrawnNotice(pictures, o.backend.has_value());
    if (!pictures.NotDrawnWhy.empty() && !notDrawn.empty()) browser.Say(notDrawn);
    browser.PicturesNotDrawn(notDrawn);
    if (facts.Asked()) browser.TypedAhead(facts.Replies().Typed);
    status = browser.Run(actor);
    // The picture and the helper go before the screen is handed back.
    browser.StopPictures();
  }
  (*session)->Restore();
  return status;
}

}  // namespace orva::cli::browse
