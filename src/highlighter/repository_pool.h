// The repositories behind the lexers, and the pool that lends them out to one thread at a time.
//
// A repository (of either engine, engine_interface.h) loads a definition (and the definitions it
// includes, and each rule's pattern) the first time it is used, and keeps per-search state with
// its patterns; neither engine's is safe from two threads at once. A shared repository would need
// a lock around every highlight; a pool of private repositories needs one only for the moment a
// repository is taken or given back.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "highlighter/engine_interface.h"
#include "highlighter/ksyntax/module_loader.h"
#include "orva/base/expected.h"

namespace orva::highlighter::detail {

// A repository in the pool, with the names of the definitions it has already loaded.
class PooledRepository {
 public:
  explicit PooledRepository(std::unique_ptr<engine::Repository> repo) : repo_(std::move(repo)) {}
  PooledRepository(const PooledRepository&) = delete;
  PooledRepository& operator=(const PooledRepository&) = delete;

  engine::Repository& repository() { return *repo_; }

  // Whether this repository has highlighted with the definition of that name, so that loading it
  // again is not needed; noted by the repository's holder.
  bool HasUsed(std::string_view lexer) const;
  void NoteUsed(std::string_view lexer);
  // Loads the definition of that name (and those it includes) and notes it as used; false when
  // the repository has no such definition.
  bool Load(std::string_view lexer);

 private:
  std::unique_ptr<engine::Repository> repo_;
  std::set<std::string, std::less<>> used_;  // definition names; hundreds once all are loaded
};

class RepositoryPool;

// A repository on loan; gives it back to the pool when it goes away.
class Lease {
 public:
  Lease(RepositoryPool* pool, std::unique_ptr<PooledRepository> repo)
      : pool_(pool), repo_(std::move(repo)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) noexcept = delete;
  ~Lease();

  PooledRepository& operator*() const { return *repo_; }
  PooledRepository* operator->() const { return repo_.get(); }

 private:
  RepositoryPool* pool_;  // borrowed: the process-wide pool
  std::unique_ptr<PooledRepository> repo_;
};

class RepositoryPool {
 public:
  // Where a pool's repositories come from: an engine (the native one, or the module's), asked for
  // only when a repository is first needed (loading the module maps the lexing library), and
  // outliving the pool.
  using EngineSource = std::function<Expected<const engine::Engine*>()>;

  // A pool whose repositories come from `engine`. When there is none, every Acquire fails with
  // its error and WarmUp builds nothing.
  RepositoryPool(size_t maxIdle, EngineSource engine)
      : engine_(std::move(engine)), maxIdle_(maxIdle) {}
  // A pool over the engine of an already loaded (or failed) module, borrowed.
  RepositoryPool(size_t maxIdle, const Expected<LexingModule>& module)
      : RepositoryPool(maxIdle, [&module]() -> Expected<const engine::Engine*> {
          if (!module.ok()) return module.error();
          return &module->engine();
        }) {}

  // An idle repository that has already used `lexer` when there is one (its definitions are
  // loaded), else the most recently used idle one, else a new one. Never waits for another
  // thread's highlight; while a repository is being warmed up it waits for that one instead of
  // building its own, which would cost the same again.
  // Fails only when there is no engine (the lexing module could not be loaded).
  Expected<Lease> Acquire(std::string_view lexer = {});

  // Announces a repository that WarmUp will build: Acquire waits for it from now on. Each call
  // must be followed by one WarmUp.
  void ExpectWarmUp();
  // Builds a repository, runs `prepare` on it (to load definitions) and puts it in the pool; only
  // ends the warm-up when there is no engine.
  void WarmUp(const std::function<void(PooledRepository&)>& prepare);

  // Builds a repository of its own, outside the pool, loads every definition into it and then
  // puts it in the pool in place of the idle ones, which know only some of what it knows.
  // Nobody waits for it meanwhile: callers take the repositories the pool already has, or build
  // their own. When `stop` is requested it ends after the definition it is loading, and drops
  // the half-loaded repository. Without an engine it returns at once.
  void LoadEveryDefinition(std::stop_token stop);

  // The process-wide pool, over the process's engine (chosen, and the module loaded if it is the
  // one, when the first repository is needed, not when the pool is made). It keeps at most twice
  // the number of hardware threads idle; repositories made during a burst beyond that are
  // dropped when given back.
  static RepositoryPool& Shared();

 private:
  friend class Lease;
  void Release(std::unique_ptr<PooledRepository> repo);
  std::unique_ptr<PooledRepository> build();

  EngineSource engine_;
  std::mutex mu_;
  std::condition_variable released_;  // a repository went back to the pool
  std::vector<std::unique_ptr<PooledRepository>> idle_;
  int warming_ = 0;  // repositories being built by WarmUp
  size_t maxIdle_;
};

}  // namespace orva::highlighter::detail
