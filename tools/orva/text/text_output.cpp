#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "orva/base/utf8.h"
#include "orva/base/visible_text.h"
#include "output.h"

namespace orva::cli {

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

namespace {

constexpr std::array<bool, 256> kSgrParameter = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  t[';'] = true;
  return t;
}();

std::string localTime(Time t) {
  const std::time_t secs = static_cast<std::time_t>(UnixNanos(t) / 1'000'000'000);
  std::tm tm{};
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
  return printableName(h);
}

// Output that goes to a stdio stream in pieces of about kChunk bytes, so that a long coloured
// preview is never held in memory a second time.
class ChunkedOutput {
 public:
  explicit ChunkedOutput(std::FILE* f) : f_(f) { buf_.reserve(kChunk + kChunk / 4); }
  ChunkedOutput(const ChunkedOutput&) = delete;
  ChunkedOutput& operator=(const ChunkedOutput&) = delete;
  ~ChunkedOutput() { Flush(); }

  std::string& buffer() { return buf_; }
  void FlushIfFull() {
    if (buf_.size() >= kChunk) Flush();
  }
  void Flush() {
    // A failed write leaves the stream's error flag set; the caller checks it at the end.
    if (!buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), f_);
    buf_.clear();
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  std::FILE* f_;
  std::string buf_;
};

// The last line of a preview cut short: how much of the whole is shown, where that is known.
std::string cutNote(const preview::Result& r, CutLimits limits) {
  using preview::Kind;
  // The library's defaults for a request that leaves them at zero.
  const int64_t maxBytes = limits.MaxBytes > 0 ? limits.MaxBytes : 64 * 1024;
  const int64_t maxLines = limits.MaxLines > 0 ? limits.MaxLines : 3000;
  if (r.Kind == Kind::Directory) {
    if (r.Listed > static_cast<int64_t>(r.Dir.size())) {
      return fmt::format("({} of {} entries)", groupedNumber(static_cast<int64_t>(r.Dir.size())),
                         groupedNumber(r.Listed));
    }
    return "(listing cut short)";
  }
  if (r.Kind == Kind::Text) {
    if (static_cast<int64_t>(r.Plain.size()) >= maxLines) {
      return fmt::format("(the first {} lines shown)", groupedNumber(maxLines));
    }
    if (r.Meta.Size > maxBytes) {
      return fmt::format("({} of {} shown)", humanSize(maxBytes), humanSize(r.Meta.Size));
    }
  }
  return "(cut short)";
}

// Hands each line of the body to `emit`, made safe for a terminal; stops when `emit` answers
// false. One buffer holds the line being made, so that a long preview reuses it.
void bodyLines(const preview::Result& r, bool colored, const LineSink& emit, CutLimits limits) {
  using preview::Kind;
  std::string scratch;
  bool more = true;
  const auto line = [&](std::string_view s) {
    if (!more) return;
    scratch.clear();
    AppendVisible(scratch, s, true);
    more = emit(scratch);
  };
  // A line that holds a name or a message: tabs in it get stand-ins too.
  const auto nameLine = [&](std::string_view s) {
    if (!more) return;
    more = emit(printableName(s));
  };
  switch (r.Kind) {
    case Kind::Directory:
      for (const vfs::FileInfo& fi : r.Dir) {
        if (!more) return;
        std::string name = fi.Name + (fi.NavigableDir() ? "/" : "");
        if (fi.Err) {
          // Named but not examined: what is unknown is shown as such, as ls does.
          const std::string mode = modeString(fi.Mode).substr(0, 1) + "?????????";
          nameLine(fmt::format("{}  {:>10}  {}  ({})", mode, "?", name, fi.Err.message()));
          continue;
        }
        nameLine(fmt::format("{}  {:>10}  {}", modeString(fi.Mode), humanSize(fi.Size), name));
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
      nameLine(r.Err ? r.Err.message() : std::string("(") + r.Meta.Label + ")");
      break;
    default:
      break;
  }
  if (colored && r.Lines.size() == r.Plain.size()) {
    for (const std::string& l : r.Lines) {
      if (!more) return;
      scratch.clear();
      appendPrintableKeepingSgr(scratch, l);
      more = emit(scratch);
    }
  } else {
    for (const std::string& l : r.Plain) {
      if (!more) return;
      line(l);
    }
  }
  if (r.Truncated) line(cutNote(r, limits));
}

// How the check below treats each byte value.
enum class ByteClass : uint8_t { Plain, Escape, High, Control };

constexpr std::array<ByteClass, 256> kByteClass = [] {
  std::array<ByteClass, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 0x20 && c < 0x7F) || c == '\t') {
      t[c] = ByteClass::Plain;
    } else if (c == 0x1B) {
      t[c] = ByteClass::Escape;
    } else if (c >= 0x80) {
      t[c] = ByteClass::High;
    } else {
      t[c] = ByteClass::Control;
    }
  }
  return t;
}();

// Whether appendPrintableKeepingSgr would copy `s` unchanged: one pass without copying, since
// coloured lines from the highlighter nearly always are, and most of their bytes belong to colour
// sequences.
bool alreadyPrintableWithSgr(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    switch (kByteClass[static_cast<unsigned char>(s[i])]) {
      case ByteClass::Plain:
        ++i;
        break;
      case ByteClass::Escape: {
        const size_t len = sgrLength(s.substr(i));
        if (len == 0) return false;
        i += len;
        break;
      }
      case ByteClass::High: {
        char32_t cp = 0;
        const size_t len = Utf8Sequence(s.substr(i), cp);
        if (len == 0 || cp <= 0x9F) return false;  // not UTF-8, or a C1 control character
        i += len;
        break;
      }
      case ByteClass::Control:
        return false;
    }
  }
  return true;
}

}  // namespace

// Sequences are short, so a table lookup per byte beats a wider scan.
size_t sgrLength(std::string_view s) {
  if (s.size() < 3 || s[0] != '\x1b' || s[1] != '[') return 0;
  size_t end = 2;
  while (end < s.size() && kSgrParameter[static_cast<unsigned char>(s[end])]) ++end;
  return end < s.size() && s[end] == 'm' ? end + 1 : 0;
}

std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendVisible(out, s, true);
  return out;
}

std::string printableName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t tab; (tab = s.find('\t')) != std::string_view::npos; s.remove_prefix(tab + 1)) {
    AppendVisible(out, s.substr(0, tab), true);
    out += "\u2409";  // the control picture of a tab, as AppendVisible draws the other controls
  }
  AppendVisible(out, s, true);
  return out;
}

bool recordRead(const preview::Result& r) { return !r.Meta.Label.empty(); }

std::string failureMessage(const preview::Result& r, std::string_view givenPath) {
  std::string message = r.Err.message();
  const auto holds = [&message](std::string_view p) {
    return !p.empty() && message.find(p) != std::string::npos;
  };
  if (givenPath.empty() || holds(givenPath) || holds(r.Meta.Path)) return message;
  return std::string(givenPath) + ": " + message;
}

void appendPrintableKeepingSgr(std::string& out, std::string_view s) {
  if (alreadyPrintableWithSgr(s)) {
    out.append(s);
    return;
  }
  // Everything up to each ESC is made visible; the ESC itself is kept only when a well-formed
  // SGR sequence starts there.
  size_t i = 0;
  while (i < s.size()) {
    const size_t esc = std::min(s.find('\x1b', i), s.size());
    AppendVisible(out, s.substr(i, esc - i), true);
    i = esc;
    if (i == s.size()) break;
    const size_t sgr = sgrLength(s.substr(i));
    const size_t len = sgr > 0 ? sgr : 1;
    if (sgr > 0) {
      out.append(s.substr(i, len));
    } else {
      AppendVisible(out, s.substr(i, len), true);
    }
    i += len;
  }
}

std::string printableKeepingSgr(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendPrintableKeepingSgr(out, s);
  return out;
}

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
  for (int i = 0; i < 9; ++i) s += (mode & (1u << (8 - i))) ? rwx[i] : '-';
  if (mode & vfs::FlagSetuid) s[3] = (mode & 0100) ? 's' : 'S';
  if (mode & vfs::FlagSetgid) s[6] = (mode & 0010) ? 's' : 'S';
  if (mode & vfs::FlagSticky) s[9] = (mode & 0001) ? 't' : 'T';
  return s;
}

void previewLines(const preview::Result& r, bool colored, const LineSink& emit, CutLimits limits) {
  if (!emit(header(r))) return;
  if (!r.Meta.PageCount.empty() && !emit(printable("Pages: " + r.Meta.PageCount))) return;
  bodyLines(r, colored, emit, limits);
}

std::string groupedNumber(int64_t n) {
  std::string digits = std::to_string(n);
  const bool negative = n < 0;
  if (negative) digits.erase(0, 1);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

void writeTerminalText(std::FILE* f, const preview::Result& r, const Options& o, TextPart part) {
  ChunkedOutput out(f);
  const auto put = [&](std::string_view l) {
    out.buffer().append(l);
    out.buffer() += '\n';
    out.FlushIfFull();
    return true;
  };
  if (part != TextPart::Body) {
    if (o.paths.size() > 1) out.buffer() += printableName(r.Meta.Path) + ":\n";
    put(header(r));
  }
  if (part != TextPart::Header) {
    if (!r.Meta.PageCount.empty()) put(printable("Pages: " + r.Meta.PageCount));
    bodyLines(r, o.colored, put, CutLimits{o.maxBytes, o.maxLines});
  }
}

}  // namespace orva::cli
