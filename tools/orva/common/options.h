// Command-line options of the orva command, of every mode of it. Each option is one row of a
// table (options.cpp) that says which modes take it, so adding an option is adding a field here
// and a row there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orva/base/expected.h"
#include "orva/base/time.h"
#include "orva/inlay/backend.h"

namespace orva::cli {

// When terminal text is coloured: as other terminal tools do, "auto" colours only a terminal and
// only when NO_COLOR is unset or empty.
enum class ColorMode { Auto, Always, Never };

// The modes of the command, as the option table's rows name them: the one-shot `orva PATH...`,
// `orva browse`, the previewer (`orva preview`, which orva-preview runs) and `orva serve`. A word
// a mode does not take is refused as an unknown option (by `orva serve`: as an unexpected
// argument, with its usage).
enum class Mode : unsigned { OneShot = 1, Browse = 2, Preview = 4, Serve = 8 };

struct Options {
  bool json = false;        // one JSON object per path instead of terminal text
  bool help = false;        // print the usage and stop
  bool version = false;     // print the version and stop
  bool listThemes = false;  // print the built-in theme names and stop
  ColorMode color = ColorMode::Auto;
  bool colored = false;  // the outcome of `color` for this run; set by the caller
  int64_t maxBytes = 0;  // zero: the library's defaults
  int maxLines = 0;
  int dirLimit = 0;
  bool hidden = false;
  std::string theme = "auto";  // "auto" until resolveTheme decides
  // Pictures: the backend setting (nothing: "auto", chosen from the environment), the cell
  // rectangle (placeSet false: the terminal's width and the rest of its height below the header),
  // the cell size in pixels (0: ask the terminal, else 8 x 16), and a directory for file transfer.
  inlay::BackendSetting backend;
  bool placeSet = false;
  int placeCols = 0, placeRows = 0, placeX = 0, placeY = 0;
  int cellW = 0, cellH = 0;
  std::string tmpDir;
  // The ueberzug helper's command line, program first, words separated by blanks (empty:
  // ueberzugpp layer --silent, else ueberzug layer --silent, whichever is on PATH).
  std::string ueberzugCmd;
  // Pictures of remote volumes: where their copies go (empty: the default below) and the largest
  // copied (zero: the library's default).
  std::string imageCache;
  int64_t maxRemoteImageBytes = 0;
  // The outside preview tools: program names (looked up along PATH) or paths; empty turns one
  // off. The time-out bounds each run.
  std::string pdftotext = "pdftotext";
  std::string pdfinfo = "pdfinfo";
  std::string ffprobe = "ffprobe";
  std::string ffmpeg = "ffmpeg";      // video frames and audio covers
  std::string pdftoppm = "pdftoppm";  // PDF pages as pictures
  // Video frames and covers made beside ffprobe (it seeks by itself); where it is missing or
  // fails, ffmpeg makes them after ffprobe.
  std::string ffmpegthumbnailer = "ffmpegthumbnailer";
  Duration toolTimeout = std::chrono::seconds(3);
  // The previewer's own: remove the drawn picture instead of previewing, do each preview alone
  // without the server, where pictures go (empty: /dev/tty), colours as entries of the
  // 256-colour palette, and character-cell pictures in few colour pairs (one cube colour a cell,
  // `--colors 216`).
  bool clear = false;
  bool noServer = false;
  std::string ttyPath;
  bool palette256 = false;
  bool fewColourPairs = false;
  // The server's: how long it waits for a request before it ends.
  Duration idle = std::chrono::minutes(10);
  // What follows the options: the paths (the previewer's positions, which it reads itself).
  std::vector<std::string> paths;
};

// A word of the call that its mode does not take: an unknown option, one without its value or
// with a value it takes none of, a position where the mode takes none. What a row refuses in its
// value is not of this kind. The message says which word it was.
extern const Error ErrNotTaken;

// Parses the arguments after the program name (and the subcommand) for `mode`, by the rows that
// mode takes. "--name value" and "--name=value" both work; "--" ends the options, so a path may
// begin with "-" (a mode that takes no positions has no "--"). An unknown option, a missing or
// bad value, or no path at all where the mode wants one (the one-shot command; the previewer
// unless --clear) unless --help, --version or --list-themes is an error whose message is shown
// with the usage.
Expected<Options> parseArgs(const std::vector<std::string>& args, Mode mode);

// parseArgs for the one-shot command (`pathRequired`) or the browser, which take the same rows.
Expected<Options> parseOptions(const std::vector<std::string>& args, bool pathRequired = true);

// `path` as seen from the directory `dir`: an empty or absolute path as it is, a relative one
// joined to `dir` (not cleaned, so ".." still climbs from what a link leads to).
std::string joinedTo(std::string_view dir, std::string path);

// Makes the directories the options name (--tmp-dir, --image-cache) absolute against `cwd`, the
// caller's working directory (joinedTo), so that they mean the same to every reader: the
// preview server works from "/", and a kitty terminal resolves a file path from its own
// directory. An empty `cwd` (unknown) leaves them as given.
void resolveDirs(Options& o, std::string_view cwd);
// resolveDirs against this process's working directory.
void resolveDirsFromHere(Options& o);

// Whether text is coloured: `mode`, and for Auto whether standard output is a terminal and the
// value of NO_COLOR (absent when unset).
bool useColor(ColorMode mode, bool stdoutIsTerminal, const char* noColor);

// Where copies of remote pictures go: --image-cache, else the user's cache directory (under
// sudo, the effective user's) with orva/images below it. Fails when no home is known.
Expected<std::string> imageCacheDir(const Options& o);
// A duration in the compact form messages print ("500ms", "3s", "1.5s", "1m30s"): one or more
// decimal numbers, each with a unit of h, m, s, ms, us (or µs) or ns. Negative values, a missing
// unit and anything that overflows are refused.
Expected<Duration> parseDuration(const std::string& text);

// The usage text: what the command does and one line per option with its default.
std::string usage();
// The synopsis lines alone, shown after a usage error.
std::string usageLine();
// The lines of the options that `mode` takes beyond the one-shot command's (the usage lists
// those), in the form of the usage.
std::string ownOptionsHelp(Mode mode);
// "orva X.Y.Z" and a line feed, the version of the CMake project.
std::string versionLine();

}  // namespace orva::cli
