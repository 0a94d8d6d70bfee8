#include "previewer_picture.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "orva/base/context.h"
#include "orva/base/process.h"
#include "orva/base/text_case.h"
#include "orva/inlay/backend.h"
#include "orva/inlay/errors.h"
#include "orva/inlay/oneshot.h"
#include "orva/inlay/synctty.h"
#include "orva/inlay/terminal_query.h"
#include "orva/inlay/tmux_query.h"
#include "pictures/picture_backend.h"

namespace orva::cli {
namespace {

std::optional<int> number(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v < 0) return std::nullopt;
  return v;
}

std::vector<std::string_view> splitTabs(std::string_view s) {
  std::vector<std::string_view> parts;
  for (size_t at; (at = s.find('\t')) != std::string_view::npos; s.remove_prefix(at + 1)) {
    parts.push_back(s.substr(0, at));
  }
  parts.push_back(s);
  return parts;
}

std::shared_ptr<inlay::SyncTTY> terminal(int tty) { return inlay::NewSyncTerminal(tty); }

}  // namespace

std::optional<TmuxPane> askTmuxPane(const EnvLookup& getenv) {
  // $TMUX is "socket,pid,session"; the socket is what tmux's -S wants.
  const std::string tmux = getenv("TMUX");
  const std::string socket = tmux.substr(0, tmux.find(','));
  if (socket.empty()) return std::nullopt;
  // Without a target tmux answers for the pane of its most recently active client.
  const std::optional<std::string> answer = inlay::tmuxDisplay(
      "#{client_termname}\t#{allow-passthrough}\t#{pane_left}\t#{pane_top}\t#{client_termtype}\t"
      "#{client_termfeatures}",
      socket, getenv("TMUX_PANE"));
  if (!answer) return std::nullopt;
  const std::string_view out = *answer;
  // A tmux that knows no such format gives it as empty, so the last two may be so.
  const auto parts = splitTabs(out);
  if (parts.size() != 6) return std::nullopt;
  const auto x = number(parts[2]);
  const auto y = number(parts[3]);
  if (!x || !y) return std::nullopt;
  return TmuxPane{TmuxClient{std::string(parts[0]), std::string(parts[1])},
                  {*x, *y},
                  std::string(parts[4]),
                  std::string(parts[5])};
}

TmuxChoice chooseUnderTmux(const TmuxPane& pane, const EnvLookup& getenv) {
  const std::string& pass = pane.Client.AllowPassthrough;
  if (pass != "1" && pass != "on" && pass != "all") return {};
  if (tmuxPictures(pane.Client, getenv) == TmuxPictures::Kitty) return {inlay::Backend::Kitty};
  // tmux's account of the outer terminal stands in for the terminal's own replies; the caller's
  // TERM and TERM_PROGRAM name tmux, so the client's terminal name takes their place.
  inlay::TerminalReplies replies;
  replies.Version = pane.TermType;
  replies.Answered = !pane.TermType.empty();
  for (std::string_view features = pane.TermFeatures; !features.empty();) {
    const size_t comma = features.find(',');
    if (features.substr(0, comma) == "sixel") replies.Sixel = true;
    features.remove_prefix(comma == std::string_view::npos ? features.size() : comma + 1);
  }
  const EnvLookup outer = [&](std::string_view name) -> std::string {
    if (name == "TERM") return pane.Client.TermName;
    if (name == "TERM_PROGRAM") return {};
    return getenv(name);
  };
  TmuxChoice c;
  c.Backend = inlay::chooseBackend(replies, outer, false);
  if (c.Backend != inlay::Backend::Kitty && c.Backend != inlay::Backend::Sixel &&
      c.Backend != inlay::Backend::ITerm2) {
    c.Backend = inlay::Backend::Symbols;
  }
  c.KittyDeleteAll = inlay::needsKittyDeleteAll(replies, outer);
  return c;
}

PictureRoute routePictures(const Options& o, const EnvLookup& getenv) {
  PictureRoute route;
  // The caller's ORVA_BACKEND stands in for an automatic choice, as for the command.
  const inlay::BackendSetting setting = effectiveSetting(o, getenv);
  route.Tmux = !getenv("TMUX").empty();
  // Konsole keeps sixel and iTerm2 pictures under text written over them.
  route.KittyDeleteAll = inlay::needsKittyDeleteAll({}, getenv);
  if (setting == inlay::Backend::Sixel || setting == inlay::Backend::ITerm2 ||
      setting == inlay::Backend::Symbols) {
    route.Cells = *setting;
    // Text needs no place in the outer terminal; pass-through does.
    if (route.Tmux && *setting != inlay::Backend::Symbols) {
      if (const auto pane = askTmuxPane(getenv)) route.Offset = pane->Offset;
    }
    return route;
  }
  if (!route.Tmux) {
    route.Kitty = inlay::Detect(setting, getenv) == inlay::Backend::Kitty;
    // The previewer cannot ask the terminal (the file manager reads its input), so the
    // environment alone says where sixel or iTerm2 pictures draw; elsewhere the helper does.
    if (!route.Kitty && !setting) {
      const inlay::Backend b = inlay::chooseBackend({}, getenv, false);
      if (b == inlay::Backend::Sixel || b == inlay::Backend::ITerm2) route.Cells = b;
    }
    return route;
  }
  const bool automatic = !setting;
  if (!automatic && setting != inlay::Backend::Kitty) return route;
  const auto pane = askTmuxPane(getenv);
  if (pane) route.Offset = pane->Offset;
  if (!automatic) {
    route.Kitty = true;
    return route;
  }
  // A tmux that does not answer may pass no escapes at all; text it passes in any case.
  const TmuxChoice choice = pane ? chooseUnderTmux(*pane, getenv) : TmuxChoice{};
  route.Kitty = choice.Backend == inlay::Backend::Kitty;
  if (!route.Kitty) route.Cells = choice.Backend;
  route.KittyDeleteAll = choice.KittyDeleteAll;
  return route;
}

Error drawPreviewPicture(const Context& ctx, const preview::Result& r, const PreviewerArgs& a,
                         const PictureRoute& route, int tty, int textRows, TerminalTurns& turns,
                         const TerminalTurns::Ticket& ticket) {
  const bool cells = route.Cells == inlay::Backend::Sixel || route.Cells == inlay::Backend::ITerm2;
  if ((!route.Kitty && !cells) || tty < 0 || !r.Image || r.Image->Local.empty()) return {};
  if (!a.Area || a.Width < 1 || a.Height <= textRows) return {};
  const auto term = terminal(tty);
  int cw = a.Opts.cellW, ch = a.Opts.cellH;
  if (cw <= 0 || ch <= 0) {
    const inlay::SyncTTY::Cell cell = term->CellSizeOrDefault();
    cw = cell.W;
    ch = cell.H;
  }
  const inlay::Rect box{a.X, a.Y + textRows, a.Width, a.Height - textRows};
  // In 64 bits: cells and cell sizes of up to 65,535 each are accepted.
  const int64_t boxW = int64_t{box.W} * cw;
  const int64_t boxH = int64_t{box.H} * ch;
  if (boxW > inlay::MaxPixels || boxH > inlay::MaxPixels || boxW * boxH > inlay::MaxPixels) {
    return Error::Wrap(fmt::format("pane of {}x{} cells at {}x{} pixels a cell: {}", box.W, box.H,
                                   cw, ch, inlay::ErrTooLarge.message()),
                       {inlay::ErrTooLarge});
  }
  // The call's context: a caller that hung up ends the decode, and nothing is drawn for it.
  const inlay::Backend backend = route.Kitty ? inlay::Backend::Kitty : route.Cells;
  auto shot = inlay::OneShot::Load(ctx, backend,
                                   {.TTY = term,
                                    .CellW = cw,
                                    .CellH = ch,
                                    .TmpDir = route.Kitty ? a.Opts.tmpDir : std::string(),
                                    .Tmux = route.Tmux,
                                    .KittyDeleteAll = route.KittyDeleteAll,
                                    .Pane = route.Offset,
                                    .KittyImageID = kPreviewerPictureID},
                                   r.Image->Local, box);
  if (!shot) return shot.error();
  // The picture stays after this call: the cleaner removes it (kitty's by its id) or blanks the
  // pane.
  return turns.IfLatest(ticket, [&] { return shot->Draw(box); });
}

Error clearPreviewPicture(const PictureRoute& route, int tty,
                          const std::optional<inlay::Rect>& pane, TerminalTurns& turns,
                          const TerminalTurns::Ticket& ticket) {
  if (tty < 0) return {};
  const bool cells = route.Cells == inlay::Backend::Sixel || route.Cells == inlay::Backend::ITerm2;
  if (cells && !pane) return {};
  if (!cells && !route.Kitty) return {};
  const inlay::Backend backend = cells ? route.Cells : inlay::Backend::Kitty;
  const auto term = terminal(tty);
  return turns.IfLatest(ticket, [&] {
    return inlay::ClearOnce(backend,
                            {.TTY = term,
                             .Tmux = route.Tmux,
                             .KittyDeleteAll = route.KittyDeleteAll,
                             .Pane = route.Offset,
                             .KittyImageID = kPreviewerPictureID},
                            pane);
  });
}

int pictureRows(const preview::ImageRef& pic, int width, int maxRows, int cellW, int cellH) {
  if (width < 1 || maxRows < 1 || cellW < 1 || cellH < 1 || pic.Width < 1 || pic.Height < 1) {
    return 0;
  }
  const int64_t boxW = int64_t{width} * cellW;
  const int64_t boxH = int64_t{maxRows} * cellH;
  if (boxW > inlay::MaxPixels || boxH > inlay::MaxPixels) return maxRows;
  const inlay::Size fit =
      inlay::fitSize(pic.Width, pic.Height, static_cast<int>(boxW), static_cast<int>(boxH));
  return std::clamp((fit.H + cellH - 1) / cellH, 1, maxRows);
}

Expected<std::string> symbolsForPane(const Context& ctx, const preview::Result& r, int width,
                                     int rows, int cellW, int cellH, inlay::Colors colors) {
  if (!r.Image || r.Image->Local.empty()) return std::string();
  return inlay::SymbolsText(ctx, r.Image->Local, width, rows, cellW, cellH, colors);
}

}  // namespace orva::cli
