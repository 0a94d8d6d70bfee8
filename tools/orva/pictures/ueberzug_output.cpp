/*
 * Shows pictures through a helper process and keeps them up until the reader is done. Show()
 * starts the helper once and reuses it for later pictures; Hold() then blocks on standard input
 * and hides the picture. Two flags carry the state between them: one remembers a failed start, the
 * other that a picture awaits its Hold().
 */
#include "ueberzug_output.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "orva/inlay/oneshot.h"

namespace orva::cli {

namespace {

// Waits for one key on a terminal (read raw and unechoed, Ctrl-C included, so that the terminal
// is always given back as it was), else for standard input to end.
void waitForKeyOrEnd() {
  char buf[4096];
  termios saved{};
  if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    // One byte is enough to return and there is no time-out, so the read blocks until a key
    // arrives.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
      ssize_t n;
      do {
        n = ::read(STDIN_FILENO, buf, 1);
      } while (n < 0 && errno == EINTR);
      ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      return;
    }
  }
  // Reached when standard input is no terminal or its settings could not be changed; what is read
  // is thrown away.
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t from = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    // Runs of blanks make no empty words: "  a   b " gives "a" and "b".
    if (i > from) words.emplace_back(text.substr(from, i - from));
  }
  return words;
}

std::string whyNoPictures(const EnvLookup& getenv) {
  if (!getenv("TMUX").empty()) {
    return "inside tmux without an image helper (neither ueberzugpp nor ueberzug is on PATH)";
  }
  return "the terminal does not speak the kitty graphics protocol and no image helper "
         "(ueberzugpp or ueberzug) is on PATH";
}

UeberzugOutput::UeberzugOutput(std::vector<std::string> cmd) : cmd_(std::move(cmd)) {}

// Defined here, where UeberzugOneShot is complete; the header only declares it, and unique_ptr
// needs the full type to delete it.
UeberzugOutput::~UeberzugOutput() = default;

Error UeberzugOutput::Show(const std::string& path, inlay::Rect r) {
  if (failed_) return {};
  if (cmd_.empty()) {
    failed_ = true;
    return Error::New("no image helper to start");
  }
  if (!uz_) {
    auto started = inlay::UeberzugOneShot::Start(cmd_);
    if (!started) {
      failed_ = true;
      return started.error();
    }
    uz_ = std::make_unique<inlay::UeberzugOneShot>(std::move(*started));
  }
  // A failure here leaves failed_ unset, so the next call tries the same helper again.
  if (Error err = uz_->Show(path, r)) return err;
  showing_ = true;
  return {};
}

Error UeberzugOutput::Hold() {
  if (!showing_ || !uz_) return {};
  // Cleared before the wait, so a second Hold() returns at once even if hiding fails.
  showing_ = false;
  waitForKeyOrEnd();
  return uz_->Hide();
}

}  // namespace orva::cli
