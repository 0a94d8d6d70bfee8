// Host name lookups that a caller can stop waiting for. The system's resolver blocks and knows
// nothing of contexts, so each lookup runs on a thread of its own; a caller whose context ends
// returns at once, and the thread, still owned here, is joined when its lookup returns (at the
// next lookup, or when the last owner of this object lets go).
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/base/unique_fd.h"
#include "orva/sftpfs/sftpfs.h"

namespace orva::sftpfs::detail {

class Lookups {
 public:
  explicit Lookups(Resolver r);
  ~Lookups();
  Lookups(const Lookups&) = delete;
  Lookups& operator=(const Lookups&) = delete;

  // The addresses of `host` for `port`: a numeric address at once, a name through the resolver
  // under `ctx` (its error when it ends first). Errors carry "host name lookup" and the host.
  // Refuses a new lookup while kMaxRunning are still under way (a resolver that hangs must not
  // gather threads without end).
  Expected<std::vector<Address>> Find(const Context& ctx, const std::string& host, int port);

  static constexpr size_t kMaxRunning = 8;

 private:
  struct Pending;
  void reapLocked();

  const Resolver resolve_;
  std::mutex mu_;
  std::list<std::pair<std::shared_ptr<Pending>, std::jthread>> running_;  // guarded by mu_
};

// A TCP connection to the first of `addrs` that answers, non-blocking, made under `ctx` (woken
// by `wakeFd` when the context ends). Errors name `where`.
Expected<UniqueFd> ConnectTo(const Context& ctx, const std::vector<Address>& addrs, int wakeFd,
                             const std::string& where);

}  // namespace orva::sftpfs::detail
