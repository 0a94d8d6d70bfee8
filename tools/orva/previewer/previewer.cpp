#include "previewer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/archive_locations.h"
#include "common/request_options.h"
#include "file_manager_process.h"
#include "orva/base/context.h"
#include "orva/base/text_case.h"
#include "orva/base/unique_fd.h"
#include "orva/inlay/backend.h"
#include "orva/inlay/synctty.h"
#include "orva/preview/cache.h"
#include "orva/preview/image_cache.h"
#include "orva/vfs/localfs/localfs.h"
#include "pictures/picture_backend.h"
#include "previewer_picture.h"
#include "previewer_ueberzug.h"
#include "text/cell_width.h"
#include "text/output.h"
#include "text/sgr_palette.h"

namespace orva::cli {
namespace {

constexpr int kCacheSize = 64;

// Text written by stdio into memory, for cutting to the pane before it goes out.
class MemoryStream {
 public:
  MemoryStream() : f_(::open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    if (f_) std::fclose(f_);
    std::free(data_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* file() const { return f_; }
  std::string_view text() {
    if (f_) std::fflush(f_);
    return data_ ? std::string_view(data_, size_) : std::string_view();
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* f_;
};

// `text` cut to the pane: at most `height` lines of at most `width` cells (no limit where the
// pane's size was not given).
// The colours character-cell pictures are drawn in, as `--colors` asked.
inlay::Colors cellColours(const PreviewerArgs& a) {
  if (a.Opts.fewColourPairs) return inlay::Colors::Cube216;
  return a.Opts.palette256 ? inlay::Colors::Indexed256 : inlay::Colors::TrueColor;
}

std::string fitToPane(std::string_view text, const PreviewerArgs& a) {
  std::string out;
  int lines = 0;
  while (!text.empty() && (!a.Area || lines < a.Height)) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    const std::string cut = a.Area ? clipToCells(line, a.Width) : std::string(line);
    out += a.Opts.palette256 ? toPalette256(cut) : cut;
    out += '\n';
    ++lines;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Writes `text` to one of the caller's descriptors, the way the call asks.
IOResult put(const PreviewerCall& call, int fd, std::string_view text) {
  return call.Write ? call.Write(fd, text) : WriteAll(fd, text);
}

void say(const PreviewerCall& call, int fd, std::string_view text) {
  if (fd >= 0) (void)put(call, fd, text);
}

// The preview's text to the caller's output; a failed write is said on `err` (the pane shows
// nothing, so the file manager's log is the only place left) and answers the failure status.
int writePreview(const PreviewerCall& call, std::string_view text, int status) {
  if (const int errnum = ErrnoOf(put(call, call.Out, text).Err); errnum != 0) {
    say(call, call.Err,
        fmt::format("orva-preview: {}\n",
                    Error::FromErrno(errnum, "write standard output").message()));
    return kPreviewFailed;
  }
  return status;
}

// A failed preview's message for the pane: the header when the entry's record was read, then the
// message wrapped over the rows that are left (by cells), so that the cause is not cut off at
// the pane's edge. lf shows only standard output, so the message goes there.
std::string failureForPane(const preview::Result& r, const PreviewerArgs& a,
                           std::string_view shownHeader) {
  const std::string message = "orva-preview: " + printableName(failureMessage(r, a.Path));
  if (!a.Area) return std::string(shownHeader) + message + '\n';
  // The cause matters more than the header: a one-row pane shows the message alone.
  const int headerRows = a.Height >= 2 && !shownHeader.empty() ? 1 : 0;
  std::string out(headerRows > 0 ? shownHeader : std::string_view());
  for (const std::string& row : wrapToCells(message, a.Width, a.Height - headerRows)) {
    out += row;
    out += '\n';
  }
  return out;
}

// Whether the caller's picture goes to a ueberzug helper: one asked for or chosen automatically
// (a kitty terminal is served before), on an X window the caller names. Not inside tmux, whose
// panes the window's helper cannot place.
std::optional<UeberzugTarget> ueberzugTarget(const Options& o, const EnvLookup& getenv) {
  if (o.backend == inlay::Backend::None || o.backend == inlay::Backend::Kitty ||
      !getenv("TMUX").empty()) {
    return std::nullopt;
  }
  return UeberzugTarget::From(getenv);
}

// lf clears the whole screen once more as it takes its first events, a moment after it started
// and possibly after its first preview came back (a served one comes back in milliseconds); a
// kitty picture goes with that clear, leaving the text without its picture. So a picture for an lf
// younger than this waits until lf is this old. Answers false when the call ended meanwhile.
constexpr auto kLfStartUp = std::chrono::milliseconds(500);

bool waitOutLfStartUp(pid_t lf, const Context& ctx) {
  const auto age = processAge(lf);
  if (!age || *age >= kLfStartUp) return true;
  return !ctx.WaitFor(kLfStartUp - *age);
}

// The size of a cell in pixels: as given, else as the caller's terminal says, else the default.
inlay::SyncTTY::Cell cellOf(const PreviewerArgs& a, const PreviewerCall& call) {
  if (a.Opts.cellW > 0 && a.Opts.cellH > 0)
    return {.W = a.Opts.cellW, .H = a.Opts.cellH, .ok = true};
  if (call.Tty >= 0) return inlay::NewSyncTerminal(call.Tty)->CellSizeOrDefault();
  return {.W = inlay::defaultCellW, .H = inlay::defaultCellH, .ok = false};
}

}  // namespace

Previewer::Previewer(PreviewerSetup setup)
    : fs_(localfs::New()),
      cache_(preview::NewCache(kCacheSize)),
      archives_(std::make_unique<ArchiveLocations>(
          fs_, setup.KeepRemoteWarm ? WarmRemoteOptions() : RemoteOptions())) {
  if (!setup.UeberzugHelper.empty()) {
    ueberzug_ = std::make_unique<UeberzugWindows>(std::move(setup.UeberzugHelper));
  }
}

Previewer::~Previewer() = default;

void Previewer::EndClosedWindows() {
  if (!ueberzug_) return;
  ueberzug_->EndHungUp();
  ueberzug_->ClearForEndedOwners();
}

int Previewer::WindowEventsFd() const { return ueberzug_ ? ueberzug_->OwnerEventsFd() : -1; }

bool Previewer::ShowsPictures() const { return ueberzug_ && ueberzug_->AnyShown(); }

std::shared_ptr<preview::ImageCache> Previewer::imagesFor(const vfs::FS& fs, const Options& o,
                                                          const PreviewerCall& call) {
  if (fs.Kind() == vfs::KindLocal) return nullptr;
  return imageCache(o, call);
}

std::shared_ptr<preview::ImageCache> Previewer::imageCache(const Options& o,
                                                           const PreviewerCall& call) {
  std::lock_guard lock(imagesMu_);
  if (imagesTried_) return images_;
  imagesTried_ = true;
  auto dir = imageCacheDir(o);
  auto made = dir.ok() ? preview::NewImageCache(*dir, 0)
                       : Expected<std::shared_ptr<preview::ImageCache>>(dir.error());
  if (!made.ok()) {
    say(call, call.Err,
        fmt::format("orva-preview: image cache: {}\n", printableName(made.error().message())));
    return nullptr;
  }
  images_ = std::move(*made);
  return images_;
}

int Previewer::drawStaying(const preview::Result& r, const PreviewerArgs& a,
                           const PreviewerCall& call, const EnvLookup& getenv, int textRows,
                           const TerminalTurns::Ticket& ticket, std::optional<pid_t> lf) {
  const auto target = ueberzugTarget(a.Opts, getenv);
  if (!target || !r.Image || r.Image->Local.empty()) return kPreviewShown;
  if (a.Width < 1 || a.Height <= textRows) return kPreviewShown;
  // Below the text, as the kitty picture.
  const inlay::Rect box{a.X, a.Y + textRows, a.Width, a.Height - textRows};
  // The helper draws the pixels as stored; a photo taken with the camera turned goes to it
  // upright, from the image cache (without one, as it is).
  preview::ImageRef image = *r.Image;
  if (const auto images = imageCache(a.Opts, call)) {
    auto upright = images->HelperPath(call.Ctx, image.Local);
    if (!upright.ok()) {
      say(call, call.Err,
          fmt::format("orva-preview: {}: {}\n", printableName(a.Path),
                      printableName(upright.error().message())));
      return kPreviewFailed;
    }
    image.Local = std::move(*upright);
  }
  // lf starts its cleaner as it quits but does not wait for it, and may be gone before the cleaner
  // ever runs: the picture goes when lf does, whether its cleaner ran or not.
  UniqueFd owner = lf ? watchAncestor(*lf, call.Caller) : UniqueFd();
  if (Error err = turns_.IfLatest(ticket, [&] {
        return ueberzug_->Show(*target, call.Tty, image, box, std::move(owner));
      })) {
    say(call, call.Err,
        fmt::format("orva-preview: {}: {}\n", printableName(a.Path), printableName(err.message())));
    return kPreviewFailed;
  }
  return kPreviewPictureDrawn;
}

int Previewer::Run(const PreviewerCall& call) {
  auto parsed = parsePreviewerArgs(call.Args);
  if (!parsed.ok()) {
    say(call, call.Err,
        fmt::format("orva-preview: {}\n{}", printableName(parsed.error().message()),
                    previewerUsage()));
    return kPreviewUsage;
  }
  PreviewerArgs& a = *parsed;
  if (a.Opts.help) return writePreview(call, previewerUsage(), kPreviewShown);
  // Before any picture file is written: the server works from "/", and the terminal that reads
  // a kitty file path resolves it from its own directory.
  resolveDirs(a.Opts, call.Cwd);
  const EnvLookup getenv = [&call](std::string_view name) {
    const auto it = call.Env.find(std::string(name));
    return it == call.Env.end() ? std::string() : it->second;
  };
  const TerminalTurns::Ticket ticket = turns_.Take(call.Tty);
  // lf tells its previewer neither where in the pane it prints, nor that it quits, nor when its
  // start-up is over; knowing that lf asks is what is left.
  const std::optional<pid_t> lf = callingLf(call.Caller, getenv);
  if (a.Opts.clear) {
    std::optional<inlay::Rect> pane;
    if (a.Area) {
      pane = inlay::Rect{a.X, a.Y, a.Width, a.Height};
      // Where the picture was drawn: lf's pane starts a little left of its text.
      if (lf && a.Placed) {
        const int boxEdge = getenv("lf_drawbox") == "true" ? kLfBoxEdge : 0;
        pane->X += kLfTextIndent;
        pane->W = std::max(0, pane->W - kLfTextIndent - boxEdge);
      }
    }
    const PictureRoute route = routePictures(a.Opts, getenv);
    if (Error err = clearPreviewPicture(route, call.Tty, pane, turns_, ticket)) {
      say(call, call.Err, fmt::format("orva-preview: {}\n", printableName(err.message())));
      return kPreviewFailed;
    }
    // The blanks went over the pane, where lf may have drawn the text of the entry the cursor
    // went to already (lf shows a text it keeps at once, while its cleaner runs): lf draws its
    // screen again. A kitty picture is deleted by its id, which leaves the text alone.
    const bool blanked =
        pane && call.Tty >= 0 &&
        (route.Cells == inlay::Backend::Sixel || route.Cells == inlay::Backend::ITerm2);
    if (lf && blanked) (void)askLfToRedraw(*lf);
    if (const auto target = UeberzugTarget::From(getenv); target && ueberzug_) {
      (void)turns_.IfLatest(ticket, [&] {
        ueberzug_->Clear(*target);
        return Error();
      });
    }
    return kPreviewShown;
  }
  // A file manager always captures the output and shows its colours, so "auto" colours unless
  // NO_COLOR says otherwise.
  a.Opts.colored = useColor(a.Opts.color, true, getenv("NO_COLOR").c_str());

  // An empty path names nothing (as for the orva command), not the caller's directory.
  // A location on another machine is not taken from the caller's directory, unless a local
  // path of that name exists, which always wins.
  std::string path = joinedTo(call.Cwd, a.Path);
  if (sftpfs::IsURL(a.Path) && !fs_->Lstat(call.Ctx, path).ok()) path = a.Path;
  const Context& ctx = call.Ctx;
  const Located at = archives_->Locate(ctx, path);
  // The request the command and the browser make from the same options.
  preview::Request req = requestFor(a.Opts, at.Loc, toolsFor(a.Opts));
  req.Images = imagesFor(*at.Loc.FS, a.Opts, call);
  // What the pane cannot show is not worth building: the header takes one row.
  if (a.Area && req.MaxLines <= 0) req.MaxLines = std::max(a.Height, 1);
  if (a.Area && req.DirLimit <= 0) req.DirLimit = std::max(a.Height, 1);
  req.Uncoloured = !a.Opts.colored;
  // Character cells asked for by name; the route may choose them too (under tmux that passes no
  // pictures).
  const bool symbols = effectiveSetting(a.Opts, getenv) == inlay::Backend::Symbols;
  // Under tmux the route is tmux's to tell (a question to its server, which a text need not
  // wait for): asked only once there is a picture to draw.
  const bool underTmux = !getenv("TMUX").empty();
  std::optional<PictureRoute> known;
  if (!underTmux) known = routePictures(a.Opts, getenv);
  const auto route = [&]() -> const PictureRoute& {
    if (!known) known = routePictures(a.Opts, getenv);
    return *known;
  };
  const auto draws = [&](const PictureRoute& to) {
    return to.Kitty || to.Cells != inlay::Backend::None ||
           (ueberzug_ && ueberzugTarget(a.Opts, getenv));
  };
  // A video's frame, a cover or a PDF's page costs a tool run: made only where it is drawn.
  const bool drawsHere =
      a.Area && (symbols || (call.Tty >= 0 && a.Opts.backend != inlay::Backend::None &&
                             (underTmux || draws(*known))));
  if (drawsHere) {
    req.Pictures = picturesFor(a.Opts);
    // Made at the size it is drawn: at most half the pane, below the header.
    const inlay::SyncTTY::Cell cell = cellOf(a, call);
    req.PictureWidth = a.Width * cell.W;
    req.PictureHeight = std::min(a.Height / 2, a.Height - 1) * cell.H;
  }
  const preview::Result r = archives_->Build(ctx, *cache_, req, at, a.Path);
  // A caller that has gone is told nothing: what it would be told goes nowhere.
  if (ctx.Done()) return kPreviewFailed;
  if (r.Kind == preview::Kind::Error) {
    std::string header;
    if (recordRead(r)) {
      previewLines(r, false, [&header](std::string_view first) {
        header.assign(first);
        return false;  // the header alone: the rest of the pane is for the cause
      });
    }
    const std::string shownHeader = header.empty() ? std::string() : fitToPane(header, a);
    return writePreview(call, failureForPane(r, a, shownHeader), kPreviewFailed);
  }
  a.Opts.paths = {a.Path};  // one path: no name line above the header
  if (r.Kind != preview::Kind::Image && r.Image && !r.Image->Local.empty() && drawsHere &&
      (symbols || draws(route()))) {
    return showWithPicture(r, a, call, getenv, route(),
                           symbols || route().Cells == inlay::Backend::Symbols, ticket, lf);
  }
  MemoryStream text;
  if (!text.file()) {
    say(call, call.Err, "orva-preview: out of memory\n");
    return kPreviewFailed;
  }
  writeTerminalText(text.file(), r, a.Opts);
  std::string shown = fitToPane(text.text(), a);
  // Character cells are text: the picture goes into the pane's own output, where the file
  // manager shows it (ranger's pane shows nothing else; tmux passes text where it passes no
  // pictures).
  if (r.Kind == preview::Kind::Image && a.Area &&
      (symbols || route().Cells == inlay::Backend::Symbols)) {
    const int rows = static_cast<int>(std::count(shown.begin(), shown.end(), '\n'));
    const inlay::SyncTTY::Cell cell = cellOf(a, call);
    auto cells = symbolsForPane(ctx, r, a.Width, a.Height - rows, cell.W, cell.H, cellColours(a));
    if (!cells) {
      say(call, call.Err,
          fmt::format("orva-preview: {}: {}\n", printableName(a.Path),
                      printableName(cells.error().message())));
      return kPreviewFailed;
    }
    shown += *cells;
    return writePreview(call, shown, kPreviewShown);
  }
  if (writePreview(call, shown, kPreviewShown) != kPreviewShown || ctx.Done()) {
    return kPreviewFailed;
  }
  // Alone, on an X window that only a helper draws on, a video, a song or a PDF is shown
  // without its picture, which the server, started by now, can draw: as for a picture, lf is
  // told to keep no text for it, so the next visit has it.
  const bool mayHavePicture = r.Kind == preview::Kind::Video || r.Kind == preview::Kind::Audio ||
                              r.Kind == preview::Kind::PDF;
  if (mayHavePicture && !ueberzug_ && !underTmux && a.Area && call.Tty >= 0 &&
      a.Opts.backend != inlay::Backend::None && !draws(route()) && ueberzugTarget(a.Opts, getenv)) {
    return kPreviewPictureDrawn;
  }
  if (r.Kind != preview::Kind::Image || call.Tty < 0 || !a.Area) return kPreviewShown;
  const int rows = static_cast<int>(std::count(shown.begin(), shown.end(), '\n'));
  return drawPicture(r, a, call, getenv, route(), rows, ticket, lf);
}

int Previewer::drawPicture(const preview::Result& r, PreviewerArgs a, const PreviewerCall& call,
                           const EnvLookup& getenv, const PictureRoute& route, int textRows,
                           const TerminalTurns::Ticket& ticket, std::optional<pid_t> lf) {
  if (lf && a.Placed) {
    // lf prints the text a little into the pane it names (past the gap between its panes): the
    // picture starts where the text does and keeps to the pane on the right.
    const int boxEdge = getenv("lf_drawbox") == "true" ? kLfBoxEdge : 0;
    a.X += kLfTextIndent;
    a.Width = std::max(0, a.Width - kLfTextIndent - boxEdge);
  }
  if (!route.Kitty && route.Cells == inlay::Backend::None) {
    if (ueberzug_) return drawStaying(r, a, call, getenv, textRows, ticket, lf);
    // Alone, nothing draws on an X window: a helper would die with this call. The picture's
    // status is answered all the same, so that lf keeps no text for it and asks again on the
    // next visit, which a server then serves with the picture.
    return ueberzugTarget(a.Opts, getenv) ? kPreviewPictureDrawn : kPreviewShown;
  }
  if (lf && !waitOutLfStartUp(*lf, call.Ctx)) return kPreviewFailed;
  if (Error err = drawPreviewPicture(call.Ctx, r, a, route, call.Tty, textRows, turns_, ticket)) {
    say(call, call.Err,
        fmt::format("orva-preview: {}: {}\n", printableName(a.Path), printableName(err.message())));
    return kPreviewFailed;
  }
  return kPreviewPictureDrawn;
}

int Previewer::showWithPicture(const preview::Result& r, const PreviewerArgs& a,
                               const PreviewerCall& call, const EnvLookup& getenv,
                               const PictureRoute& route, bool symbols,
                               const TerminalTurns::Ticket& ticket, std::optional<pid_t> lf) {
  MemoryStream header, body;
  if (!header.file() || !body.file()) {
    say(call, call.Err, "orva-preview: out of memory\n");
    return kPreviewFailed;
  }
  writeTerminalText(header.file(), r, a.Opts, TextPart::Header);
  writeTerminalText(body.file(), r, a.Opts, TextPart::Body);
  std::string shown = fitToPane(header.text(), a);
  const int headerRows = static_cast<int>(std::count(shown.begin(), shown.end(), '\n'));
  // The width the picture gets: lf's text, and so its picture, starts a little into the pane.
  int width = a.Width;
  if (lf && a.Placed) {
    width -= kLfTextIndent + (getenv("lf_drawbox") == "true" ? kLfBoxEdge : 0);
  }
  const inlay::SyncTTY::Cell cell = cellOf(a, call);
  // Half the pane at most, so that the table or the text below still shows.
  const int rows =
      pictureRows(*r.Image, width, std::min(a.Height / 2, a.Height - headerRows), cell.W, cell.H);
  PreviewerArgs rest = a;
  if (symbols) {
    auto cells = symbolsForPane(call.Ctx, r, width, rows, cell.W, cell.H, cellColours(a));
    if (!cells) {
      say(call, call.Err,
          fmt::format("orva-preview: {}: {}\n", printableName(a.Path),
                      printableName(cells.error().message())));
    } else {
      shown += *cells;
    }
    rest.Height =
        std::max(0, a.Height - static_cast<int>(std::count(shown.begin(), shown.end(), '\n')));
    if (rest.Height > 0) shown += fitToPane(body.text(), rest);
    return writePreview(call, shown, kPreviewShown);
  }
  // The picture's rows stay blank in the text, which goes on below them.
  shown.append(static_cast<size_t>(rows), '\n');
  rest.Height = std::max(0, a.Height - headerRows - rows);
  if (rest.Height > 0) shown += fitToPane(body.text(), rest);
  if (writePreview(call, shown, kPreviewShown) != kPreviewShown || call.Ctx.Done()) {
    return kPreviewFailed;
  }
  if (rows < 1) return kPreviewShown;
  PreviewerArgs box = a;
  box.Height = headerRows + rows;
  return drawPicture(r, box, call, getenv, route, headerRows, ticket, lf);
}

std::map<std::string, std::string> processPreviewerEnv() {
  std::map<std::string, std::string> env;
  for (std::string_view name : previewerEnvNames()) {
    if (const char* v = std::getenv(std::string(name).c_str())) env.emplace(name, v);
  }
  return env;
}

int previewerMain(const std::vector<std::string>& args) {
  PreviewerCall call;
  call.Args = args;
  call.Env = processPreviewerEnv();
  call.Out = STDOUT_FILENO;
  call.Err = STDERR_FILENO;
  call.Caller = ::getpid();
  if (char* cwd = ::getcwd(nullptr, 0)) {
    call.Cwd = cwd;
    std::free(cwd);
  }
  std::string ttyPath = "/dev/tty";
  if (auto parsed = parsePreviewerArgs(args); parsed.ok() && !parsed->Opts.ttyPath.empty()) {
    ttyPath = parsed->Opts.ttyPath;
  }
  // A terminal that cannot be opened leaves pictures undrawn; the text still goes out.
  UniqueFd tty(::open(ttyPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_APPEND));
  call.Tty = tty.get();
  Previewer previewer;
  return previewer.Run(call);
}

}  // namespace orva::cli
