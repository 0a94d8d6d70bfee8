#include "orva/inlay/actor.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "inlay/ueberzug.h"
#include "orva/base/context.h"
#include "orva/inlay/encoder.h"
#include "orva/picture/load.h"

namespace orva::inlay {

namespace {

// A picture needs at least one cell, on the screen: a pane squeezed to nothing shows none.
bool hasRoom(const Rect& r) { return r.W > 0 && r.H > 0 && r.X >= 0 && r.Y >= 0; }

}  // namespace

bool Desired::same(const Desired& o) const {
  if (Visible != o.Visible) return false;
  if (!Visible) return true;
  return Rect == o.Rect && Image == o.Image;
}

struct Actor::state {
  Options o;  // written only in Start; the cell size resolved

  mutable std::mutex mu;  // want, dirty, backend; held only to copy them
  Desired want;
  bool dirty = false;
  Desired next;            // the picture to decode ahead, from Prepare
  bool nextDirty = false;  // `next` has not been taken by the task yet
  inlay::Backend backend = inlay::Backend::None;

  // The one-slot wake-up and the quit signal, which the task waits on together.
  std::mutex sigMu;
  std::condition_variable sigCv;
  bool signal = false;  // holds at most one token
  bool quit = false;

  std::once_flag once;  // Stop runs the ending once; later callers wait for it, then return

  // The task's own: no lock.
  std::unique_ptr<encoder> enc;  // kitty, sixel, iTerm2, symbols
  std::optional<ueberzug> uz;
  Desired shown;
  // The one picture decoded ahead: what it was asked for, the encoder's box it was fitted to,
  // and its pixels.
  struct ahead {
    Desired d;
    Size box;
    picture::Picture pic;
  };
  std::optional<ahead> ready;

  std::jthread task;  // last: joined before the rest goes

  void event(Error err, bool disabled) {
    if (o.OnEvent) o.OnEvent(Event{std::move(err), disabled});
  }

  inlay::Backend currentBackend() const {
    std::lock_guard lock(mu);
    return backend;
  }

  std::pair<Desired, bool> take() {
    std::lock_guard lock(mu);
    return {want, std::exchange(dirty, false)};
  }

  bool stale() const {
    std::lock_guard lock(mu);
    return dirty;
  }

  // Waits for a token or quit; true for a token.
  bool wait() {
    std::unique_lock lock(sigMu);
    sigCv.wait(lock, [this] { return signal || quit; });
    if (signal) {
      // Both ready: drawing first is as good as quitting first, and the quit comes next pass.
      signal = false;
      return true;
    }
    return false;
  }

  void loop() {
    while (wait()) {
      auto [d, ok] = take();
      if (ok && !d.same(shown)) draw(d);
      prepare();
    }
    teardown();
  }

  // The picture asked for by Prepare, decoded and fitted into `ready` while nothing else waits.
  void prepare() {
    Desired p;
    {
      std::lock_guard lock(mu);
      // A wish waiting to be drawn comes first; its token brings the task back here after it.
      if (!nextDirty || dirty) return;
      p = next;
      nextDirty = false;
      if (backend == inlay::Backend::None) return;
    }
    if (!enc || !p.Visible || p.Image.Local.empty() || !hasRoom(p.Rect) || p.same(shown)) return;
    if (ready && ready->d.same(p)) return;
    ready.reset();  // another picture or rectangle: the old one is of no more use
    const Size box = enc->box(p.Rect);
    if (box.W <= 0 || box.H <= 0) return;
    auto pic = decodeFor(p.Image.Local, box);
    if (!pic.ok()) return;  // reported when the picture is drawn, if it ever is
    {
      std::lock_guard lock(mu);
      // Asked for something else meanwhile: that one is decoded instead.
      if (nextDirty && !next.same(p)) return;
    }
    ready = ahead{std::move(p), box, std::move(*pic)};
  }

  // The picture for `d` at `box`: the one decoded ahead when it was made for both, else a new
  // decode. Whatever was decoded ahead is used up either way.
  Expected<picture::Picture> pictureFor(const Desired& d, Size box) {
    std::optional<ahead> made = std::exchange(ready, std::nullopt);
    if (made && made->d.same(d) && made->box == box) return std::move(made->pic);
    made.reset();  // its memory goes before the new decode takes more
    return decodeFor(d.Image.Local, box);
  }

  // Decodes and fits a picture for the encoder, at the detail and shape its protocol needs.
  Expected<picture::Picture> decodeFor(const std::string& path, Size box) {
    return picture::loadScaled(
        Context::Background(), path, box.W, box.H,
        [this](Size fitted) { return enc->detail(fitted); },
        [this](Size fitted) { return enc->shape(fitted); });
  }

  bool blanks() const {
    const inlay::Backend b = o.Backend;
    return enc && (b == inlay::Backend::Sixel || b == inlay::Backend::ITerm2 ||
                   b == inlay::Backend::Symbols);
  }

  Error hide() {
    if (enc) return enc->hide();
    if (!uz) return {};
    return uz->hide();
  }

  void disable() {
    if (uz) {
      uz->stop();
      uz.reset();
    }
    std::lock_guard lock(mu);
    backend = inlay::Backend::None;
  }

  void draw(const Desired& d) {
    if (currentBackend() == inlay::Backend::None) return;
    Desired record = d;
    Error err;
    // The encoder's box: a protocol that cannot fill the whole rectangle (sixel bands, a picture
    // that would scroll the screen) names a smaller one, possibly none.
    const Size box = enc && hasRoom(d.Rect) ? enc->box(d.Rect) : Size{};
    const bool room = hasRoom(d.Rect) && (!enc || (box.W > 0 && box.H > 0));
    if (d.Visible && !d.Image.Local.empty() && room) {
      if (enc) {
        auto pic = pictureFor(d, box);
        // A newer wish arrived during the decode: it is taken on the next pass, and drawing this
        // one first would only flash a picture already out of date.
        if (pic.ok() && stale()) return;
        err = pic.ok() ? enc->show(*pic, d.Rect) : pic.error();
      } else if (uz) {
        // The helper decodes the picture itself; only its header is checked against the limit.
        err = picture::checkSize(d.Image.Local);
        if (!err) err = uz->show(d.Image.Local, d.Rect);
      }
    } else {
      err = hide();
      record.Visible = false;
    }
    if (!err) {
      shown = std::move(record);
      if (blanks() && o.OnCovered) o.OnCovered(enc->covers().value_or(Rect{}));
      return;
    }
    const bool disabled = Is(err, ErrStuck);
    if (disabled) {
      disable();  // the helper is gone before anybody hears of it
    } else if (record.Visible) {
      // The picture shown before would otherwise stay over a pane that now shows something
      // else, and since nothing counts as shown, a later hidden wish would never remove it. The
      // failure is reported once, so the hide's own error goes unheard.
      (void)hide();
    }
    event(std::move(err), disabled);
    shown = Desired{};
  }

  void teardown() {
    if (enc) {
      enc->stop();
      enc.reset();
    }
    if (uz) {
      // The helper is killed next whatever happens, which takes its picture along anyway.
      (void)uz->hide();
      uz->stop();
      uz.reset();
    }
    shown = Desired{};
  }
};

Actor::Actor(Passkey<Actor>) : s_(std::make_unique<state>()) {}

Actor::~Actor() { Stop(); }

void Actor::Apply(Desired d) {
  {
    std::lock_guard lock(s_->mu);
    s_->want = std::move(d);
    s_->dirty = true;
  }
  {
    std::lock_guard lock(s_->sigMu);
    if (s_->signal) return;  // a token is already waiting: this wish rides on it
    s_->signal = true;
  }
  s_->sigCv.notify_one();
}

void Actor::Prepare(Desired d) {
  {
    std::lock_guard lock(s_->mu);
    s_->next = std::move(d);
    s_->nextDirty = true;
  }
  {
    std::lock_guard lock(s_->sigMu);
    if (s_->signal) return;
    s_->signal = true;
  }
  s_->sigCv.notify_one();
}

inlay::Backend Actor::Backend() const { return s_->currentBackend(); }

void Actor::Stop() {
  std::call_once(s_->once, [this] {
    {
      std::lock_guard lock(s_->sigMu);
      s_->quit = true;
    }
    s_->sigCv.notify_one();
    if (s_->task.joinable()) s_->task.join();
  });
}

std::shared_ptr<Actor> Start(Options o) {
  auto a = std::make_shared<Actor>(Actor::key());
  Actor::state& s = *a->s_;
  if (o.CellW <= 0 || o.CellH <= 0) {
    const SyncTTY::Cell c =
        o.TTY ? o.TTY->CellSizeOrDefault() : SyncTTY::Cell{defaultCellW, defaultCellH, true};
    o.CellW = c.W;
    o.CellH = c.H;
  }
  s.o = std::move(o);
  s.backend = s.o.Backend;
  switch (s.o.Backend) {
    case inlay::Backend::Kitty:
    case inlay::Backend::Sixel:
    case inlay::Backend::ITerm2:
    case inlay::Backend::Symbols: {
      auto made = newEncoder(s.o.Backend, {.TTY = s.o.TTY,
                                           .CellW = s.o.CellW,
                                           .CellH = s.o.CellH,
                                           .TmpDir = s.o.TmpDir,
                                           .Tmux = s.o.Tmux,
                                           .Colors = s.o.Colors,
                                           .KittyDeleteAll = s.o.KittyDeleteAll});
      if (!made) {
        s.backend = inlay::Backend::None;
        s.event(made.error(), true);
        break;
      }
      s.enc = std::move(*made);
      break;
    }
    case inlay::Backend::Ueberzug: {
      std::vector<std::string> cmd = s.o.Ueberzug;
      if (cmd.empty())
        cmd.assign(std::begin(defaultUeberzugCommand), std::end(defaultUeberzugCommand));
      auto uz =
          ueberzug::startUeberzug(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()),
                                  {.Env = s.o.UeberzugEnv, .Out = s.o.UeberzugOut});
      if (!uz) {
        s.backend = inlay::Backend::None;
        s.event(uz.error(), true);
        break;
      }
      s.uz.emplace(std::move(*uz));
      break;
    }
    default:
      break;
  }
  s.task = std::jthread([&s] { s.loop(); });
  return a;
}

}  // namespace orva::inlay
