// Decoder libraries loaded with dlopen when a picture of theirs is first decoded. Linked at
// start-up, libtiff, libheif, libjxl and librsvg with what they need (codecs, glib, cairo, pango)
// would cost every start of a previewer, most of whose runs never meet such a picture.
//
// Each library's functions are called through a table whose types come from the library's own
// headers, so a call through it is checked by the compiler as a direct call would be. A table is
// loaded once per process, in this process, before a bounded decode forks: a first dlopen in a
// forked child could meet the loader's lock as another thread held it at the fork.
#pragma once

#include <type_traits>

#include "orva/base/expected.h"

namespace orva::picture::detail {

// A library once loaded stays loaded: functions taken from it may be called at any time
// afterwards, from any thread. Errors name the library and what is missing.
class LoadedLibrary {
 public:
  static Expected<LoadedLibrary> Open(const char* soname);
  // Fills `fn` with the function `name`; remembers the first one missing.
  template <typename Fn>
  void Take(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(symbol(name));
  }
  // The error for the first function not found, or success.
  Error Missing() const;

 private:
  void* symbol(const char* name);
  const char* soname_ = nullptr;
  void* handle_ = nullptr;
  const char* missing_ = nullptr;
};

// The members of a table, from an X-macro list of function names; and the loading of each, from
// a LoadedLibrary named `l` into a table named `t`.
#define ORVA_LOADED_MEMBER(name) std::add_pointer_t<decltype(::name)> name = nullptr;
#define ORVA_LOADED_TAKE(name) l.Take(t.name, #name);

}  // namespace orva::picture::detail
