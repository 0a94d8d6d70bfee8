#include "inlay/kitty.h"

#include "orva/inlay/tmux_query.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "orva/base/context.h"
#include "orva/base/process.h"
#include "orva/base/unique_fd.h"
#include "picture/straight_alpha.h"

namespace orva::inlay {

namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view kST = "\x1b\\";
constexpr std::string_view kSave = "\0337";     // ESC 7: save the cursor
constexpr std::string_view kRestore = "\0338";  // ESC 8: restore it
constexpr std::string_view kTmpPrefix = "tty-graphics-protocol-";

std::string base64(const uint8_t* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

// Writes the pixels to a new file in `dir` (exclusive, owner-only) and answers its path; the
// file is removed again when anything fails.
Expected<std::string> writePixelFile(const std::string& dir, const uint8_t* data, size_t n) {
  std::string name = dir + "/" + std::string(kTmpPrefix) + "XXXXXX.rgba";
  UniqueFd fd(::mkostemps(name.data(), 5, O_CLOEXEC));
  if (fd.get() < 0) return Error::FromErrno(errno, "create pixel file in " + dir);
  const Error writeErr =
      WriteAll(fd.get(), {reinterpret_cast<const char*>(data), n}, "write " + name).Err;
  Error closeErr = fd.Close();
  if (writeErr || closeErr) {
    ::unlink(name.c_str());
    return writeErr ? writeErr : Wrap(name, closeErr);
  }
  return name;
}

}  // namespace

std::optional<PaneOffset> tmuxPaneOffset() {
  const std::optional<std::string> answer = tmuxDisplay("#{pane_left} #{pane_top}");
  if (!answer) return std::nullopt;
  const std::string& s = *answer;
  PaneOffset off;
  const char* p = s.data();
  const char* end = s.data() + s.size();
  auto [q, ec] = std::from_chars(p, end, off.X);
  if (ec != std::errc() || q == end || *q != ' ') return std::nullopt;
  auto [q2, ec2] = std::from_chars(q + 1, end, off.Y);
  if (ec2 != std::errc() || off.X < 0 || off.Y < 0) return std::nullopt;
  return off;
}

kitty::kitty(std::shared_ptr<SyncTTY> tty, std::string tmpDir, bool tmux, int imageID)
    : tty_(std::move(tty)),
      tmpDir_(std::move(tmpDir)),
      tmux_(tmux),
      imageID_(imageID),
      paneOffset_(tmuxPaneOffset) {
  if (tty_) {
    const SyncTTY::Cell c = tty_->CellSizeOrDefault();
    cell_ = {c.W, c.H};
  }
}

std::string kitty::span(const picture::Picture& img, Rect r) const {
  const bool fillsWidth = int64_t{r.W} * cell_.W == img.Width;
  const bool fillsHeight = int64_t{r.H} * cell_.H == img.Height;
  if (fillsWidth && fillsHeight) return fmt::format(",c={},r={}", r.W, r.H);
  if (fillsWidth) return fmt::format(",c={}", r.W);
  if (fillsHeight) return fmt::format(",r={}", r.H);
  return "";
}

std::string kitty::apc(std::string_view ctrl, std::string_view payload) const {
  std::string cmd;
  cmd.reserve(ctrl.size() + payload.size() + 6);
  cmd += "\x1b_G";
  cmd += ctrl;
  cmd += ';';
  cmd += payload;
  cmd += kST;
  if (!tmux_) return cmd;
  std::string out;
  out.reserve(cmd.size() + 16);
  out += "\x1bPtmux;";
  for (char c : cmd) {
    if (c == ESC) out += ESC;
    out += c;
  }
  out += kST;
  return out;
}

std::string kitty::deletion() const { return apc(fmt::format("a=d,d=I,i={},q=2", imageID_), ""); }

Expected<std::string> kitty::kittyBlock(const picture::Picture& img, Rect r) {
  const std::string keys = fmt::format("a=T,f=32,s={},v={},i={}{},C=1,q=2", img.Width, img.Height,
                                       imageID_, span(img, r));
  const std::string move = fmt::format("\x1b[{};{}H", r.Y + 1, r.X + 1);

  // tmux moves the outer terminal's cursor back after each pass-through, so a cursor move
  // outside the wrapping only moves tmux's own cursor. The command that places the picture
  // therefore carries its own save, move and restore inside the pass-through, at the
  // rectangle's position in the outer terminal.
  std::string outerMove;
  if (tmux_) {
    PaneOffset off = paneOffset_ ? paneOffset_().value_or(PaneOffset{}) : PaneOffset{};
    outerMove = fmt::format("\x1b[{};{}H", off.Y + r.Y + 1, off.X + r.X + 1);
  }
  // The command that displays the picture: wrapped, and under tmux with the outer cursor moves.
  auto placing = [&](std::string& out, std::string_view ctrl, std::string_view payload) {
    if (!tmux_) {
      out += apc(ctrl, payload);
      return;
    }
    std::string inner(kSave);
    inner += outerMove;
    inner += "\x1b_G";
    inner += ctrl;
    inner += ';';
    inner += payload;
    inner += kST;
    inner += kRestore;
    out += "\x1bPtmux;";
    for (char c : inner) {
      if (c == ESC) out += ESC;
      out += c;
    }
    out += kST;
  };

  std::vector<uint8_t> straight = picture::detail::straightAlpha(img.Pixels);
  const std::vector<uint8_t>& px = straight.empty() ? img.Pixels : straight;

  std::string out;
  if (!tmpDir_.empty()) {
    auto path = writePixelFile(tmpDir_, px.data(), px.size());
    if (!path) return path.error();
    out += kSave;
    out += move;
    placing(out, keys + ",t=t",
            base64(reinterpret_cast<const uint8_t*>(path->data()), path->size()));
    out += kRestore;
    return out;
  }

  // The base64 text is cut into pieces of kittyChunk characters, which are exactly the encodings
  // of consecutive 3,072-byte runs of pixels; each run is encoded straight into the block.
  constexpr size_t run = kittyChunk / 4 * 3;
  const size_t chunks = (px.size() + run - 1) / run;
  out.reserve(4 * ((px.size() + 2) / 3) + chunks * (tmux_ ? 40 : 16) + keys.size() +
              2 * outerMove.size() + 64);
  out += kSave;
  out += move;
  for (size_t i = 0; i < chunks; ++i) {
    const size_t from = i * run;
    const size_t n = std::min(run, px.size() - from);
    const bool last = i + 1 == chunks;
    const std::string ctrl =
        i == 0 ? fmt::format("{},m={}", keys, last ? 0 : 1) : fmt::format("m={}", last ? 0 : 1);
    if (last || tmux_) {
      const std::string piece = base64(px.data() + from, n);
      if (last) {
        placing(out, ctrl, piece);
      } else {
        out += apc(ctrl, piece);
      }
      continue;
    }
    // The common case, without tmux: the frame around the encoded run, written in place.
    out += "\x1b_G";
    out += ctrl;
    out += ';';
    const size_t at = out.size();
    out.resize(at + kittyChunk + 1);
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at), px.data() + from,
                    static_cast<int>(n));
    out.resize(at + kittyChunk);
    out += kST;
  }
  out += kRestore;
  return out;
}

Error kitty::show(const picture::Picture& img, Rect r) {
  auto block = kittyBlock(img, r);
  if (!block) return block.error();
  const std::string del = deletion();
  if (Error err = tty_->WriteBlock(std::vector<std::string_view>{del, *block})) return err;
  shown_ = true;
  return {};
}

Error kitty::hide() {
  if (!shown_) return {};
  shown_ = false;  // before writing: a failed deletion is not retried
  return tty_->WriteBlock(std::vector<std::string_view>{deletion()});
}

Error kitty::remove() {
  shown_ = false;
  return tty_->WriteBlock(std::vector<std::string_view>{deletion()});
}

void kitty::stop() {
  (void)hide();
  if (tmpDir_.empty()) return;
  DIR* d = ::opendir(tmpDir_.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(kTmpPrefix)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const auto& n : names) ::unlink((tmpDir_ + "/" + n).c_str());
}

}  // namespace orva::inlay
