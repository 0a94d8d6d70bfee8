// The display actor: the one call a host makes to keep a picture on screen. The host hands over
// what it wants shown (a picture and a cell rectangle, or nothing) with Apply, from any thread and
// as often as it likes; one background task per actor decodes and draws the newest wish through
// the backend chosen at start, and drops wishes that were overtaken before they were drawn.
//
//   auto tty = inlay::NewSyncTerminal(STDOUT_FILENO);        // the host's frames go through it too
//   auto actor = inlay::Start({.Backend = inlay::Detect(setting, orva::ProcessEnv), .TTY = tty,
//                              .OnEvent = [](const inlay::Event& e) { ... }});
//   actor->Apply({.Visible = true, .Image = result.Image->File(), .Rect = pane});  // at once
//   actor->Prepare({.Visible = true, .Image = next.Image->File(), .Rect = pane});  // ahead
//   actor->Apply({});                                        // clear the picture
//   actor->Stop();                                           // picture gone, helper reaped
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orva/base/error.h"
#include "orva/base/passkey.h"
#include "orva/inlay/backend.h"
#include "orva/inlay/encoder.h"
#include "orva/inlay/errors.h"
#include "orva/inlay/rect.h"
#include "orva/inlay/synctty.h"
#include "orva/picture/file.h"

namespace orva::inlay {

// "image helper is not responding": the ueberzug helper did not take a command in time. Events
// carry it wrapped as "image helper is not responding (200ms without reading)"; test for it with
// Is(err, ErrStuck).
extern const Error ErrStuck;

// What the host wants on screen.
struct Desired {
  bool Visible = false;          // a picture is wanted; false clears the screen of the picture
  picture::PictureFile Image{};  // the picture: Local (a local file) is drawn; Size and
                                 // ModTime tell a changed file apart
  inlay::Rect Rect{};            // where the picture goes, in cells; it keeps its shape inside
  uint64_t Gen = 0;              // the host's own number; carried along, never looked at

  // Whether the two look the same on screen: both hidden, or both visible with equal Rect and
  // Image. Gen takes no part.
  bool same(const Desired& o) const;
};

// A failure, handed to Options::OnEvent.
struct Event {
  Error Err{};            // what went wrong (ErrTooLarge, ErrStuck, a file or terminal error...)
  bool Disabled = false;  // the backend was switched off for good because of it
};

struct Options {
  inlay::Backend Backend = inlay::Backend::None;  // usually Detect's answer
  // The terminal: required for kitty, sixel, iTerm2 and symbols (an actor without one reports
  // that and draws nothing);
  // also asked for the cell size. Shared with the host, which writes its frames through it.
  std::shared_ptr<SyncTTY> TTY = nullptr;
  // Cell size in pixels; when either is zero or negative, the terminal's (TTY->CellSize), else
  // 8 x 16.
  int CellW = 0;
  int CellH = 0;
  std::string TmpDir{};  // kitty: send pixels through temporary files in this directory
  // Kitty, sixel, iTerm2: wrap pictures for tmux pass-through (symbols are text and need none).
  bool Tmux = false;
  inlay::Colors Colors = inlay::Colors::TrueColor;  // symbols: 24-bit or 256 colours
  // Sixel, iTerm2: the terminal keeps those pictures under text written over them and removes
  // them with kitty's delete-all (Konsole); a hide sends it as well.
  bool KittyDeleteAll = false;
  // Ueberzug: the helper's command line, program first. Empty means `ueberzugpp layer --silent`;
  // a lone program name gets `layer --silent`.
  std::vector<std::string> Ueberzug{};
  // Ueberzug: the window the helper draws on, for a host that is not among the terminal's own
  // processes (variables such as WINDOWID and DISPLAY set in its environment, and the descriptor
  // it takes as standard output, from which it reads the terminal's size); Out is borrowed
  // during Start only.
  std::vector<std::pair<std::string, std::string>> UeberzugEnv{};
  int UeberzugOut = -1;
  // Receives every failure: exactly one event per failed draw or hide, none for successes. Runs
  // on the actor's task (a helper that cannot start: on the thread calling Start, before Start
  // returns) and holds the task up while it runs; it must not call Stop. May be empty.
  std::function<void(const Event&)> OnEvent = nullptr;
  // Sixel, iTerm2, symbols: called after each change of the screen with the cells the picture
  // now covers (W 0: none). Text the host writes over those cells removes the picture, so a
  // host leaves them alone while they are covered; and a picture goes by blanking its cells,
  // which takes along whatever the host wrote there since, so the host draws its text again.
  // Runs on the actor's task like OnEvent; may be empty.
  std::function<void(Rect covered)> OnCovered = nullptr;
};

class Actor {
 public:
  ~Actor();  // Stop
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  // Records `d` as the wanted state and wakes the task. Never waits for decoding, drawing, the
  // terminal or the helper (the actor's lock is held only to copy `d`); safe from any thread.
  // Bursts coalesce: the task takes only the newest state. After Stop it changes nothing.
  void Apply(Desired d);
  // Decodes and fits the picture of `d` ahead of time, so that a later Apply of the same picture
  // (same Image.Local, Size and ModTime) at the same rectangle is drawn without a decode: the
  // host's guess at what it shows next, such as the next entry's picture. One picture is kept
  // ready: a newer call replaces the one asked for before (latest wins), drawing it uses it up,
  // and drawing any other picture drops it, as does a call for another rectangle (a resize).
  // The task does this only when no wish given to Apply is waiting, and never before drawing one;
  // a decode ahead under way is not interrupted, but a newer wish is drawn right after it. Its
  // failures are not reported: the Apply that draws the picture reports them. Does nothing for
  // the ueberzug backend (the helper decodes), for a hidden `d` or for the picture on screen.
  // Never waits; safe from any thread; after Stop it changes nothing.
  void Prepare(Desired d);
  // The backend in force: Options::Backend until the helper cannot start or is found stuck, then
  // None for the rest of the actor's life. Safe from any thread.
  inlay::Backend Backend() const;
  // Ends the task, clears the picture, kills and reaps the helper, removes temporary pixel files,
  // and returns when all that is done (it waits for a decode or helper write in progress). Safe
  // from any thread except from within OnEvent; later calls return at once.
  void Stop();

  // Only Start makes an actor: it alone is given the key.
  explicit Actor(Passkey<Actor>);

 private:
  friend std::shared_ptr<Actor> Start(Options o);
  static Passkey<Actor> key() { return {}; }
  struct state;  // the task's side; defined with the actor's sources
  std::unique_ptr<state> s_;
};

// Prepares the backend (starts the helper for ueberzug) and the background task, and returns at
// once. A helper that cannot start gives an actor whose Backend() is None, after one event with
// Disabled set.
std::shared_ptr<Actor> Start(Options o);

}  // namespace orva::inlay
