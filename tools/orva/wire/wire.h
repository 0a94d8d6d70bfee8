// What the previewer command and the preview server say to each other, and where they meet.
// Shared by the small client program, which links nothing of the libraries: plain bytes,
// descriptors and the process's own environment only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orva/base/unique_fd.h"

namespace orva::wire {

// A request is one datagram of at most this many bytes; a larger one is refused, as are more
// arguments or environment entries than below.
inline constexpr size_t kMaxRequestBytes = 64 * 1024;
inline constexpr size_t kMaxArgs = 256;
inline constexpr size_t kMaxEnv = 32;
// Standard output and error, and the terminal when there is one.
inline constexpr int kMaxFds = 3;

// The environment variables that change what the previewer prints or draws, and so travel with
// a request: the terminal and colour settings, tmux and its pane, kitty's window, the X window
// an ueberzug helper draws on (the server's helper is not among the terminal's processes and
// cannot find it otherwise), the ones that decide which programs run and where caches lie, and
// lf's `id` (its process id: the file manager whose end takes its picture along) and whether lf
// draws boxes round its panes (the box's right edge is inside the pane lf names); the
// terminal's own variables that tell its picture protocol, and ORVA_BACKEND.
inline constexpr std::string_view kPreviewerEnvNames[] = {
    "TERM",
    "COLORTERM",
    "NO_COLOR",
    "TERM_PROGRAM",
    "KITTY_WINDOW_ID",
    "TMUX",
    "TMUX_PANE",
    "DISPLAY",
    "WINDOWID",
    "XAUTHORITY",
    "PATH",
    "HOME",
    "XDG_CACHE_HOME",
    "id",
    "lf_drawbox",
    "LC_TERMINAL",
    "KONSOLE_VERSION",
    "WT_SESSION",
    "ORVA_BACKEND",
};

// Which program the server runs: a server started from another build is replaced, since its
// output need not be the same.
struct ProgramId {
  uint64_t Dev = 0, Ino = 0;
  int64_t MtimeNs = 0, Size = 0;
  friend bool operator==(const ProgramId&, const ProgramId&) = default;
};
std::optional<ProgramId> programIdOfPath(const std::string& path);
std::optional<ProgramId> programIdOfFd(int fd);

struct Request {
  ProgramId Program;
  std::vector<std::string> Args;
  std::string Cwd;
  std::vector<std::pair<std::string, std::string>> Env;
};
std::string encode(const Request& r);
// False for anything malformed, cut short, followed by extra bytes, or beyond the bounds above.
bool decode(std::string_view bytes, Request& out);

enum class ReplyKind : uint32_t {
  Done = 0,          // the preview ran; the status is its exit status
  Declined = 1,      // the caller must preview by itself (its settings are not the server's)
  OtherVersion = 2,  // the server is of another build and is going away
};
struct Reply {
  ReplyKind Kind = ReplyKind::Done;
  int32_t Status = 0;
};
std::string encode(const Reply& r);
bool decode(std::string_view bytes, Reply& out);

// The directory of the server's socket and lock: $XDG_RUNTIME_DIR/orva when $XDG_RUNTIME_DIR is
// a directory of this user's, else orva-UID under $TMPDIR (or /tmp). Made 0700 when missing.
// Refused (an error text, no directory) when it is not a directory, is owned by another user,
// or is open to others: somebody else could then listen in the server's place.
struct SocketDir {
  std::string Dir;
  std::string Error;  // empty when Dir is usable
  std::string socketPath() const { return Dir + "/server.sock"; }
  std::string lockPath() const { return Dir + "/server.lock"; }
};
SocketDir findSocketDir();

// The user id of the peer of a connected Unix socket; nothing when the kernel does not say.
std::optional<uid_t> peerUid(int sock);
// The process id of the peer of a connected Unix socket, as the kernel recorded it on connect.
std::optional<pid_t> peerPid(int sock);

// Sends `data` as one message with the descriptors attached. Never raises SIGPIPE. Answers the
// errno of the failure, 0 on success.
int sendMessage(int sock, std::string_view data, const std::vector<int>& fds);
// Receives one message of at most `max` bytes with up to kMaxFds descriptors (close-on-exec,
// owned by `fds`). Answers the bytes, or nothing on error, end, a message cut short or too many
// descriptors (those received are closed).
std::optional<std::string> receiveMessage(int sock, size_t max, std::vector<UniqueFd>& fds);

}  // namespace orva::wire
