#include "options.h"

#include <unistd.h>

#include <utility>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <limits>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "orva/base/slash_path.h"
#include "orva/base/text_case.h"
#include "orva/inlay/backend.h"
#include "orva/paths/paths.h"

namespace orva::cli {
namespace {

// A whole decimal number of at least 1: the limits count bytes, lines or entries, and the option
// left out (zero inside Options) is what asks for the library's default. Trailing text and
// overflow are refused as well.
template <typename T>
Error parseCount(std::string_view name, const std::string& text, T& out) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return Error::New(fmt::format("{}: not a valid number: \"{}\"", name, text));
  }
  if (v < 1) return Error::New(fmt::format("{}: must be at least 1, not \"{}\"", name, text));
  out = v;
  return {};
}

// "AxB" with two positive numbers; `sep` is the character between them.
Error parsePair(std::string_view name, std::string_view text, char sep, int& a, int& b, int lo) {
  const size_t at = text.find(sep);
  const auto bad = [&] {
    return Error::New(fmt::format("{}: expected N{}N, not \"{}\"", name, sep, text));
  };
  if (at == std::string_view::npos) return bad();
  int x = 0, y = 0;
  auto [e1, ec1] = std::from_chars(text.data(), text.data() + at, x);
  auto [e2, ec2] = std::from_chars(text.data() + at + 1, text.data() + text.size(), y);
  if (ec1 != std::errc() || e1 != text.data() + at || ec2 != std::errc() ||
      e2 != text.data() + text.size() || at == 0 || at + 1 == text.size() || x < lo || y < lo ||
      x > 65535 || y > 65535) {
    return bad();
  }
  a = x;
  b = y;
  return {};
}

// One term of a duration (a decimal number and its unit) taken from the front of `rest` and added
// to `total` in nanoseconds; false when the term is malformed or the sum overflows.
bool takeDurationTerm(std::string_view& rest, int64_t& total) {
  size_t len = 0;
  while (len < rest.size() && ((rest[len] >= '0' && rest[len] <= '9') || rest[len] == '.')) ++len;
  const std::string_view number = rest.substr(0, len);
  rest.remove_prefix(len);
  const size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? "" : number.substr(dot + 1);
  if (whole.empty() && frac.empty()) return false;
  if (frac.find('.') != std::string_view::npos) return false;

  // Tried in this order, so that "ms" is not read as "m".
  static constexpr std::pair<std::string_view, int64_t> units[] = {
      {"ns", 1},
      {"us", 1'000},
      {"\u00b5s", 1'000},
      {"ms", 1'000'000},
      {"s", 1'000'000'000},
      {"m", 60'000'000'000},
      {"h", 3'600'000'000'000},
  };
  int64_t scale = 0;
  for (const auto& [name, ns] : units) {
    if (rest.starts_with(name)) {
      scale = ns;
      rest.remove_prefix(name.size());
      break;
    }
  }
  if (scale == 0) return false;

  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  int64_t w = 0;
  if (!whole.empty()) {
    auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), w);
    if (ec != std::errc() || end != whole.data() + whole.size()) return false;
  }
  if (w > (most - total) / scale) return false;
  int64_t part = w * scale;
  // The fraction, digit by digit, down to whole nanoseconds; further digits are dropped.
  for (int64_t place = scale / 10; char c : frac) {
    part += (c - '0') * place;
    place /= 10;
  }
  if (part > most - total) return false;
  total += part;
  return true;
}

constexpr unsigned bit(Mode m) { return static_cast<unsigned>(m); }
// The command's modes that preview: they take the same options of what a preview is made of.
constexpr unsigned kPreviewing = bit(Mode::OneShot) | bit(Mode::Browse) | bit(Mode::Preview);

struct Spec {
  std::string_view name;  // with the leading dashes
  std::string_view arg;   // the value's name in the usage; empty for a flag
  // One line, or several separated by line feeds, each shown below the one before.
  std::string_view help;
  // What the option is when not given, shown in the usage as "(default ...)"; every option
  // with a value has one, in here or in its help. Flags are off unless given.
  std::string_view byDefault;
  std::function<Error(Options&, const std::string&)> apply;
  unsigned modes = kPreviewing;  // bits of Mode: the modes that take it
};

// The ueberzug helper's option, a row for the previewing modes and one for the server.
constexpr std::string_view kHelperArg = "\"PROG ARGS...\"";
constexpr std::string_view kHelperHelp = "the ueberzug helper's command line";
constexpr std::string_view kHelperDefault =
    "ueberzugpp, else ueberzug, on PATH, with \"layer --silent\"";

const std::vector<Spec>& specs() {
  static const std::vector<Spec> table = {
      {"--json", "", "print one JSON object per path, one per line", "",
       [](Options& o, const std::string&) {
         o.json = true;
         return Error{};
       }},
      {"--max-bytes", "N", "read at most N bytes of each file", "65536",
       [](Options& o, const std::string& v) { return parseCount("--max-bytes", v, o.maxBytes); }},
      {"--max-lines", "N", "keep at most N text lines", "3000",
       [](Options& o, const std::string& v) { return parseCount("--max-lines", v, o.maxLines); }},
      {"--dir-limit", "N", "list at most N directory entries", "80",
       [](Options& o, const std::string& v) { return parseCount("--dir-limit", v, o.dirLimit); }},
      {"--hidden", "", "list entries whose names begin with a dot", "",
       [](Options& o, const std::string&) {
         o.hidden = true;
         return Error{};
       }},
      {"--color", "WHEN", "colour text: auto (a terminal and NO_COLOR unset), always, never",
       "auto",
       [](Options& o, const std::string& v) {
         if (v == "auto") {
           o.color = ColorMode::Auto;
         } else if (v == "always") {
           o.color = ColorMode::Always;
         } else if (v == "never") {
           o.color = ColorMode::Never;
         } else {
           return Error::New(fmt::format("--color: expected auto, always or never, not \"{}\"", v));
         }
         return Error{};
       }},
      {"--list-themes", "", "print the theme names (dark ones, then light ones) and stop", "",
       [](Options& o, const std::string&) {
         o.listThemes = true;
         return Error{};
       }},
      {"--theme", "NAME",
       "the theme that picks the highlight style (see --list-themes); auto: a light one on a "
       "light background, as the terminal answers",
       "auto",
       [](Options& o, const std::string& v) {
         // Any name: an unknown one gets the default theme's style, as in the library, so that a
         // theme name shared with a host's settings never stops the command.
         o.theme = v;
         return Error{};
       }},
      {"--backend", "NAME", "draw pictures: auto, kitty, sixel, iterm2, symbols, ueberzug, none",
       "auto",
       [](Options& o, const std::string& v) {
         if (Lower(v) == "auto") {
           o.backend = std::nullopt;
           return Error{};
         }
         const inlay::BackendSetting named = inlay::Named(v);
         if (!named) {
           return Error::New(fmt::format(
               "--backend: expected auto, kitty, sixel, iterm2, symbols, ueberzug or none, not "
               "\"{}\"",
               v));
         }
         o.backend = named;
         return Error{};
       }},
      {"--place", "CxR@X,Y", "draw pictures in C columns x R rows at column X, row Y (0-based)",
       "the rows below the header, the terminal's width",
       [](Options& o, const std::string& v) {
         const size_t at = v.find('@');
         if (at == std::string::npos) {
           return Error::New(fmt::format("--place: expected COLSxROWS@X,Y, not \"{}\"", v));
         }
         std::string_view sv(v);
         if (Error e = parsePair("--place", sv.substr(0, at), 'x', o.placeCols, o.placeRows, 1)) {
           return e;
         }
         if (Error e = parsePair("--place", sv.substr(at + 1), ',', o.placeX, o.placeY, 0)) {
           return e;
         }
         o.placeSet = true;
         return Error{};
       }},
      {"--cell", "WxH", "cell size in pixels", "asked from the terminal, else 8x16",
       [](Options& o, const std::string& v) {
         return parsePair("--cell", v, 'x', o.cellW, o.cellH, 1);
       }},
      {"--tmp-dir", "DIR", "send picture pixels through temporary files in DIR",
       "none, pixels go inside the escape sequences",
       [](Options& o, const std::string& v) {
         o.tmpDir = v;
         return Error{};
       }},
      {"--ueberzug-cmd", kHelperArg, kHelperHelp, kHelperDefault,
       [](Options& o, const std::string& v) {
         o.ueberzugCmd = v;
         return Error{};
       }},
      // The server's helper serves every caller's pictures, so it is named with a word at
      // least when given; elsewhere an empty line stands for the default.
      {"--ueberzug-cmd", kHelperArg, kHelperHelp, kHelperDefault,
       [](Options& o, const std::string& v) {
         if (v.find_first_not_of(" \t") == std::string::npos) {
           return Error::New("--ueberzug-cmd: empty command line");
         }
         o.ueberzugCmd = v;
         return Error{};
       },
       bit(Mode::Serve)},
      {"--image-cache", "DIR", "keep copies of remote pictures in DIR",
       "$XDG_CACHE_HOME/orva/images, else ~/.cache/orva/images",
       [](Options& o, const std::string& v) {
         o.imageCache = v;
         return Error{};
       }},
      {"--max-remote-image-bytes", "N", "copy remote pictures of at most N bytes",
       "20971520, 20 MiB",
       [](Options& o, const std::string& v) {
         return parseCount("--max-remote-image-bytes", v, o.maxRemoteImageBytes);
       }},
      {"--pdftotext", "PROG", "PDF text tool; an empty name turns it off", "pdftotext",
       [](Options& o, const std::string& v) {
         o.pdftotext = v;
         return Error{};
       }},
      {"--pdfinfo", "PROG", "PDF page count tool; empty: none", "pdfinfo",
       [](Options& o, const std::string& v) {
         o.pdfinfo = v;
         return Error{};
       }},
      {"--ffprobe", "PROG", "media metadata tool; empty: none", "ffprobe",
       [](Options& o, const std::string& v) {
         o.ffprobe = v;
         return Error{};
       }},
      {"--ffmpeg", "PROG", "video frame and cover tool; empty: none", "ffmpeg",
       [](Options& o, const std::string& v) {
         o.ffmpeg = v;
         return Error{};
       }},
      {"--ffmpegthumbnailer", "PROG",
       "faster video frame tool, run beside the metadata tool; empty: ffmpeg alone",
       "ffmpegthumbnailer",
       [](Options& o, const std::string& v) {
         o.ffmpegthumbnailer = v;
         return Error{};
       }},
      {"--pdftoppm", "PROG", "PDF page picture tool; empty: none", "pdftoppm",
       [](Options& o, const std::string& v) {
         o.pdftoppm = v;
         return Error{};
       }},
      {"--tool-timeout", "TIME", "longest run of one tool, as 500ms, 3s, 1m30s", "3s",
       [](Options& o, const std::string& v) {
         auto d = parseDuration(v);
         if (!d.ok()) return Wrap("--tool-timeout", d.error());
         o.toolTimeout = *d;
         return Error{};
       }},
      {"--help", "", "show this help and stop", "",
       [](Options& o, const std::string&) {
         o.help = true;
         return Error{};
       },
       kPreviewing | bit(Mode::Serve)},
      {"--version", "", "print the version and stop", "",
       [](Options& o, const std::string&) {
         o.version = true;
         return Error{};
       }},
      {"--clear", "", "remove the picture the previewer drew", "",
       [](Options& o, const std::string&) {
         o.clear = true;
         return Error{};
       },
       bit(Mode::Preview)},
      {"--tty", "PATH", "draw pictures on PATH", "/dev/tty",
       [](Options& o, const std::string& v) {
         o.ttyPath = v;
         return Error{};
       },
       bit(Mode::Preview)},
      {"--colors", "N",
       "24bit (default), 256 for panes that know only the 256-colour\n"
       "palette, or 216: that palette, and pictures in character cells\n"
       "as one colour of its 6x6x6 cube a cell, in at most 216 colour\n"
       "pairs (ranger's curses mixes up pairs past its 256th)",
       "",
       [](Options& o, const std::string& v) {
         if (v != "256" && v != "216" && v != "24bit") {
           return Error::New(fmt::format("--colors: expected 24bit, 256 or 216, not \"{}\"", v));
         }
         o.palette256 = v != "24bit";
         o.fewColourPairs = v == "216";
         return Error{};
       },
       bit(Mode::Preview)},
      {"--no-server", "", "do not use or start the preview server", "",
       [](Options& o, const std::string&) {
         o.noServer = true;
         return Error{};
       },
       bit(Mode::Preview)},
      {"--idle", "TIME", "end when no request came for TIME, as 30s, 10m", "10m",
       [](Options& o, const std::string& v) {
         auto d = parseDuration(v);
         if (!d.ok()) return Wrap("--idle", d.error());
         o.idle = *d;
         return Error{};
       },
       bit(Mode::Serve)},
  };
  return table;
}

const Spec* findSpec(std::string_view name, Mode mode) {
  if (name == "-h") name = "--help";
  if (name == "-V") name = "--version";
  for (const Spec& s : specs()) {
    if (s.name == name && (s.modes & bit(mode)) != 0) return &s;
  }
  return nullptr;
}

// The rows `pick` keeps, one line each (and one more for each line feed of a help), with the
// descriptions at column `width` + 3 at least.
std::string helpRows(const std::function<bool(const Spec&)>& pick, size_t width) {
  const auto left = [](const Spec& s) {
    return s.arg.empty() ? std::string(s.name) : fmt::format("{} {}", s.name, s.arg);
  };
  for (const Spec& s : specs()) {
    if (pick(s)) width = std::max(width, left(s).size());
  }
  // A line feed and the indent of the descriptions.
  std::string below(width + 4, ' ');
  below[0] = '\n';
  // A default that would make the line too long for a terminal goes below its description.
  constexpr size_t kLineWidth = 100;
  std::string out;
  for (const Spec& s : specs()) {
    if (!pick(s)) continue;
    std::string help;
    for (const char c : s.help) c == '\n' ? help += below : help += c;
    std::string line = fmt::format("  {:<{}} {}", left(s), width, help);
    if (!s.byDefault.empty()) {
      const std::string dflt = fmt::format("(default {})", s.byDefault);
      // The last line's length and a blank (npos + 1 is 0 where there is one line).
      const size_t last = line.size() - (line.rfind('\n') + 1);
      if (last + 1 + dflt.size() > kLineWidth) {
        line += below + dflt;
      } else {
        line += " " + dflt;
      }
    }
    out += line + '\n';
  }
  return out;
}

// The words a mode takes besides its options, and what a word it does not take is called.
bool takesPositions(Mode mode) { return mode != Mode::Serve; }

Error notTaken(Mode mode, std::string_view word, std::string message) {
  // The server has a usage of a few words and names the word as it was given.
  if (mode == Mode::Serve) message = fmt::format("unexpected argument \"{}\"", word);
  return Error::Wrap(std::move(message), {ErrNotTaken});
}

}  // namespace

std::string usageLine() {
  return "usage: orva [options] [--] PATH...\n"
         "       orva browse [options] [--] [DIR]\n"
         "       orva preview [options] [--] PATH [WIDTH HEIGHT [X Y]]\n"
         "       orva serve [--idle TIME] [--ueberzug-cmd \"PROG ARGS...\"]\n";
}

std::string usage() {
  std::string out =
      usageLine() +
      "\nPrints a preview of each PATH: coloured text, directory listings, PDF text,\n"
      "media tables, pictures drawn in the terminal. `orva browse` is a two-pane\n"
      "browser over DIR (default: the current directory). A PATH of the form\n"
      "ARCHIVE::INNER/PATH names an entry inside an archive.\n\noptions:\n";
  return out + helpRows([](const Spec& s) { return (s.modes & bit(Mode::OneShot)) != 0; }, 0);
}

std::string ownOptionsHelp(Mode mode) {
  // Room for an option with a short value's name ("--tty PATH") and a few letters more.
  constexpr size_t kOwnWidth = 14;
  return helpRows(
      [mode](const Spec& s) {
        return (s.modes & bit(mode)) != 0 && (s.modes & bit(Mode::OneShot)) == 0;
      },
      kOwnWidth);
}

std::string versionLine() { return fmt::format("orva {}\n", ORVA_VERSION); }

Expected<std::string> imageCacheDir(const Options& o) {
  if (!o.imageCache.empty()) return o.imageCache;
  auto home = paths::CacheHome();
  if (!home.ok()) return home.error();
  const std::string_view parts[] = {*home, "orva", "images"};
  return JoinSlashPath(parts);
}

Expected<Duration> parseDuration(const std::string& text) {
  std::string_view rest(text);
  int64_t total = 0;
  if (text == "0") return Duration::zero();
  if (rest.empty()) return Error::New("empty duration");
  while (!rest.empty()) {
    if (!takeDurationTerm(rest, total)) {
      return Error::New(fmt::format("not a duration such as 500ms, 3s or 1m30s: \"{}\"", text));
    }
  }
  return Duration(total);
}

std::string joinedTo(std::string_view dir, std::string path) {
  if (path.empty() || path.starts_with('/')) return path;
  std::string joined(dir);
  if (!joined.ends_with('/')) joined += '/';
  return joined + path;
}

void resolveDirs(Options& o, std::string_view cwd) {
  if (cwd.empty()) return;
  for (std::string* dir : {&o.tmpDir, &o.imageCache}) *dir = joinedTo(cwd, std::move(*dir));
}

void resolveDirsFromHere(Options& o) {
  if (o.tmpDir.empty() && o.imageCache.empty()) return;
  char* cwd = ::getcwd(nullptr, 0);
  resolveDirs(o, cwd != nullptr ? std::string_view(cwd) : std::string_view());
  std::free(cwd);
}

bool useColor(ColorMode mode, bool stdoutIsTerminal, const char* noColor) {
  switch (mode) {
    case ColorMode::Always:
      return true;
    case ColorMode::Never:
      return false;
    case ColorMode::Auto:
      break;
  }
  return stdoutIsTerminal && (noColor == nullptr || noColor[0] == '\0');
}

constexpr char kNotTakenText[] = "argument not taken";
constinit const Error ErrNotTaken{Error::SentinelOf<kNotTakenText>()};

Expected<Options> parseArgs(const std::vector<std::string>& args, Mode mode) {
  Options o;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      if (!takesPositions(mode)) return notTaken(mode, a, "unexpected argument");
      o.paths.push_back(a);
      continue;
    }
    if (a == "--" && takesPositions(mode)) {
      optionsEnded = true;
      continue;
    }
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const Spec* s = findSpec(name, mode);
    if (s == nullptr) return notTaken(mode, a, fmt::format("unknown option \"{}\"", name));
    std::string value;
    if (s->arg.empty()) {
      if (eq != std::string::npos) return notTaken(mode, a, fmt::format("{} takes no value", name));
    } else if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return notTaken(mode, a, fmt::format("{} needs a value", name));
    }
    if (Error e = s->apply(o, value)) return e;
  }
  const bool pathRequired = mode == Mode::OneShot || (mode == Mode::Preview && !o.clear);
  if (pathRequired && o.paths.empty() && !o.help && !o.version && !o.listThemes) {
    return Error::New("no path given");
  }
  return o;
}

Expected<Options> parseOptions(const std::vector<std::string>& args, bool pathRequired) {
  return parseArgs(args, pathRequired ? Mode::OneShot : Mode::Browse);
}

}  // namespace orva::cli
