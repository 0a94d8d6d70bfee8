// One machine's connection, shared by every volume and file of it in the process, made on first
// use and again after a drop. Requests take turns: one at a time is on the wire, so that a
// request's reply is read by the one who waits for it; a request whose caller gave up leaves its
// reply to be skipped by the next one.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orva/base/unique_fd.h"
#include "orva/sftpfs/sftpfs.h"
#include "sftpfs/lookup.h"
#include "sftpfs/wire.h"

namespace orva::sftpfs::detail {

struct SessionFree {
  void operator()(ssh_session s) const { ssh_free(s); }
};
using SessionPtr = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionFree>;

// What the configuration made of a Target: the machine to reach, and as whom.
struct Resolved {
  std::string user, host;
  int port = 22;
  std::string key() const;
};

// A libssh session with the user's configuration applied for `t` (not connected). Refuses a
// configuration that would have libssh run a command (ProxyCommand, ProxyJump).
Expected<SessionPtr> Configure(const Options& o, const Target& t, Resolved* out);

// The passphrase a machine's key was unlocked with, kept for the connections made again later,
// and whom to ask for it. Used by the connecting thread, under the session's turn.
struct Passphrase {
  PassphrasePrompt ask;
  std::string prompt;
  std::optional<Secret> kept;
};

// A live connection: the SSH session in non-blocking mode with its "sftp" channel.
class Conn {
 public:
  // Connects, checks the host key, logs in with the agent or key files, and starts SFTP; waits
  // under `ctx`, woken by `wakeFd` when the context ends.
  // The host name is looked up through `lookups`.
  static Expected<std::unique_ptr<Conn>> Dial(const Context& ctx, const Options& o,
                                              const Target& asked, int wakeFd, Lookups& lookups,
                                              Passphrase& pass);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Error Send(const Context& ctx, std::string_view packet);
  Expected<Reply> Receive(const Context& ctx);
  bool dead() const { return dead_; }
  // Whether the connection was given up because the server stayed silent.
  bool silent() const { return silent_; }

 private:
  Conn() = default;
  // Waits until the socket or the wake-up descriptor has something, or the context ends.
  Error wait(const Context& ctx, bool handshake);
  // Runs `step` until it answers something other than `again`.
  template <typename Step>
  Expected<int> pump(const Context& ctx, int again, Step step);
  Error lost(std::string_view why);

  SessionPtr s_;
  ssh_channel ch_ = nullptr;
  ssh_callbacks_struct cb_{};
  std::string in_;
  int wake_ = -1;  // borrowed from the Session
  bool dead_ = false;
  bool silent_ = false;
  int sock_ = -1;      // the connected socket libssh was handed
  ino_t sockIno_ = 0;  // and which socket it is
  Duration replyTimeout_{};
  // Requests sent and not answered yet (also those whose callers gave up), and since when the
  // server owes an answer without having sent one.
  size_t owed_ = 0;
  std::chrono::steady_clock::time_point owedSince_{};
};

class Session {
 public:
  Session(Options o, Target asked, Resolved r, std::shared_ptr<Lookups> lookups);
  ~Session();

  const Resolved& resolved() const { return r_; }
  // "sftp://user@host:port" followed by `path`.
  std::string Where(std::string_view path) const;

  // Connects unless connected.
  Error Connect(const Context& ctx);

  // Sends the request `make(id)` and answers its reply. `retry`: the request may be sent again
  // on a new connection when the old one turns out to be gone (every request without state on
  // the server). `generation`: when non-null and non-zero, the request belongs to a handle of
  // that connection and fails if the connection was made again; it is set to the connection's
  // generation on success.
  Expected<Reply> Call(const Context& ctx, const std::function<std::string(uint32_t)>& make,
                       bool retry, uint64_t* generation = nullptr);

  // Sends requests `make(id)` on the connection `generation` (a handle's), keeping up to `window`
  // of them on the wire at once, and hands the replies to `take` in the order their requests were
  // sent. `take` answers whether to send more; the replies of requests already sent are then read
  // and dropped. Fails like Call with a handle when the connection was made again.
  Error Pipeline(const Context& ctx, uint64_t generation, size_t window,
                 const std::function<std::string(uint32_t)>& make,
                 const std::function<bool(Reply&&)>& take);

  // One round of the keep-alive: when nobody uses the connection and it has been idle for
  // `idle`, checks it with a request; makes a dropped or down connection again. Gives way at once
  // to a caller holding the connection.
  void KeepAlive(const Context& ctx, Duration idle);

  // Closes a handle on the server without waiting: the close is sent before the next request.
  // Never blocks, so it may run from any thread (a context's end closes a file).
  void CloseHandle(std::string handle, uint64_t generation);

 private:
  class Turn;
  Error dialLocked(const Context& ctx);
  // The reason a down session gives for failing at once; empty when it is not down.
  Error downError();
  // After a connection failed under the turn: a silent server, or one that could not be reached
  // again, makes the session down when a keep-alive will try again.
  void noteFailureLocked(const Context& ctx, const Error& err);
  void flushClosesLocked(const Context& ctx);

  const Options o_;
  const Target asked_;
  const Resolved r_;
  const std::shared_ptr<Lookups> lookups_;
  Passphrase pass_;  // owned by whoever holds the turn
  UniqueFd wake_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
  std::vector<std::pair<std::string, uint64_t>> closes_;  // guarded by mu_
  Error down_;                                            // guarded by mu_

  // Owned by whoever holds the turn.
  std::unique_ptr<Conn> conn_;
  uint64_t generation_ = 0;
  uint32_t nextId_ = 1;
  std::chrono::steady_clock::time_point lastUsed_{};
};

}  // namespace orva::sftpfs::detail
