#include "browse/keys.h"

#include <termkey.h>

#include <algorithm>
#include <string>

namespace orva::cli::browse {
namespace {

std::string_view symName(TermKeySym sym) {
  switch (sym) {
    case TERMKEY_SYM_DOWN:
      return "Down";
    case TERMKEY_SYM_UP:
      return "Up";
    case TERMKEY_SYM_RIGHT:
      return "Right";
    case TERMKEY_SYM_LEFT:
      return "Left";
    case TERMKEY_SYM_ENTER:
    case TERMKEY_SYM_KPENTER:
      return "Enter";
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL:
      return "Backspace";
    // tmux, rxvt and the console send ESC [1~ and ESC [4~ for Home and End, which libtermkey
    // names after the VT220 keys in their place.
    case TERMKEY_SYM_HOME:
    case TERMKEY_SYM_FIND:
      return "Home";
    case TERMKEY_SYM_END:
    case TERMKEY_SYM_SELECT:
      return "End";
    case TERMKEY_SYM_PAGEUP:
      return "PgUp";
    case TERMKEY_SYM_PAGEDOWN:
      return "PgDn";
    case TERMKEY_SYM_ESCAPE:
      return "Esc";
    case TERMKEY_SYM_TAB:
      return "Tab";
    default:
      return {};
  }
}

// The key as the key table names it: a plain character as itself, a control character as
// "Ctrl-" and its letter, a named key by its name with "Shift-" or "Ctrl-" in front when held.
// Alt combinations have no name: Alt-j is not j.
Key keyOf(const TermKeyKey& k) {
  Key key;
  const bool ctrl = (k.modifiers & TERMKEY_KEYMOD_CTRL) != 0;
  const bool alt = (k.modifiers & TERMKEY_KEYMOD_ALT) != 0;
  const bool shift = (k.modifiers & TERMKEY_KEYMOD_SHIFT) != 0;
  if (alt) return key;
  if (k.type == TERMKEY_TYPE_UNICODE) {
    if (ctrl) {
      const long cp = k.code.codepoint;
      if (cp >= 'a' && cp <= 'z') key.Name = "Ctrl-" + std::string(1, static_cast<char>(cp - 32));
    } else if (k.code.codepoint == ' ') {
      key.Name = "Space";
      key.Text = " ";
    } else {
      key.Name = k.utf8;
      key.Text = k.utf8;
    }
  } else if (k.type == TERMKEY_TYPE_KEYSYM) {
    const std::string_view name = symName(k.code.sym);
    if (!name.empty()) {
      if (ctrl) key.Name = "Ctrl-";
      if (shift) key.Name += "Shift-";
      key.Name += name;
    }
  }
  key.Does = ActionOfKey(key.Name);
  return key;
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
  auto k = NextKey();
  if (!k) return std::nullopt;
  return k->Does;
}

std::optional<Key> KeyDecoder::NextKey() {
  if (!tk_) return std::nullopt;
  TermKeyKey key{};
  switch (termkey_getkey(tk_.get(), &key)) {
    case TERMKEY_RES_KEY:
      pending_ = false;
      return keyOf(key);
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
  auto k = FlushKey();
  if (!k) return std::nullopt;
  return k->Does;
}

std::optional<Key> KeyDecoder::FlushKey() {
  pending_ = false;
  if (!tk_) return std::nullopt;
  TermKeyKey key{};
  if (termkey_getkey_force(tk_.get(), &key) == TERMKEY_RES_KEY) return keyOf(key);
  return std::nullopt;
}

}  // namespace orva::cli::browse
