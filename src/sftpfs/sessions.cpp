#include "orva/sftpfs/sftpfs.h"

#include <algorithm>
#include <vector>

#include "sftpfs/session.h"
#include "sftpfs/volume.h"

namespace orva::sftpfs {

Sessions::Sessions(Options o)
    : opts_(std::move(o)),
      lookups_(std::make_shared<detail::Lookups>(opts_.Lookup)),
      stopping_(Context::Background()) {
  if (opts_.KeepAlive > Duration::zero()) {
    keeper_ = std::jthread([this](std::stop_token stop) { keepAlive(stop); });
  }
}

Sessions::~Sessions() {
  stopping_.Cancel();
  if (keeper_.joinable()) keeper_.join();
}

// How often a down session is tried again, at most.
constexpr Duration kRetryDown = std::chrono::seconds(2);

void Sessions::keepAlive(std::stop_token stop) {
  const Context& ctx = stopping_.context();
  // Idle connections are checked every KeepAlive; down ones are tried again more often.
  const Duration tick = std::min(opts_.KeepAlive, kRetryDown);
  while (!stop.stop_requested() && !ctx.WaitFor(tick)) {
    std::vector<std::shared_ptr<detail::Session>> all;
    {
      std::lock_guard g(mu_);
      for (const auto& [key, s] : byKey_) all.push_back(s);
    }
    for (const auto& s : all) {
      if (ctx.Done()) return;
      s->KeepAlive(ctx, opts_.KeepAlive);
    }
  }
}

Expected<std::shared_ptr<vfs::FS>> Sessions::Open(const Context& ctx, const Target& t) {
  detail::Resolved r;
  // Only the configuration is read here; no connection is made.
  auto configured = detail::Configure(opts_, t, &r);
  if (!configured.ok()) return configured.error();
  std::shared_ptr<detail::Session> s;
  {
    std::lock_guard g(mu_);
    auto& slot = byKey_[r.key()];
    if (!slot) slot = std::make_shared<detail::Session>(opts_, t, r, lookups_);
    s = slot;
  }
  if (Error e = s->Connect(ctx)) return e;
  return std::shared_ptr<vfs::FS>(std::make_shared<detail::SftpFS>(std::move(s)));
}

}  // namespace orva::sftpfs
