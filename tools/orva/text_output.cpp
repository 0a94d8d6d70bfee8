/*
 * Builds the whole terminal text of a preview as one string: an optional path line, a header line,
 * then the body. Text from the preview passes through printable, which swaps control characters
 * and broken UTF-8 for visible characters, or, for coloured lines, through
 * appendPrintableKeepingSgr, which lets SGR sequences through and leaves the rest to the same
 * rules. Line feeds are added after that step, because printable would turn them into symbols too.
 */
#include <ctime>

#include <fmt/format.h>

#include "output.h"

namespace orva::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at the start of `s`, 0 when there is none.
size_t utf8Length(std::string_view s) {
  // `s` must not be empty, since b(0) is read unchecked. cont() checks the bounds, so it has to
  // come before any direct look at a later byte.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong forms.
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) {
    // After E0 a second byte below A0 is an overlong form; after ED one from A0 up encodes a
    // surrogate.
    if (!cont(1) || !cont(2) || (c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) {
      return 0;
    }
    return 3;
  }
  // After F0 a second byte below 90 is overlong; after F4 one from 90 up lies beyond U+10FFFF.
  if (c < 0xF5 && cont(1) && cont(2) && cont(3) && !(c == 0xF0 && b(1) < 0x90) &&
      !(c == 0xF4 && b(1) >= 0x90)) {
    return 4;
  }
  return 0;
}

// Values from 1024 up enter the loop at least once, so `u` is a valid index by the end: 1536 gives
// "1.5 KiB". The bound on `u` stops at the last unit.
std::string humanSize(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = static_cast<double>(n);
  int u = -1;
  while (v >= 1024 && u < 5) {
    v /= 1024;
    ++u;
  }
  return fmt::format("{:.1f} {}", v, units[u]);
}

std::string localTime(Time t) {
  const std::time_t secs = static_cast<std::time_t>(UnixNanos(t) / 1'000'000'000);
  std::tm tm{};
  // A time that cannot be converted shows as "?" instead of failing the header.
  if (localtime_r(&secs, &tm) == nullptr) return "?";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string header(const preview::Result& r) {
  std::string h =
      fmt::format("{}  {}  {}  {}", r.Meta.Label.empty() ? "-" : r.Meta.Label,
                  humanSize(r.Meta.Size), modeString(r.Meta.Mode), localTime(r.Meta.ModTime));
  if (!r.Meta.LinkTarget.empty()) h += "  -> " + r.Meta.LinkTarget;
  // Made printable as a whole, so a line feed in a label or link target cannot split the header.
  return printable(h);
}

// The switch writes what is particular to the kind; the text lines and the note about a cut follow
// for every kind that has them.
std::string body(const preview::Result& r, bool colored) {
  using preview::Kind;
  std::string out;
  const auto line = [&](std::string_view s) {
    out += printable(s);
    out += '\n';
  };
  switch (r.Kind) {
    case Kind::Directory:
      for (const vfs::FileInfo& fi : r.Dir) {
        std::string name = fi.Name + (fi.NavigableDir() ? "/" : "");
        line(fmt::format("{}  {:>10}  {}", modeString(fi.Mode), humanSize(fi.Size), name));
      }
      if (r.Dir.empty()) line("(empty directory)");
      break;
    case Kind::Image:
      if (r.Image) {
        line(fmt::format("{} picture, {}x{} pixels", r.Image->Format, r.Image->Width,
                         r.Image->Height));
        if (r.Image->TooLarge) line("(too large to copy from the remote volume)");
      }
      break;
    case Kind::Empty:
      line("(empty file)");
      break;
    case Kind::Binary:
      line("(binary file)");
      break;
    case Kind::Special:
      line(r.Err ? r.Err.message() : std::string("(") + r.Meta.Label + ")");
      break;
    default:
      break;
  }
  // Coloured lines are used only when they match the plain ones in number; otherwise the plain
  // text is printed.
  if (colored && r.Lines.size() == r.Plain.size()) {
    // One byte more per line for its line feed, and 64 to spare for the closing note.
    size_t total = out.size();
    for (const std::string& l : r.Lines) total += l.size() + 1;
    out.reserve(total + 64);
    for (const std::string& l : r.Lines) {
      appendPrintableKeepingSgr(out, l);
      out += '\n';
    }
  } else {
    for (const std::string& l : r.Plain) line(l);
  }
  if (r.Truncated) line(r.Kind == Kind::Directory ? "(listing cut short)" : "(cut short)");
  return out;
}

}  // namespace

std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      // The Unicode control pictures: U+2400 + c, and U+2421 for DEL.
      const unsigned cp = c == 0x7F ? 0x2421 : 0x2400 + c;
      // The three-byte UTF-8 form by hand: ESC (0x1B) becomes U+241B, the bytes E2 90 9B.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      ++i;
      continue;
    }
    const size_t n = utf8Length(s.substr(i));
    if (n == 0 || (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)) {
      out += kReplacement;  // not UTF-8, or a C1 control character
      // A broken byte is skipped alone, so decoding can pick up again at the next one; a C1
      // control is skipped with both its bytes and gives a single U+FFFD.
      i += n == 0 ? 1 : n;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// Appends to `out` without clearing it. Each pass copies a plain run, then deals with the one
// sequence or character that ended it.
void appendPrintableKeepingSgr(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Runs of plain text are copied whole: coloured lines are mostly that.
    size_t run = i;
    while (run < s.size() && ((s[run] >= 0x20 && s[run] < 0x7F) || s[run] == '\t')) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
      size_t end = i + 2;
      while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == ';')) ++end;
      // Without the final "m" nothing is copied here: the ESC falls through to printable below,
      // and the "[" and what follows are then read as ordinary text.
      if (end < s.size() && s[end] == 'm') {
        out.append(s.data() + i, end + 1 - i);
        i = end + 1;
        continue;
      }
    }
    const size_t n = c >= 0x80 ? utf8Length(s.substr(i)) : 0;
    if (n >= 2 && !(n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)) {
      out.append(s.data() + i, n);  // a character that is neither a control nor broken
      i += n;
      continue;
    }
    // A C1 control goes over with both its bytes; split in two, it would give two U+FFFD.
    const size_t len = n == 0 ? 1 : n;
    out += printable(s.substr(i, len));
    i += len;
  }
}

std::string printableKeepingSgr(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendPrintableKeepingSgr(out, s);
  return out;
}

// The type tests run in order and the first match wins, so a mode with both TypeCharDevice and
// TypeDevice set shows "c".
std::string modeString(uint32_t mode) {
  char type = '-';
  if (mode & vfs::TypeDir) {
    type = 'd';
  } else if (mode & vfs::TypeSymlink) {
    type = 'l';
  } else if (mode & vfs::TypeNamedPipe) {
    type = 'p';
  } else if (mode & vfs::TypeSocket) {
    type = 's';
  } else if (mode & vfs::TypeCharDevice) {
    type = 'c';
  } else if (mode & vfs::TypeDevice) {
    type = 'b';
  } else if (mode & vfs::TypeIrregular) {
    type = '?';
  }
  std::string s(1, type);
  static constexpr char rwx[] = "rwxrwxrwx";
  // Bit 8 (owner read) comes first and bit 0 (others' execute) last: 0644 gives "rw-r--r--".
  for (int i = 0; i < 9; ++i) s += (mode & (1u << (8 - i))) ? rwx[i] : '-';
  // The special flags overwrite the execute places, so they must come after the loop. A capital
  // says that the execute bit underneath is off: 0755 with FlagSetuid gives "rwsr-xr-x", 0644
  // gives "rwSr--r--".
  if (mode & vfs::FlagSetuid) s[3] = (mode & 0100) ? 's' : 'S';
  if (mode & vfs::FlagSetgid) s[6] = (mode & 0010) ? 's' : 'S';
  if (mode & vfs::FlagSticky) s[9] = (mode & 0001) ? 't' : 'T';
  return s;
}

std::string terminalText(const preview::Result& r, const Options& o) {
  std::string out;
  // The path line appears only when several paths were given, to tell their previews apart.
  if (o.paths.size() > 1) out += printable(r.Meta.Path) + ":\n";
  out += header(r) + "\n";
  out += body(r, o.colored);
  return out;
}

}  // namespace orva::cli
