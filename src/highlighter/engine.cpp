#include "highlighter/engine.h"

#include "highlighter/process_backend.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace orva::highlighter::detail {

namespace {

// Building a repository of the lexing library reads the definition index and the themes through
// Qt's resource and file machinery, and tearing one down goes back through it; keep two of these
// from overlapping, which costs nothing once the pool has its engines.
std::mutex& constructionMutex() {
  static std::mutex mu;
  return mu;
}

void destroy(std::unique_ptr<Engine> engine) {
  if (engine == nullptr) return;
  std::lock_guard lock(constructionMutex());
  engine.reset();
}

}  // namespace

Lease::~Lease() {
  if (engine_ != nullptr) pool_->Release(std::move(engine_));
}

bool Engine::HasUsed(std::string_view lexer) const { return used_.contains(lexer); }

void Engine::NoteUsed(std::string_view lexer) { used_.emplace(lexer); }

bool Engine::Load(std::string_view lexer) {
  auto tokenizer = repo_->NewTokenizer(lexer);
  if (tokenizer == nullptr) return false;
  // The library loads a definition, and every definition it includes, on its first line.
  std::vector<backend::Span> spans;
  tokenizer->Line(u"x", spans);
  NoteUsed(lexer);
  return true;
}

std::unique_ptr<Engine> EnginePool::build() {
  std::lock_guard lock(constructionMutex());
  return std::make_unique<Engine>(backend_().value()->NewRepository());
}

Expected<Lease> EnginePool::Acquire(std::string_view lexer) {
  if (auto backend = backend_(); !backend.ok()) return backend.error();
  {
    std::unique_lock lock(mu_);
    released_.wait(lock, [&] { return !idle_.empty() || warming_ == 0; });
    if (!idle_.empty()) {
      auto pick = idle_.end() - 1;
      if (!lexer.empty()) {
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
          if ((*it)->HasUsed(lexer)) {
            pick = std::prev(it.base());
            break;
          }
        }
      }
      auto engine = std::move(*pick);
      idle_.erase(pick);
      return Lease(this, std::move(engine));
    }
  }
  return Lease(this, build());
}

void EnginePool::Release(std::unique_ptr<Engine> engine) {
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < maxIdle_) idle_.push_back(std::move(engine));
  }
  released_.notify_all();
  destroy(std::move(engine));
}

void EnginePool::ExpectWarmUp() {
  std::lock_guard lock(mu_);
  ++warming_;
}

void EnginePool::WarmUp(const std::function<void(Engine&)>& prepare) {
  std::unique_ptr<Engine> engine;
  if (backend_().ok()) {
    engine = build();
    prepare(*engine);
  }
  {
    std::lock_guard lock(mu_);
    --warming_;
  }
  if (engine != nullptr) {
    Release(std::move(engine));
  } else {
    released_.notify_all();
  }
}

void EnginePool::LoadEveryDefinition(std::stop_token stop) {
  if (!backend_().ok()) return;
  std::unique_ptr<Engine> full = build();
  for (const std::string& name : full->repository().Names()) {
    if (stop.stop_requested()) {
      destroy(std::move(full));
      return;
    }
    full->Load(name);
  }
  std::vector<std::unique_ptr<Engine>> replaced;
  {
    std::lock_guard lock(mu_);
    replaced.swap(idle_);
    idle_.push_back(std::move(full));
  }
  released_.notify_all();
  for (auto& engine : replaced) destroy(std::move(engine));
}

EnginePool& EnginePool::Shared() {
  // Never destroyed: tearing down every engine's definitions at exit costs time and buys
  // nothing, and a highlight still running on another thread at exit keeps a valid pool.
  static EnginePool* const pool =
      new EnginePool(std::max<size_t>(4, 2 * std::thread::hardware_concurrency()),
                     BackendSource([] { return ProcessBackend(); }));
  return *pool;
}

}  // namespace orva::highlighter::detail
