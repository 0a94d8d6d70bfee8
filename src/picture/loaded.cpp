/*
 * Opens a decoder library and looks up its functions, noting the first one missing so that a
 * caller can take a whole table and check once.
 */
#include "picture/loaded.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace orva::picture::detail {

Expected<LoadedLibrary> LoadedLibrary::Open(const char* soname) {
  // RTLD_NOW makes an unresolved function fail here, not at a later call.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Error::New(fmt::format("cannot load {}: {}", soname, why ? why : "unknown reason"));
  }
  LoadedLibrary lib;
  lib.soname_ = soname;
  lib.handle_ = handle;
  return lib;
}

void* LoadedLibrary::symbol(const char* name) {
  // Searches the library and the libraries it depends on (cairo's functions through librsvg).
  void* sym = dlsym(handle_, name);
  // Only the pointer is kept, so `name` must outlive this object.
  if (sym == nullptr && missing_ == nullptr) missing_ = name;
  return sym;
}

Error LoadedLibrary::Missing() const {
  if (missing_ == nullptr) return {};
  return Error::New(fmt::format("{} has no function {}", soname_, missing_));
}

}  // namespace orva::picture::detail
