// Builds the preview of the entry under the cursor away from the input thread. Only the newest
// request matters: a request that arrives while another is built cancels that build (a slow
// tool is killed), and a result that was overtaken is dropped instead of handed over.
// A second thread builds the previews of the entries around the cursor into the result cache
// meanwhile, at a lower priority and only while the cursor's own preview is not being built, so
// that moving on to them is answered from the cache.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/archive_locations.h"
#include "orva/base/context.h"
#include "orva/preview/cache.h"
#include "orva/preview/image_cache.h"

namespace orva::cli::browse {

class PreviewWorker {
 public:
  // `ready` is called on the worker's thread each time a result can be taken; it must not block.
  // An archive previews as its top level, through `archives`.
  PreviewWorker(std::shared_ptr<preview::Cache> cache, std::shared_ptr<ArchiveLocations> archives,
                std::function<void()> ready);
  // Cancels the build under way and joins the thread.
  ~PreviewWorker();
  PreviewWorker(const PreviewWorker&) = delete;
  PreviewWorker& operator=(const PreviewWorker&) = delete;

  // Asks for the preview of `req` under the caller's number `gen`, which must grow from call to
  // call. Never waits for a build. Safe from any thread.
  void Want(uint64_t gen, preview::Request req);

  struct Done {
    uint64_t Gen = 0;
    preview::Result Result;
  };
  // Asks for the previews of `near` (the entries next to the cursor, the likeliest next first)
  // to be built into the result cache, in place of those asked for before; a build under way for
  // an entry no longer among them is cancelled (the cursor has moved far). Never waits. When
  // `firstIsNext`, the first of them is the entry the next key leads to: its result is handed
  // over too (TakeNext) under the caller's number `gen`, so that its picture can be made ready.
  void Preload(std::vector<preview::Request> near, uint64_t gen = 0, bool firstIsNext = false);
  // The result of the next entry asked for by the newest Preload, once, when it is built.
  std::optional<Done> TakeNext();

  // The result of the newest request, once, when it is finished.
  std::optional<Done> Take();

  // From now on a picture's result names the file to hand an ueberzug helper, which draws the
  // pixels as stored: a photo taken with the camera turned is made upright into `images` on the
  // worker's thread (it may take a second), so that the input thread never waits for it.
  void HandHelpersUpright(std::shared_ptr<preview::ImageCache> images);

 private:
  void run(std::stop_token stop);
  void preload(std::stop_token stop);

  std::shared_ptr<preview::Cache> cache_;
  std::shared_ptr<ArchiveLocations> archives_;
  std::function<void()> ready_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::optional<preview::Request> wanted_;  // guarded by mu_: not yet taken by the worker
  uint64_t latest_ = 0;                     // guarded by mu_: the number of the newest request
  std::optional<Done> done_;                // guarded by mu_
  std::shared_ptr<CancelScope> building_;   // guarded by mu_: the build under way, if any
  std::shared_ptr<preview::ImageCache> helperImages_;  // guarded by mu_
  std::deque<preview::Request> near_;                  // guarded by mu_: not yet preloaded
  std::string preloading_;                             // guarded by mu_: the path being preloaded
  std::shared_ptr<CancelScope> preloadScope_;          // guarded by mu_: its build
  bool frontIsNext_ = false;  // guarded by mu_: near_'s first is the next entry, not yet taken
  uint64_t nextGen_ = 0;      // guarded by mu_: the number of the newest Preload
  std::optional<Done> next_;  // guarded by mu_
  std::jthread thread_;       // last: they start when everything above is made
  std::jthread preloader_;
};

}  // namespace orva::cli::browse
