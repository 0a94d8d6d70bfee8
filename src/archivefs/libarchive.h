// libarchive, loaded with dlopen when the first archive is read. Linked at start-up, it and the
// ten libraries its decompressors need (libxml2, ICU, nettle, ...) cost about 3.5 ms at every
// start of a previewer, most of whose runs never look into an archive.
//
// The functions are called through a table whose types come from libarchive's own headers, so a
// call through it is checked by the compiler exactly as a direct call would be.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "orva/base/expected.h"

// Every libarchive function this volume calls.
#define ORVA_LIBARCHIVE_FUNCTIONS(X)            \
  X(archive_read_new)                           \
  X(archive_read_free)                          \
  X(archive_read_set_callback_data)             \
  X(archive_read_set_read_callback)             \
  X(archive_read_set_seek_callback)             \
  X(archive_read_set_skip_callback)             \
  X(archive_read_open1)                         \
  X(archive_read_next_header)                   \
  X(archive_read_data)                          \
  X(archive_read_has_encrypted_entries)         \
  X(archive_format)                             \
  X(archive_errno)                              \
  X(archive_error_string)                       \
  X(archive_set_error)                          \
  X(archive_read_support_format_7zip)           \
  X(archive_read_support_format_ar)             \
  X(archive_read_support_format_cab)            \
  X(archive_read_support_format_cpio)           \
  X(archive_read_support_format_iso9660)        \
  X(archive_read_support_format_lha)            \
  X(archive_read_support_format_rar)            \
  X(archive_read_support_format_rar5)           \
  X(archive_read_support_format_tar)            \
  X(archive_read_support_format_warc)           \
  X(archive_read_support_format_xar)            \
  X(archive_read_support_format_zip)            \
  X(archive_read_support_format_zip_streamable) \
  X(archive_read_support_filter_bzip2)          \
  X(archive_read_support_filter_compress)       \
  X(archive_read_support_filter_gzip)           \
  X(archive_read_support_filter_lz4)            \
  X(archive_read_support_filter_lzip)           \
  X(archive_read_support_filter_lzma)           \
  X(archive_read_support_filter_xz)             \
  X(archive_read_support_filter_zstd)           \
  X(archive_entry_pathname)                     \
  X(archive_entry_pathname_utf8)                \
  X(archive_entry_symlink)                      \
  X(archive_entry_symlink_utf8)                 \
  X(archive_entry_hardlink)                     \
  X(archive_entry_size_is_set)                  \
  X(archive_entry_size)                         \
  X(archive_entry_mtime_is_set)                 \
  X(archive_entry_mtime)                        \
  X(archive_entry_mtime_nsec)                   \
  X(archive_entry_mode)                         \
  X(archive_entry_is_encrypted)

namespace orva::archivefs::detail {

struct LibArchive {
#define ORVA_LIBARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
  ORVA_LIBARCHIVE_FUNCTIONS(ORVA_LIBARCHIVE_POINTER)
#undef ORVA_LIBARCHIVE_POINTER

  // Loads the library by `soname` along the dynamic linker's usual paths, and every function
  // above from it. Errors: "libarchive: cannot load SONAME: <the loader's reason>", or the name
  // of a function the library lacks.
  static Expected<LibArchive> Load(const char* soname);

  // The process's libarchive, loaded on the first call and kept for the process's life (it is
  // never unloaded: sessions on any thread may be using it); the error says why there is none.
  static const Expected<LibArchive>& Process();
};

}  // namespace orva::archivefs::detail
