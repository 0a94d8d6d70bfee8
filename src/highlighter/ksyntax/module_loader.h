// Loading the lexing module (liborva-lexing.so, built from module.cpp) with dlopen: the
// highlighter's only way to the lexing library and its KSyntaxHighlighting engine, so that
// programs which never take that engine never load the library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "highlighter/engine_interface.h"
#include "orva/base/expected.h"

namespace orva::highlighter::detail {

// A loaded module, unloaded when it goes. Move-only (by its handle).
class LexingModule {
 public:
  // The first of `candidates` (paths of the module file) that loads, exports the entry symbol
  // and carries this build's identity. Fails with the reason of every candidate ("highlighter:
  // cannot load the lexing module: /a/liborva-lexing.so: cannot open shared object file...; /b/
  // ...: built by another build (...)").
  static Expected<LexingModule> Load(const std::vector<std::string>& candidates);

  // Where this build looks for its module, in order: next to the running program as installed,
  // the configured install directory, this build tree.
  static std::vector<std::string> Candidates();

  // The process's module, loaded on the first call from Candidates() and kept for the process's
  // life; the error says why there is none.
  static const Expected<LexingModule>& Process();

  const engine::Engine& engine() const { return *engine_; }
  const std::string& path() const { return path_; }

  // Closes a dlopen handle.
  struct Unload {
    void operator()(void* handle) const;
  };
  using Handle = std::unique_ptr<void, Unload>;

 private:
  LexingModule(Handle handle, const engine::Engine* engine, std::string path)
      : handle_(std::move(handle)), engine_(engine), path_(std::move(path)) {}

  Handle handle_;
  const engine::Engine* engine_;
  std::string path_;
};

}  // namespace orva::highlighter::detail
