#include "browse/preview_worker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <iterator>
#include <utility>

namespace orva::cli::browse {
namespace {

// How much nicer than the rest of the process the preloading thread runs.
constexpr int kPreloadNice = 10;

}  // namespace

PreviewWorker::PreviewWorker(std::shared_ptr<preview::Cache> cache,
                             std::shared_ptr<ArchiveLocations> archives,
                             std::function<void()> ready)
    : cache_(std::move(cache)),
      archives_(std::move(archives)),
      ready_(std::move(ready)),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }),
      preloader_([this](std::stop_token stop) { preload(std::move(stop)); }) {}

PreviewWorker::~PreviewWorker() {
  {
    std::lock_guard lock(mu_);
    if (building_) building_->Cancel();
    if (preloadScope_) preloadScope_->Cancel();
  }
  preloader_.request_stop();
  thread_.request_stop();
  preloader_.join();
  thread_.join();
}

void PreviewWorker::Preload(std::vector<preview::Request> near, uint64_t gen, bool firstIsNext) {
  std::lock_guard lock(mu_);
  nextGen_ = gen;
  frontIsNext_ = firstIsNext && !near.empty();
  next_.reset();
  bool stillNear = false;
  for (const preview::Request& r : near) stillNear |= r.Loc.Path == preloading_;
  if (preloadScope_ && !stillNear) preloadScope_->Cancel();
  near_.assign(std::make_move_iterator(near.begin()), std::make_move_iterator(near.end()));
  wake_.notify_all();
}

void PreviewWorker::preload(std::stop_token stop) {
  // Below the cursor's own preview and below the input thread: a neighbour's preview that is
  // late costs nothing, a late answer to a key does.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kPreloadNice);
  std::unique_lock lock(mu_);
  const auto ready = [this] { return !near_.empty() && !wanted_ && !building_; };
  while (wake_.wait(lock, stop, ready)) {
    preview::Request req = std::move(near_.front());
    near_.pop_front();
    const bool isNext = std::exchange(frontIsNext_, false);
    const uint64_t gen = nextGen_;
    auto scope = std::make_shared<CancelScope>(Context::Background());
    preloadScope_ = scope;
    preloading_ = req.Loc.Path;
    lock.unlock();
    const Located at{req.Loc, {}};
    const std::string path = req.Loc.Path;
    // Kept by the cache; the result itself is wanted only for the next entry.
    preview::Result r = archives_->Build(scope->context(), *cache_, std::move(req), at, path);
    lock.lock();
    preloadScope_.reset();
    preloading_.clear();
    // A newer Preload (the cursor moved) wants another entry's; a cancelled build is no result.
    if (isNext && gen == nextGen_ && !scope->context().Err()) {
      next_ = Done{gen, std::move(r)};
      lock.unlock();
      ready_();
      lock.lock();
    }
  }
}

void PreviewWorker::Want(uint64_t gen, preview::Request req) {
  std::lock_guard lock(mu_);
  latest_ = gen;
  wanted_ = std::move(req);
  done_.reset();
  if (building_) building_->Cancel();
  wake_.notify_all();
}

std::optional<PreviewWorker::Done> PreviewWorker::TakeNext() {
  std::lock_guard lock(mu_);
  return std::exchange(next_, std::nullopt);
}

std::optional<PreviewWorker::Done> PreviewWorker::Take() {
  std::lock_guard lock(mu_);
  return std::exchange(done_, std::nullopt);
}

void PreviewWorker::HandHelpersUpright(std::shared_ptr<preview::ImageCache> images) {
  std::lock_guard lock(mu_);
  helperImages_ = std::move(images);
}

namespace {

// The result with its picture's file (a picture's own, or a video's frame, a cover, a page)
// replaced by the one to hand a helper, when that differs. A copy that cannot be made leaves the
// picture as it is: drawn on its side, or not drawn by a helper that cannot read it.
void handUpright(const Context& ctx, preview::ImageCache& images, preview::Result& r) {
  if (!r.Image || r.Image->Local.empty()) return;
  auto path = images.HelperPath(ctx, r.Image->Local);
  if (!path.ok() || *path == r.Image->Local) return;
  auto upright = std::make_shared<preview::ImageRef>(*r.Image);
  upright->Local = std::move(*path);
  r.Image = std::move(upright);
}

}  // namespace

void PreviewWorker::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (wake_.wait(lock, stop, [this] { return wanted_.has_value(); })) {
    preview::Request req = std::move(*wanted_);
    wanted_.reset();
    const uint64_t gen = latest_;
    auto scope = std::make_shared<CancelScope>(Context::Background());
    building_ = scope;
    const std::shared_ptr<preview::ImageCache> helperImages = helperImages_;
    lock.unlock();
    const Located at{req.Loc, {}};
    const std::string path = req.Loc.Path;
    preview::Result r = archives_->Build(scope->context(), *cache_, std::move(req), at, path);
    if (helperImages) handUpright(scope->context(), *helperImages, r);
    lock.lock();
    building_.reset();
    wake_.notify_all();            // the preloader may go on
    if (gen != latest_) continue;  // overtaken: the newer request is already waiting
    done_ = Done{gen, std::move(r)};
    lock.unlock();
    ready_();
    lock.lock();
  }
}

}  // namespace orva::cli::browse
