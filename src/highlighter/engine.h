// The engine behind the lexers: one repository of language definitions, used by one thread at a
// time, and the pool that lends engines out.
//
// A repository loads a definition (and the definitions it includes, and each rule's pattern) the
// first time it is used, and keeps per-search state with its patterns; neither the lexing
// library's nor orva's own is safe from two threads at once. A shared repository would need a
// lock around every highlight; a pool of private repositories needs one only for the moment an
// engine is taken or given back.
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

#include "highlighter/lexing_backend.h"
#include "highlighter/lexing_module.h"
#include "orva/base/expected.h"

namespace orva::highlighter::detail {

class Engine {
 public:
  explicit Engine(std::unique_ptr<backend::Repository> repo) : repo_(std::move(repo)) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  backend::Repository& repository() { return *repo_; }

  // Whether this engine has highlighted with the definition of that name, so that loading it
  // again is not needed; noted by the engine's holder.
  bool HasUsed(std::string_view lexer) const;
  void NoteUsed(std::string_view lexer);
  // Loads the definition of that name (and those it includes) and notes it as used; false when
  // the repository has no such definition.
  bool Load(std::string_view lexer);

 private:
  std::unique_ptr<backend::Repository> repo_;
  std::set<std::string, std::less<>> used_;  // definition names; hundreds once all are loaded
};

class EnginePool;

// An engine on loan; gives it back to the pool when it goes away.
class Lease {
 public:
  Lease(EnginePool* pool, std::unique_ptr<Engine> engine)
      : pool_(pool), engine_(std::move(engine)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) noexcept = delete;
  ~Lease();

  Engine& operator*() const { return *engine_; }
  Engine* operator->() const { return engine_.get(); }

 private:
  EnginePool* pool_;  // borrowed: the process-wide pool
  std::unique_ptr<Engine> engine_;
};

class EnginePool {
 public:
  // Where a pool's engines come from: a backend (the packed definitions, or the module), asked
  // for only when an engine is first needed (loading the module maps the lexing library), and
  // outliving the pool.
  using BackendSource = std::function<Expected<const backend::Module*>()>;

  // A pool whose engines come from `backend`. When there is none, every Acquire fails with its
  // error and WarmUp builds nothing.
  EnginePool(size_t maxIdle, BackendSource backend)
      : backend_(std::move(backend)), maxIdle_(maxIdle) {}
  // A pool over an already loaded (or failed) module, borrowed.
  EnginePool(size_t maxIdle, const Expected<LexingModule>& module)
      : EnginePool(maxIdle, [&module]() -> Expected<const backend::Module*> {
          if (!module.ok()) return module.error();
          return &module->entry();
        }) {}

  // An idle engine that has already used `lexer` when there is one (its definitions are loaded),
  // else the most recently used idle engine, else a new one. Never waits for another thread's
  // highlight; while an engine is being warmed up it waits for that one instead of building its
  // own, which would cost the same again.
  // Fails only when the lexing module could not be loaded.
  Expected<Lease> Acquire(std::string_view lexer = {});

  // Announces an engine that WarmUp will build: Acquire waits for it from now on. Each call must
  // be followed by one WarmUp.
  void ExpectWarmUp();
  // Builds an engine, runs `prepare` on it (to load definitions) and puts it in the pool; only
  // ends the warm-up when there is no module.
  void WarmUp(const std::function<void(Engine&)>& prepare);

  // Builds an engine of its own, outside the pool, loads every definition into it and then
  // puts it in the pool in place of the idle engines, which know only some of what it knows.
  // Nobody waits for it meanwhile: callers take the engines the pool already has, or build
  // their own. When `stop` is requested it ends after the definition it is loading, and drops
  // the half-loaded engine. Without a module it returns at once.
  void LoadEveryDefinition(std::stop_token stop);

  // The process-wide pool, over the process's backend (chosen, and the module loaded if it is
  // the one, when the first engine is needed, not when the pool is made). It keeps at most twice
  // the number of hardware threads idle; engines made during a burst beyond that are dropped when
  // given back.
  static EnginePool& Shared();

 private:
  friend class Lease;
  void Release(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> build();

  BackendSource backend_;
  std::mutex mu_;
  std::condition_variable released_;  // an engine went back to the pool
  std::vector<std::unique_ptr<Engine>> idle_;
  int warming_ = 0;  // engines being built by WarmUp
  size_t maxIdle_;
};

}  // namespace orva::highlighter::detail
