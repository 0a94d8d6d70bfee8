#include "archivefs/libarchive.h"

#include <dlfcn.h>

#include <type_traits>

#include <fmt/format.h>

namespace orva::archivefs::detail {

Expected<LibArchive> LibArchive::Load(const char* soname) {
  // The library stays loaded once it is: functions taken from it may be called at any time
  // afterwards, from any thread.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Error::New(
        fmt::format("libarchive: cannot load {}: {}", soname, why ? why : "unknown reason"));
  }
  LibArchive lib;
  const char* missing = nullptr;
  const auto take = [&](auto& fn, const char* name) {
    void* sym = dlsym(handle, name);
    if (!sym && !missing) missing = name;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
#define ORVA_LIBARCHIVE_TAKE(name) take(lib.name, #name);
  ORVA_LIBARCHIVE_FUNCTIONS(ORVA_LIBARCHIVE_TAKE)
#undef ORVA_LIBARCHIVE_TAKE
  if (missing) {
    dlclose(handle);
    return Error::New(fmt::format("libarchive: {} has no function {}", soname, missing));
  }
  return lib;
}

const Expected<LibArchive>& LibArchive::Process() {
  static const Expected<LibArchive> lib = Load(ORVA_LIBARCHIVE_SONAME);
  return lib;
}

}  // namespace orva::archivefs::detail
