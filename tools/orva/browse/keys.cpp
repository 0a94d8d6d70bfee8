#include "browse/keys.h"

#include <termkey.h>

#include <algorithm>
#include <string>
#include <utility>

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
Key keyOf(TermKey* tk, const TermKeyKey& k) {
  Key key;
  if (k.type == TERMKEY_TYPE_MOUSE) {
    TermKeyMouseEvent ev{};
    int button = 0, line = 0, col = 0;
    if (termkey_interpret_mouse(tk, &k, &ev, &button, &line, &col) == TERMKEY_RES_KEY &&
        ev == TERMKEY_MOUSE_PRESS && (button == 4 || button == 5)) {
      key.Wheel = button == 5 ? 1 : -1;
      key.Col = std::max(0, col - 1);
    }
    return key;
  }
  const bool ctrl = (k.modifiers & TERMKEY_KEYMOD_CTRL) != 0;
  const bool alt = (k.modifiers & TERMKEY_KEYMOD_ALT) != 0;
  const bool shift = (k.modifiers & TERMKEY_KEYMOD_SHIFT) != 0;
  if (alt) return key;
  if (k.type == TERMKEY_TYPE_UNICODE) {
    if (ctrl) {
      const long cp = k.code.codepoint;
      if (cp >= 'a' && cp <= 'z') {
        key.Name = "Ctrl-";
        key.Name += static_cast<char>(cp - 32);
      }
    } else if (k.code.codepoint == ' ') {
      key.Name = "Space";
      key.Text.assign(1, ' ');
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

namespace {

// The mouse reports of the SGR form (ESC [ < button ; column ; row, then M or m), which the
// browser asks terminals for: libtermkey takes a terminal's kmous string (ESC [ < in the newer
// xterm entries) for the start of the old three-byte form and misreads them, so they are taken
// out here, before libtermkey sees the bytes. A wheel turn is a press of button 64 (up) or 65
// (down), with Shift, Alt or Ctrl adding 4, 8 or 16.
constexpr std::string_view kMouseIntro = "\x1b[<";
constexpr size_t kLongestReport = 32;

// The key for a whole report's parameters and final byte; a report that is not a wheel turn is
// a key without a name, which does nothing.
Key mouseKey(std::string_view params, char final) {
  Key key;
  int v[3] = {0, 0, 0};
  size_t n = 0;
  for (char c : params) {
    if (c == ';') {
      if (++n == 3) return key;
    } else {
      v[n] = std::min(v[n] * 10 + (c - '0'), 100000);
    }
  }
  if (n != 2 || final != 'M') return key;
  const int button = v[0] & ~(4 | 8 | 16);
  if (button == 64 || button == 65) {
    key.Wheel = button == 65 ? 1 : -1;
    key.Col = std::max(0, v[1] - 1);
  }
  return key;
}

}  // namespace

void KeyDecoder::Push(std::string_view bytes) {
  if (!tk_) return;
  std::string data = std::exchange(carry_, std::string());
  data.append(bytes.substr(0, kMaxPush));
  size_t start = 0;  // the first byte not yet queued
  for (size_t at = 0; at < data.size();) {
    const size_t intro = data.find('\x1b', at);
    if (intro == std::string::npos) break;
    const std::string_view rest = std::string_view(data).substr(intro);
    // A report cut off at the end of these bytes waits for the rest; so does a lone ESC or
    // ESC [ at the end, which may begin one (Pending() says so, and Flush() takes it as a key).
    if (rest.size() < kMouseIntro.size() && kMouseIntro.starts_with(rest)) {
      carry_ = std::string(rest);
      data.resize(intro);
      break;
    }
    if (!rest.starts_with(kMouseIntro)) {
      at = intro + 1;
      continue;
    }
    size_t end = kMouseIntro.size();
    while (end < rest.size() && end < kLongestReport &&
           ((rest[end] >= '0' && rest[end] <= '9') || rest[end] == ';')) {
      ++end;
    }
    if (end == rest.size() && end < kLongestReport) {
      carry_ = std::string(rest);
      data.resize(intro);
      break;
    }
    if (rest[end] != 'M' && rest[end] != 'm') {
      at = intro + 1;  // not a report: libtermkey makes of it what it can
      continue;
    }
    if (intro > start) queue_.push_back({data.substr(start, intro - start), std::nullopt});
    queue_.push_back(
        {{}, mouseKey(rest.substr(kMouseIntro.size(), end - kMouseIntro.size()), rest[end])});
    start = at = intro + end + 1;
  }
  if (start < data.size()) queue_.push_back({data.substr(start), std::nullopt});
}

std::optional<Action> KeyDecoder::Next() {
  auto k = NextKey();
  if (!k) return std::nullopt;
  return k->Does;
}

std::optional<Key> KeyDecoder::NextKey() {
  if (!tk_) return std::nullopt;
  for (;;) {
    TermKeyKey key{};
    const TermKeyResult r = termkey_getkey(tk_.get(), &key);
    if (r == TERMKEY_RES_KEY) {
      pending_ = false;
      return keyOf(tk_.get(), key);
    }
    pending_ = r == TERMKEY_RES_AGAIN;
    if (queue_.empty()) return std::nullopt;
    Queued& next = queue_.front();
    if (next.Mouse) {
      // What libtermkey holds comes first, as it stands: a mouse report ends any key before it.
      if (pending_ && termkey_getkey_force(tk_.get(), &key) == TERMKEY_RES_KEY) {
        pending_ = false;
        return keyOf(tk_.get(), key);
      }
      Key mouse = std::move(*next.Mouse);
      queue_.pop_front();
      return mouse;
    }
    (void)termkey_push_bytes(tk_.get(), next.Bytes.data(), next.Bytes.size());
    queue_.pop_front();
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
  if (!tk_) return std::nullopt;
  // What waited for the rest of a mouse report is a key after all (a lone ESC).
  if (!carry_.empty()) {
    queue_.push_back({std::exchange(carry_, std::string()), std::nullopt});
  }
  if (auto k = NextKey()) return k;
  pending_ = false;
  TermKeyKey key{};
  if (termkey_getkey_force(tk_.get(), &key) == TERMKEY_RES_KEY) return keyOf(tk_.get(), key);
  return std::nullopt;
}

}  // namespace orva::cli::browse
