#include "orva/inlay/terminal_query.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>
#include <vector>

namespace orva::inlay {

namespace {

constexpr char ESC = '\x1b';

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t at; (at = s.find(sep)) != std::string_view::npos; s.remove_prefix(at + 1)) {
    out.push_back(s.substr(0, at));
  }
  out.push_back(s);
  return out;
}

// A decimal number of a reply; nothing for anything else or past a sane size.
std::optional<int> number(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 0 || v > 1'000'000) {
    return std::nullopt;
  }
  return v;
}

// One channel of rgb:R/G/B, 1 to 4 hex digits, scaled to 8 bits.
std::optional<uint8_t> channel(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  const unsigned max = (1u << (4 * s.size())) - 1;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

std::string wrapTmux(std::string_view inner) {
  std::string out = "\x1bPtmux;";
  for (char c : inner) {
    if (c == ESC) out += ESC;
    out += c;
  }
  out += "\x1b\\";
  return out;
}

}  // namespace

std::optional<bool> TerminalReplies::LightBackground() const {
  if (!Background) return std::nullopt;
  // Rec. 709 luma of the colour, in 8-bit units.
  const double y = 0.2126 * Background->R + 0.7152 * Background->G + 0.0722 * Background->B;
  return y > 127.5;
}

std::string terminalQuery(bool tmux) {
  static constexpr std::string_view parts[] = {
      "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\",  // kitty graphics: one pixel, query only
      "\x1b[>0q",                                    // XTVERSION
      "\x1b[?2;1;0S",                                // XTSMGRAPHICS: sixel geometry
      "\x1b[16t",                                    // cell size in pixels
      "\x1b[14t",                                    // text area in pixels
      "\x1b]11;?\x1b\\",                             // background colour
      "\x1b[c",                                      // primary device attributes: the end
  };
  std::string out;
  for (std::string_view p : parts) out += tmux ? wrapTmux(p) : std::string(p);
  return out;
}

bool replyParser::feed(std::string_view bytes) {
  for (char ch : bytes) {
    if (done()) break;
    ++taken_;
    const auto c = static_cast<unsigned char>(ch);
    switch (st_) {
      case state::ground:
        if (c == ESC) {
          st_ = state::esc;
        } else if (replies_.Typed.size() < maxTypedBytes) {
          replies_.Typed += ch;  // a key typed meanwhile: no reply, but the host's input
        }
        break;
      case state::esc:
        seq_.clear();
        overlong_ = false;
        switch (c) {
          case '[':
            st_ = state::csi;
            break;
          case ']':
            st_ = state::osc;
            break;
          case 'P':
            st_ = state::dcs;
            break;
          case '_':
            st_ = state::apc;
            break;
          case 'X':
          case '^':
            st_ = state::other;
            break;
          case ESC:
            break;
          default:
            st_ = state::ground;
        }
        break;
      case state::csi:
        if (c >= 0x40 && c <= 0x7e) {
          seq_ += ch;
          if (!overlong_) csiDone();
          st_ = state::ground;
        } else if (c == ESC) {
          st_ = state::esc;
        } else if (c >= 0x20 && c <= 0x3f) {
          if (seq_.size() < maxSequence) {
            seq_ += ch;
          } else {
            overlong_ = true;
          }
        } else {
          st_ = state::ground;  // no reply holds other bytes here
        }
        break;
      case state::osc:
      case state::dcs:
      case state::apc:
      case state::other:
        if (c == 0x07 && st_ == state::osc) {
          finish();
          st_ = state::ground;
        } else if (c == ESC) {
          string_ = st_;
          st_ = state::stringEsc;
        } else if (c == 0x18 || c == 0x1a) {
          st_ = state::ground;  // CAN, SUB: the sequence is cancelled
        } else if (seq_.size() < maxSequence) {
          seq_ += ch;
        } else {
          overlong_ = true;
        }
        break;
      case state::stringEsc:
        if (c == '\\') {
          st_ = string_;
          finish();
          st_ = state::ground;
        } else {
          // An ESC that does not end the string starts a new sequence.
          st_ = state::esc;
          --taken_;
          feed(std::string_view(&ch, 1));
        }
        break;
    }
  }
  return done();
}

void replyParser::finish() {
  if (overlong_) return;
  switch (st_) {
    case state::osc:
      oscDone();
      break;
    case state::dcs:
      dcsDone();
      break;
    case state::apc:
      apcDone();
      break;
    default:
      break;
  }
}

void replyParser::csiDone() {
  std::string_view s = seq_;
  const char final = s.back();
  s.remove_suffix(1);
  if (final == 'c' && s.starts_with('?')) {
    const auto params = split(s.substr(1), ';');
    for (size_t i = 1; i < params.size(); ++i) {
      if (params[i] == "4") replies_.Sixel = true;
    }
    replies_.Answered = true;
  } else if (final == 't') {
    const auto params = split(s, ';');
    if (params.size() != 3) return;
    const auto h = number(params[1]), w = number(params[2]);
    if (!h || !w || *h == 0 || *w == 0) return;
    if (params[0] == "6") {
      replies_.CellW = *w;
      replies_.CellH = *h;
    } else if (params[0] == "4") {
      replies_.WindowW = *w;
      replies_.WindowH = *h;
    }
  } else if (final == 'S' && s.starts_with('?')) {
    // ?2;0;W;H: the geometry item, answered with success.
    const auto params = split(s.substr(1), ';');
    if (params.size() != 4 || params[0] != "2" || params[1] != "0") return;
    const auto w = number(params[2]), h = number(params[3]);
    if (!w || !h) return;
    replies_.SixelW = *w;
    replies_.SixelH = *h;
  } else if ((final >= 'A' && final <= 'D') || final == '~' || final == 'H' || final == 'F') {
    // A key typed meanwhile (an arrow, Home, End, PgUp...): the host's input.
    if (replies_.Typed.size() + seq_.size() + 2 <= maxTypedBytes) {
      replies_.Typed += "\x1b[";
      replies_.Typed += seq_;
    }
  }
}

void replyParser::oscDone() {
  std::string_view s = seq_;
  if (!s.starts_with("11;rgb:")) return;
  const auto ch = split(s.substr(7), '/');
  if (ch.size() != 3) return;
  const auto r = channel(ch[0]), g = channel(ch[1]), b = channel(ch[2]);
  if (!r || !g || !b) return;
  replies_.Background = RGB{*r, *g, *b};
}

void replyParser::dcsDone() {
  std::string_view s = seq_;
  if (!s.starts_with(">|")) return;
  s.remove_prefix(2);
  std::string v;
  // Printable ASCII only: the name is shown to users and compared with known names.
  for (char c : s.substr(0, 64)) v += (c >= 0x20 && c < 0x7f) ? c : '?';
  replies_.Version = std::move(v);
}

void replyParser::apcDone() {
  std::string_view s = seq_;
  if (s.starts_with("Gi=31") && s.ends_with(";OK")) replies_.KittyGraphics = true;
}

namespace {

// Reads replies from `fd` into `parser` until it is done or `until` passes.
void readReplies(int fd, replyParser& parser, std::chrono::steady_clock::time_point until) {
  while (!parser.done()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    parser.feed(std::string_view(buf, static_cast<size_t>(n)));
  }
}

// How long after the query late replies are still waited for as the keeper goes: a link slower
// than this is rare, and a terminal that never answers costs a command's exit no more.
constexpr std::chrono::milliseconds kLateRepliesWait{400};

}  // namespace

LateReplies::~LateReplies() { finish(); }

LateReplies::LateReplies(LateReplies&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      parser_(std::move(other.parser_)),
      until_(other.until_),
      saved_(other.saved_) {}

LateReplies& LateReplies::operator=(LateReplies&& other) noexcept {
  if (this != &other) {
    finish();
    fd_ = std::exchange(other.fd_, -1);
    parser_ = std::move(other.parser_);
    until_ = other.until_;
    saved_ = other.saved_;
  }
  return *this;
}

void LateReplies::finish() {
  if (fd_ < 0) return;
  if (parser_) readReplies(fd_, *parser_, until_);
  // Whatever came meanwhile, replies or keys, is dropped with the settings put back.
  ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  ::close(fd_);
  fd_ = -1;
}

TerminalReplies askTerminal(int fd, std::chrono::milliseconds budget, bool tmux,
                            LateReplies* late) {
  termios saved{};
  if (fd < 0 || ::isatty(fd) != 1 || ::tcgetattr(fd, &saved) != 0) return {};
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return {};
  replyParser parser;
  const std::string query = terminalQuery(tmux);
  const auto asked = std::chrono::steady_clock::now();
  size_t sent = 0;
  while (sent < query.size()) {
    const ssize_t n = ::write(fd, query.data() + sent, query.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (sent == query.size()) readReplies(fd, parser, asked + budget);
  if (!parser.replies().Answered && sent == query.size() && late != nullptr) {
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept >= 0) {
      *late = LateReplies();
      late->fd_ = kept;
      late->parser_ = parser;
      late->until_ = asked + kLateRepliesWait;
      late->saved_ = saved;
      return parser.replies();
    }
  }
  // Unanswered: whatever part of a reply came is dropped with the settings put back, rather
  // than left for the shell to read as typed keys.
  ::tcsetattr(fd, parser.replies().Answered ? TCSANOW : TCSAFLUSH, &saved);
  return parser.replies();
}

namespace {

bool startsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

}  // namespace

bool needsKittyDeleteAll(const TerminalReplies& r, const EnvLookup& getenv) {
  if (!r.Version.empty()) return startsWith(r.Version, "Konsole");
  return !getenv("KONSOLE_VERSION").empty();
}

Backend chooseBackend(const TerminalReplies& r, const EnvLookup& getenv, bool helper) {
  const std::string& v = r.Version;
  const std::string term = getenv("TERM");
  const std::string program = getenv("TERM_PROGRAM");
  // By name first: the terminal's own answer, then what the environment says.
  if (startsWith(v, "WezTerm") || startsWith(v, "iTerm2") || startsWith(v, "mintty") ||
      (!r.Answered && (program == "WezTerm" || program == "iTerm.app" || program == "vscode" ||
                       program == "mintty" || getenv("LC_TERMINAL") == "iTerm2"))) {
    return Backend::ITerm2;
  }
  // Konsole speaks all three but places kitty pictures stretched over their cells; its sixels
  // are placed exactly once the picture is cut to whole bands, as the encoder does.
  if (startsWith(v, "Konsole") || (!r.Answered && !getenv("KONSOLE_VERSION").empty())) {
    return Backend::Sixel;
  }
  if (r.KittyGraphics) return Backend::Kitty;
  if (r.Sixel) return Backend::Sixel;
  if (!r.Answered) {
    if (term == "xterm-kitty" || term == "xterm-ghostty" || program == "ghostty" ||
        !getenv("KITTY_WINDOW_ID").empty()) {
      return Backend::Kitty;
    }
    if (startsWith(term, "foot") || term == "mlterm" || startsWith(term, "contour") ||
        !getenv("WT_SESSION").empty()) {
      return Backend::Sixel;
    }
    // VS Code names itself in TERM_PROGRAM above; its terminal answers as xterm.js.
  }
  if (startsWith(v, "xterm.js")) return Backend::ITerm2;
  return helper ? Backend::Ueberzug : Backend::Symbols;
}

}  // namespace orva::inlay
