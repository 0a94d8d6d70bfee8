#include "browse/keys.h"

#include <termkey.h>

#include <algorithm>
#include <string>

namespace orva::cli::browse {
namespace {

Action actionOf(const TermKeyKey& k) {
  const bool ctrl = (k.modifiers & TERMKEY_KEYMOD_CTRL) != 0;
  if (k.type == TERMKEY_TYPE_UNICODE) {
    if (ctrl) {
      switch (k.code.codepoint) {
        case 'c':
          return Action::Quit;
        case 'h':  // Ctrl-H: what some terminals send for Backspace
          return Action::Leave;
        case 'b':
          return Action::PageUp;
        case 'f':
          return Action::PageDown;
        case 'l':
          return Action::Redraw;
        case 'n':
          return Action::Down;
        case 'p':
          return Action::Up;
        default:
          return Action::None;
      }
    }
    if ((k.modifiers & TERMKEY_KEYMOD_ALT) != 0) return Action::None;
    switch (k.code.codepoint) {
      case 'j':
        return Action::Down;
      case 'k':
        return Action::Up;
      case 'l':
        return Action::Enter;
      case 'h':
        return Action::Leave;
      case 'g':
        return Action::First;
      case 'G':
        return Action::Last;
      case '.':
        return Action::ToggleHidden;
      case 'q':
        return Action::Quit;
      default:
        return Action::None;
    }
  }
  if (k.type != TERMKEY_TYPE_KEYSYM) return Action::None;
  switch (k.code.sym) {
    case TERMKEY_SYM_DOWN:
      return Action::Down;
    case TERMKEY_SYM_UP:
      return Action::Up;
    case TERMKEY_SYM_RIGHT:
    case TERMKEY_SYM_ENTER:
      return Action::Enter;
    case TERMKEY_SYM_LEFT:
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL:
      return Action::Leave;
    // tmux, rxvt and the console send ESC [1~ and ESC [4~ for Home and End, which libtermkey
    // names after the VT220 keys in their place.
    case TERMKEY_SYM_HOME:
    case TERMKEY_SYM_FIND:
      return Action::First;
    case TERMKEY_SYM_END:
    case TERMKEY_SYM_SELECT:
      return Action::Last;
    case TERMKEY_SYM_PAGEUP:
      return Action::PageUp;
    case TERMKEY_SYM_PAGEDOWN:
      return Action::PageDown;
    default:
      return Action::None;
  }
}

}  // namespace

void KeyDecoder::Free::operator()(TermKey* tk) const { termkey_destroy(tk); }

KeyDecoder::KeyDecoder(std::string_view term) {
  // Abstract: no descriptor, so libtermkey neither changes the terminal's modes nor writes the
  // keypad strings; the browser sets raw mode itself and restores it on every way out. The
  // terminal stays in cursor-key mode, whose arrow sequences (ESC [ A) libtermkey knows anyway.
  const std::string name(term.empty() ? "xterm" : term);
  tk_.reset(termkey_new_abstract(name.c_str(), TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_NOTERMIOS));
  if (!tk_) return;
  termkey_set_canonflags(tk_.get(), TERMKEY_CANON_DELBS);
  termkey_set_buffer_size(tk_.get(), kBufferSize);
}

KeyDecoder::~KeyDecoder() = default;

void KeyDecoder::Push(std::string_view bytes) {
  if (!tk_) return;
  // The buffer has room for kMaxPush bytes after any pending part of a sequence.
  (void)termkey_push_bytes(tk_.get(), bytes.data(), std::min(bytes.size(), kMaxPush));
}

std::optional<Action> KeyDecoder::Next() {
  if (!tk_) return std::nullopt;
  TermKeyKey key{};
  switch (termkey_getkey(tk_.get(), &key)) {
    case TERMKEY_RES_KEY:
      pending_ = false;
      return actionOf(key);
    case TERMKEY_RES_AGAIN:
      pending_ = true;
      return std::nullopt;
    default:
      pending_ = false;
      return std::nullopt;
  }
}

std::chrono::milliseconds KeyDecoder::Wait() const {
  return std::chrono::milliseconds(tk_ ? termkey_get_waittime(tk_.get()) : 0);
}

std::optional<Action> KeyDecoder::Flush() {
  pending_ = false;
  if (!tk_) return std::nullopt;
  TermKeyKey key{};
  if (termkey_getkey_force(tk_.get(), &key) == TERMKEY_RES_KEY) return actionOf(key);
  return std::nullopt;
}

}  // namespace orva::cli::browse
