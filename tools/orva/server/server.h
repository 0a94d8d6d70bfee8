// The server's loop: accepts connections of this user only, runs each request on a thread of
// its own (a bounded number at once) against one warm previewer, and ends when idle (never while
// an ueberzug picture is on screen). The ueberzug helpers of the previewer's windows end with
// it, or before when a window is closed. The loop watches every caller's connection: a caller
// that hangs up has its request cancelled, and one that stops reading its output has it given
// up after a while (caller_output.h), so no caller holds a place for good.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/base/time.h"
#include "orva/base/unique_fd.h"
#include "previewer/previewer.h"
#include "wire/wire.h"

namespace orva::cli {

// Requests served at once; a caller beyond them is told to preview by itself.
inline constexpr int kMaxServedAtOnce = 16;

class PreviewServer {
 public:
  // Takes the user's lock in `dir` (waiting a little for a server that is going away) and binds
  // the socket there, replacing a stale one. Fails when another server holds the lock, or the
  // socket cannot be made.
  // `ueberzugHelper` is the command line of the ueberzug helpers the server keeps, one per
  // terminal window (empty: no ueberzug pictures).
  static Expected<std::unique_ptr<PreviewServer>> Start(const wire::SocketDir& dir, Duration idle,
                                                        std::vector<std::string> ueberzugHelper);
  ~PreviewServer();

  // Serves until idle, asked to stop by a client of another build, or signalled (`signals` is a
  // signalfd, -1 for none). Runs on the calling thread; requests run on threads joined before
  // it returns.
  void Serve(int signals);

 private:
  PreviewServer(wire::SocketDir dir, Duration idle, std::vector<std::string> ueberzugHelper)
      : dir_(std::move(dir)),
        idle_(idle),
        previewer_(
            PreviewerSetup{.UeberzugHelper = std::move(ueberzugHelper), .KeepRemoteWarm = true}) {}

  struct Worker {
    explicit Worker(UniqueFd c) : conn(std::move(c)) {}
    // The caller's socket, open until the worker is joined so that the loop may watch it.
    UniqueFd conn;
    // The request's context, cancelled by the loop when the caller hangs up.
    CancelScope call{Context::Background()};
    bool watched = true;  // whether the loop still watches for a hang-up (loop's thread only)
    std::atomic<bool> done{false};
    std::jthread thread;  // last: joined before the rest goes
  };
  // A caller that found every place taken, waiting to be told so once its request is in.
  struct Declining {
    UniqueFd conn;
    std::chrono::steady_clock::time_point until;
  };
  void handle(int conn, const Context& ctx);
  // Tells a caller, on the loop's thread, that every place is taken: at once when its request is
  // in, else once it comes (or its short wait is over), without holding up the loop.
  void decline(UniqueFd conn);
  void answerDeclined(int conn);
  // Whether this request may be served here: the same build, the same programs and caches.
  wire::ReplyKind judge(const wire::Request& req) const;
  // Removes the socket file when it is still the one this server bound.
  void unlinkOwnSocket() const;

  wire::SocketDir dir_;
  Duration idle_;
  UniqueFd lock_;
  UniqueFd listener_;
  UniqueFd wake_;  // an eventfd: a request asks the loop to stop
  uint64_t socketIno_ = 0;
  std::optional<wire::ProgramId> self_;
  std::atomic<bool> stop_{false};
  Previewer previewer_;
  std::list<Worker> workers_;       // touched by the loop's thread only
  std::list<Declining> declining_;  // the same
};

}  // namespace orva::cli
