// Asking the terminal what it draws, once, in one bounded round trip: the kitty graphics query,
// XTVERSION, the sixel geometry (XTSMGRAPHICS), the cell and window sizes in pixels, the
// background colour (OSC 11), and last the primary device attributes, which every terminal
// answers and which mark the end of the replies. Environment variables are inherited over ssh
// and tmux and set by wrappers; the replies come from the terminal itself.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orva/base/environment.h"
#include "orva/inlay/backend.h"

namespace orva::inlay {

struct RGB {
  uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const RGB&, const RGB&) = default;
};

// What the terminal answered. Fields it did not answer stay zero or empty.
struct TerminalReplies {
  bool Answered = false;          // the device attributes came back: every reply is in
  bool KittyGraphics = false;     // the kitty graphics query was answered OK
  bool Sixel = false;             // the device attributes list 4 (sixel graphics)
  std::string Version;            // XTVERSION's text ("XTerm(379)", "kitty(0.26.5)"), printable
  int SixelW = 0, SixelH = 0;     // the largest sixel picture (XTSMGRAPHICS)
  int CellW = 0, CellH = 0;       // a cell in pixels (CSI 16 t)
  int WindowW = 0, WindowH = 0;   // the text area in pixels (CSI 14 t)
  std::optional<RGB> Background;  // OSC 11
  // Bytes that came among the replies but are none (keys typed meanwhile), at most
  // maxTypedBytes of them, for the host to take as input.
  std::string Typed;

  // Whether the background is light (relative luminance above one half); nothing without one.
  std::optional<bool> LightBackground() const;
};

// The query bytes, in the order above; under tmux each one wrapped for pass-through (tmux
// answers the device attributes itself at once, before the outer terminal could, so the marker
// is wrapped too).
std::string terminalQuery(bool tmux);

// Reads replies as they arrive, a byte at a time in any pieces. The replies are outside input:
// it keeps at most maxSequence bytes of any one sequence and takes at most maxReplyBytes in all,
// after which it is done whatever came, so an endless or huge reply neither hangs the caller nor
// grows its memory.
class replyParser {
 public:
  static constexpr size_t maxReplyBytes = 8192;
  static constexpr size_t maxSequence = 256;
  static constexpr size_t maxTypedBytes = 256;

  // Takes `bytes`; answers done().
  bool feed(std::string_view bytes);
  // The device attributes arrived, or the byte budget is spent.
  bool done() const { return replies_.Answered || taken_ >= maxReplyBytes; }
  const TerminalReplies& replies() const { return replies_; }

 private:
  enum class state : uint8_t { ground, esc, csi, osc, dcs, apc, other, stringEsc };
  void finish();  // one whole sequence is in seq_
  void csiDone();
  void oscDone();
  void dcsDone();
  void apcDone();

  TerminalReplies replies_;
  state st_ = state::ground;
  state string_ = state::ground;  // the string sequence an ESC inside it belongs to
  std::string seq_;               // the sequence's body, at most maxSequence bytes
  bool overlong_ = false;         // the body went past maxSequence: it is dropped
  size_t taken_ = 0;
};

// A terminal whose replies missed the query's budget (a slow link, a terminal busy starting):
// they may still arrive, and with echo on the line discipline would print them on the screen,
// or leave them for the shell to read as typed keys. Until this goes the terminal stays without
// echo or line editing; going, it takes what is left of the replies (up to the device
// attributes that end them, waiting at most until `until`), drops the input that came, and puts
// the settings back. Empty (default-made, or moved from) it does nothing.
class LateReplies {
 public:
  LateReplies() = default;
  ~LateReplies();
  LateReplies(LateReplies&& other) noexcept;
  LateReplies& operator=(LateReplies&& other) noexcept;
  LateReplies(const LateReplies&) = delete;
  LateReplies& operator=(const LateReplies&) = delete;

 private:
  friend TerminalReplies askTerminal(int, std::chrono::milliseconds, bool, LateReplies*);
  void finish();

  int fd_ = -1;  // owned: a duplicate of the asked terminal
  std::optional<replyParser> parser_;
  std::chrono::steady_clock::time_point until_{};
  termios saved_{};
};

// Asks the terminal device `fd` (open for reading and writing) once: input without echo or line
// editing during the exchange, at most `budget` of waiting, then the settings as they were. An
// answer that never comes costs the budget; the replies so far are answered then. With `late`,
// a terminal whose replies are not all in by then is left quiet in its keeping (above), for
// replies that come later.
TerminalReplies askTerminal(int fd, std::chrono::milliseconds budget, bool tmux,
                            LateReplies* late = nullptr);

// The query budget: a terminal that never answers costs this once per process (kept under
// 100 ms with what the process does around it).
inline constexpr std::chrono::milliseconds terminalQueryBudget{95};

// The automatic choice from the replies (`r.Answered` false: from the environment alone),
// the environment `getenv` reads breaking ties, and whether an ueberzug helper is at hand:
//   kitty and Ghostty -> Kitty; WezTerm, iTerm2, VS Code, mintty -> ITerm2; a terminal that lists
//   sixel (foot, mlterm, xterm -ti vt340, Windows Terminal, contour) and Konsole -> Sixel; none of
//   these -> Ueberzug when a helper is at hand, else Symbols.
Backend chooseBackend(const TerminalReplies& r, const EnvLookup& getenv, bool helper);

// Whether the terminal keeps sixel and iTerm2 pictures under text written over them and takes
// kitty's delete-all for them (Konsole).
bool needsKittyDeleteAll(const TerminalReplies& r, const EnvLookup& getenv);

}  // namespace orva::inlay
