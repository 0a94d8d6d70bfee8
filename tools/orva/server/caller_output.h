// Writing into a caller's own descriptors (its standard output and error, passed over the
// socket) without letting the caller hold a request's thread: a caller that hangs up or stops
// reading costs the server a bounded wait, never a thread for good.
#pragma once

#include <poll.h>

#include <string_view>

#include "orva/base/time.h"
#include "orva/base/unique_fd.h"

namespace orva::cli {

// How long a caller that is still connected may leave its output unread before the server gives
// up on the rest of it. A file manager reads its previewer's output as it comes, so any reader
// takes the next few KiB within milliseconds; 10 s is far beyond a loaded machine's or a briefly
// stopped terminal's pause, and well inside the 30 s the previewer command waits for the
// server's answer, so that the caller still hears how its call ended.
inline constexpr Duration kCallerStallTimeout = std::chrono::seconds(10);

// The caller a write belongs to: its connected socket (borrowed), whose hang-up ends the write
// at once, and how long the output may stall.
struct CallerLink {
  int Socket = -1;
  Duration Stall = kCallerStallTimeout;
};

// Writes `data` to `fd` (borrowed, a descriptor of the caller's), waiting with poll() for room
// together with the caller's socket. The descriptor is left as it is (blocking): its open file
// description is shared with the caller and whoever else holds it. Each write is of at most
// PIPE_BUF bytes, which poll's "writable" guarantees a pipe takes without blocking, and a pipe or
// socket is moreover written with RWF_NOWAIT where the system knows it, so that other writers of
// the same pipe cannot turn that guarantee into a wait.
// Answers the bytes written and, when not all were, an error whose errno is ECONNRESET when the
// caller hung up, ETIMEDOUT when nothing could be written for `link.Stall`, or the write's own
// (EPIPE when the reader has gone). Runs on the request's thread.
IOResult WriteToCaller(int fd, std::string_view data, const CallerLink& link);

// Whether poll's answer for a caller's socket (asked for no event) says the caller has gone:
// both ends closed, as when its process ends. A caller that only shut down its sending is still
// waiting for the answer.
inline bool CallerHungUp(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

}  // namespace orva::cli
