/*
 * One mutex guards a single slot each way: Want fills wanted_, the thread in run empties it,
 * builds with the mutex released, and leaves the result in done_ for Take. Want and the destructor
 * reach a running build through building_. A newer number in latest_ voids its result.
 */
#include "browse/preview_worker.h"

#include <utility>

namespace orva::cli::browse {

PreviewWorker::PreviewWorker(std::shared_ptr<preview::Cache> cache,
                             std::shared_ptr<ArchiveLocations> archives,
                             std::function<void()> ready)
    : cache_(std::move(cache)),
      archives_(std::move(archives)),
      ready_(std::move(ready)),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

PreviewWorker::~PreviewWorker() {
  {
    std::lock_guard lock(mu_);
    if (building_) building_->Cancel();
  }
  thread_.request_stop();
  // run looks at the stop token only while waiting, so this lasts until a running build returns.
  thread_.join();
}

void PreviewWorker::Want(uint64_t gen, preview::Request req) {
  std::lock_guard lock(mu_);
  latest_ = gen;
  wanted_ = std::move(req);
  done_.reset();
  if (building_) building_->Cancel();
  wake_.notify_one();
}

std::optional<PreviewWorker::Done> PreviewWorker::Take() {
  std::lock_guard lock(mu_);
  return std::exchange(done_, std::nullopt);
}

void PreviewWorker::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (wake_.wait(lock, stop, [this] { return wanted_.has_value(); })) {
    preview::Request req = std::move(*wanted_);
    wanted_.reset();
    // If this copies 6 and Want(7) comes during the build, 6 != 7 below drops the result.
    const uint64_t gen = latest_;
    auto scope = std::make_shared<CancelScope>(Context::Background());
    building_ = scope;
    lock.unlock();
    // Copied before req is moved into Build.
    const Located at{req.Loc, {}};
    const std::string path = req.Loc.Path;
    preview::Result r = archives_->Build(scope->context(), *cache_, std::move(req), at, path);
    lock.lock();
    building_.reset();
    if (gen != latest_) continue;  // overtaken: the newer request is already waiting
    done_ = Done{gen, std::move(r)};
    // Released so that ready_ can call Take, which locks mu_.
    lock.unlock();
    ready_();
    lock.lock();
  }
}

}  // namespace orva::cli::browse
