#include "highlighter/repository_pool.h"

#include "highlighter/engine_choice.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace orva::highlighter::detail {

namespace {

// Building a repository of the KSyntaxHighlighting engine reads the definition index and the
// themes through Qt's resource and file machinery, and tearing one down goes back through it;
// keep two of these from overlapping (for either engine: it costs nothing once the pool has its
// repositories).
std::mutex& constructionMutex() {
  static std::mutex mu;
  return mu;
}

void destroy(std::unique_ptr<PooledRepository> repo) {
  if (repo == nullptr) return;
  std::lock_guard lock(constructionMutex());
  repo.reset();
}

}  // namespace

Lease::~Lease() {
  if (repo_ != nullptr) pool_->Release(std::move(repo_));
}

bool PooledRepository::HasUsed(std::string_view lexer) const { return used_.contains(lexer); }

void PooledRepository::NoteUsed(std::string_view lexer) { used_.emplace(lexer); }

bool PooledRepository::Load(std::string_view lexer) {
  auto tokenizer = repo_->NewTokenizer(lexer);
  if (tokenizer == nullptr) return false;
  // Both engines load a definition, and every definition it includes, on its first line.
  std::vector<engine::Span> spans;
  tokenizer->Line(u"x", spans);
  NoteUsed(lexer);
  return true;
}

std::unique_ptr<PooledRepository> RepositoryPool::build() {
  std::lock_guard lock(constructionMutex());
  return std::make_unique<PooledRepository>(engine_().value()->NewRepository());
}

Expected<Lease> RepositoryPool::Acquire(std::string_view lexer) {
  if (auto engine = engine_(); !engine.ok()) return engine.error();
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
      auto repo = std::move(*pick);
      idle_.erase(pick);
      return Lease(this, std::move(repo));
    }
  }
  return Lease(this, build());
}

void RepositoryPool::Release(std::unique_ptr<PooledRepository> repo) {
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < maxIdle_) idle_.push_back(std::move(repo));
  }
  released_.notify_all();
  destroy(std::move(repo));
}

void RepositoryPool::ExpectWarmUp() {
  std::lock_guard lock(mu_);
  ++warming_;
}

void RepositoryPool::WarmUp(const std::function<void(PooledRepository&)>& prepare) {
  std::unique_ptr<PooledRepository> repo;
  if (engine_().ok()) {
    repo = build();
    prepare(*repo);
  }
  {
    std::lock_guard lock(mu_);
    --warming_;
  }
  if (repo != nullptr) {
    Release(std::move(repo));
  } else {
    released_.notify_all();
  }
}

void RepositoryPool::LoadEveryDefinition(std::stop_token stop) {
  if (!engine_().ok()) return;
  std::unique_ptr<PooledRepository> full = build();
  for (const std::string& name : full->repository().Names()) {
    if (stop.stop_requested()) {
      destroy(std::move(full));
      return;
    }
    full->Load(name);
  }
  std::vector<std::unique_ptr<PooledRepository>> replaced;
  {
    std::lock_guard lock(mu_);
    replaced.swap(idle_);
    idle_.push_back(std::move(full));
  }
  released_.notify_all();
  for (auto& repo : replaced) destroy(std::move(repo));
}

RepositoryPool& RepositoryPool::Shared() {
  // Never destroyed: tearing down every repository's definitions at exit costs time and buys
  // nothing, and a highlight still running on another thread at exit keeps a valid pool.
  static RepositoryPool* const pool =
      new RepositoryPool(std::max<size_t>(4, 2 * std::thread::hardware_concurrency()),
                         EngineSource([] { return ProcessEngine(); }));
  return *pool;
}

}  // namespace orva::highlighter::detail
