/*
 * Reads a passphrase byte by byte and returns it as a sftpfs::Secret, or nothing. Both entry
 * points pass each byte to take, which edits a Typed buffer and answers whether to go on, finish
 * or give up; one gets its bytes from a string, the other from /dev/tty. They reserve the buffer's
 * full size first, since growing it would leave typed bytes behind in freed memory.
 */
#include "browse/passphrase_prompt.h"

#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "orva/base/unique_fd.h"
#include "text/output.h"

namespace orva::cli::browse {
namespace {

// The longest passphrase taken; OpenSSH's own limit is 1024 bytes.
constexpr size_t kMaxPassphrase = 1024;

// The bytes typed so far, zeroed when dropped.
class Typed {
 public:
  ~Typed() {
    if (!b_.empty()) ::explicit_bzero(b_.data(), b_.size());
  }
  std::vector<char> b_;
};

enum class Step { More, Done, Cancel };

Step take(Typed& t, char c) {
  switch (c) {
    case '\r':
    case '\n':
      return t.b_.empty() ? Step::Cancel : Step::Done;
    case 0x03:  // Ctrl-C
    case 0x1b:  // Escape
      return Step::Cancel;
    case 0x04:  // Ctrl-D
      return t.b_.empty() ? Step::Cancel : Step::Done;
    case 0x7f:
    case 0x08:
      if (!t.b_.empty()) {
        // Zeroed before the pop, because the destructor wipes only the bytes still within size().
        t.b_.back() = '\0';
        t.b_.pop_back();
      }
      return Step::More;
    case 0x15:  // Ctrl-U
      ::explicit_bzero(t.b_.data(), t.b_.size());
      t.b_.clear();
      return Step::More;
    default:
      // Byte 1025 gives up the whole answer instead of cutting it short, and the buffer stays
      // within what the callers reserved.
      if (t.b_.size() >= kMaxPassphrase) return Step::Cancel;
      t.b_.push_back(c);
      return Step::More;
  }
}

}  // namespace

// `ended` tells the two empty answers apart: true when a key cancelled, false when the keys ran
// out first.
std::optional<sftpfs::Secret> PassphraseFromKeys(std::string_view keys, bool* ended) {
  Typed t;
  t.b_.reserve(kMaxPassphrase);
  *ended = false;
  for (char c : keys) {
    const Step s = take(t, c);
    if (s == Step::More) continue;
    *ended = true;
    if (s == Step::Cancel) return std::nullopt;
    return sftpfs::Secret(std::string_view(t.b_.data(), t.b_.size()));
  }
  return std::nullopt;
}

std::optional<sftpfs::Secret> AskPassphraseOnTerminal(const std::string& prompt) {
  UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) return std::nullopt;
  termios old{};
  if (::tcgetattr(tty.get(), &old) < 0) return std::nullopt;
  termios quiet = old;
  // Byte by byte, nothing echoed, Ctrl-C read as a key (the browser's signals are blocked).
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  // With ICRNL off Enter arrives as a carriage return, which take accepts like a newline.
  quiet.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  const std::string shown = printableName(prompt);
  auto say = [&](std::string_view s) {
    for (size_t done = 0; done < s.size();) {
      const ssize_t n = ::write(tty.get(), s.data() + done, s.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  };
  say(shown);
  // TCSAFLUSH discards input not yet read, so keys typed ahead do not slip into the answer.
  if (::tcsetattr(tty.get(), TCSAFLUSH, &quiet) < 0) return std::nullopt;
  Typed t;
  t.b_.reserve(kMaxPassphrase);
  Step s = Step::More;
  while (s == Step::More) {
    char c = 0;
    const ssize_t n = ::read(tty.get(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error cancels; leaving the loop rather than returning lets the old
    // settings be put back.
    if (n <= 0) {
      s = Step::Cancel;
      break;
    }
    s = take(t, c);
    c = '\0';
  }
  ::tcsetattr(tty.get(), TCSAFLUSH, &old);
  say("\r\n");
  if (s != Step::Done) return std::nullopt;
  return sftpfs::Secret(std::string_view(t.b_.data(), t.b_.size()));
}

}  // namespace orva::cli::browse
