#include "orva/sftpfs/sftpfs.h"
#include "sftpfs/session.h"
#include "sftpfs/volume.h"

namespace orva::sftpfs {

Sessions::Sessions(Options o) : opts_(std::move(o)) {}
Sessions::~Sessions() = default;

Expected<std::shared_ptr<vfs::FS>> Sessions::Open(const Context& ctx, const Target& t) {
  detail::Resolved r;
  // Only the configuration is read here; no connection is made.
  auto configured = detail::Configure(opts_, t, &r);
  if (!configured.ok()) return configured.error();
  std::shared_ptr<detail::Session> s;
  {
    std::lock_guard g(mu_);
    auto& slot = byKey_[r.key()];
    if (!slot) slot = std::make_shared<detail::Session>(opts_, t, r);
    s = slot;
  }
  if (Error e = s->Connect(ctx)) return e;
  return std::shared_ptr<vfs::FS>(std::make_shared<detail::SftpFS>(std::move(s)));
}

}  // namespace orva::sftpfs
