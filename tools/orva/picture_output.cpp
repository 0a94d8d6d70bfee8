#include "picture_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "inlay/kitty.h"
#include "inlay/scale.h"
#include "orva/base/context.h"
#include "orva/inlay/synctty.h"
#include "output.h"

namespace orva::cli {

namespace {

constexpr int kDefaultCellW = 8;
constexpr int kDefaultCellH = 16;

// The cursor's 0-based row, asked from the terminal with a cursor position report. Nothing when
// there is no terminal or it does not answer in time.
std::optional<int> cursorRow() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<int> row;
  termios saved{};
  if (::tcgetattr(fd, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) == 0) {
      if (::write(fd, "\x1b[6n", 4) == 4) {
        // The answer is ESC [ row ; col R.
        std::string reply;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (reply.find('R') == std::string::npos && reply.size() < 64) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                until - std::chrono::steady_clock::now())
                                .count();
          pollfd p{fd, POLLIN, 0};
          if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
          char buf[32];
          const ssize_t n = ::read(fd, buf, sizeof buf);
          if (n <= 0) break;
          reply.append(buf, static_cast<size_t>(n));
        }
        const size_t csi = reply.rfind("\x1b[");
        const size_t semi = reply.find(';', csi == std::string::npos ? 0 : csi);
        if (csi != std::string::npos && semi != std::string::npos) {
          int r = 0;
          auto [end, ec] = std::from_chars(reply.data() + csi + 2, reply.data() + semi, r);
          if (ec == std::errc() && end == reply.data() + semi && r >= 1) row = r - 1;
        }
      }
      ::tcsetattr(fd, TCSANOW, &saved);
    }
  }
  ::close(fd);
  return row;
}

}  // namespace

PictureOutput::PictureOutput(const Options& o)
    : o_(o), backend_(inlay::Detect(o.backend, inlay::ProcessEnv)) {
  // An automatic choice draws only into a terminal: escape blocks would be garbage in a file or
  // a pipe. An explicit --backend kitty draws wherever the output goes.
  std::string setting = o.backend;
  for (char& c : setting) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool explicitKitty = setting == "kitty";
  if (backend_ == inlay::Backend::Kitty && !explicitKitty && ::isatty(STDOUT_FILENO) != 1) {
    backend_ = inlay::Backend::None;
  }
  if (backend_ != inlay::Backend::Kitty) return;
  tty_ = inlay::NewSyncTerminal(STDOUT_FILENO);
  tmux_ = !inlay::ProcessEnv("TMUX").empty();
}

PictureOutput::~PictureOutput() = default;

inlay::Rect PictureOutput::defaultPlace(const preview::ImageRef& img, int cellW, int cellH) {
  winsize ws{};
  int cols = 80, rows = 24;
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
  const int maxRows = std::max(1, rows - 2);
  if (::isatty(STDOUT_FILENO) != 1) return inlay::Rect{0, 0, cols, maxRows};
  // The rows the picture will take, from its header: a prompt at the bottom of the screen must
  // not leave it a single row.
  const inlay::Size fit = inlay::fitSize(img.Width, img.Height, cols * cellW, maxRows * cellH);
  const int need = std::clamp((fit.H + cellH - 1) / cellH, 1, maxRows);
  // Line feeds scroll the screen where the cursor is too low; the cursor then goes back up to the
  // first of the rows made free.
  (void)tty_->Write(std::string(static_cast<size_t>(need), '\n') + fmt::format("\x1b[{}A", need));
  const int y = cursorRow().value_or(0);
  return inlay::Rect{0, y, cols, need};
}

Error PictureOutput::Draw(const preview::Result& r) {
  if (r.Kind != preview::Kind::Image || !r.Image || r.Image->Local.empty()) return {};
  if (!tty_) {
    const bool asked = o_.backend != "auto" && !o_.backend.empty();
    if (!saidNotDrawn_ && (asked || backend_ != inlay::Backend::None)) {
      std::fprintf(stderr, "orva: pictures are not drawn (backend %s)\n",
                   inlay::String(backend_).c_str());
      saidNotDrawn_ = true;
    }
    return {};
  }
  int cw = o_.cellW, ch = o_.cellH;
  if (cw <= 0 || ch <= 0) {
    cw = kDefaultCellW;
    ch = kDefaultCellH;
    if (auto cell = tty_->CellSize(); cell.ok) {
      cw = cell.W;
      ch = cell.H;
    }
  }
  const inlay::Rect box = o_.placeSet
                              ? inlay::Rect{o_.placeX, o_.placeY, o_.placeCols, o_.placeRows}
                              : defaultPlace(*r.Image, cw, ch);
  auto pic = inlay::loadScaled(Context::Background(), r.Image->Local, box.W * cw, box.H * ch);
  if (!pic) return pic.error();
  // The encoder stretches a picture over exactly the rectangle it is given, so it gets the
  // cells the fitted picture covers rather than the whole box: the picture keeps its shape.
  const inlay::Rect place{box.X, box.Y, std::max(1, (pic->Width + cw - 1) / cw),
                          std::max(1, (pic->Height + ch - 1) / ch)};
  // Every picture gets an id of its own, so that neither a later picture of this run nor one of
  // the next run replaces it: the pictures stay on screen as other terminal viewers leave theirs.
  const int id = static_cast<int>((::getpid() % 1'000'000) * 256 + drawn_ % 256 + 1);
  inlay::kitty encoder(tty_, o_.tmpDir, tmux_, id);
  if (Error err = encoder.show(*pic, place)) return err;
  ++drawn_;
  // The picture stays on screen after the program ends (no hide); the cursor goes below it.
  if (!o_.placeSet) {
    const std::string down(static_cast<size_t>(place.H), '\n');
    if (Error err = tty_->Write(down).Err) return err;
  }
  return {};
}

}  // namespace orva::cli
