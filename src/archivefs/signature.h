// Telling archives from other files by their leading (and, for a zip, trailing) bytes, before
// libarchive is asked. libarchive reads in a worker process with a time bound, so asking it about
// a text file costs a fork and, on a loaded machine, may run into that bound: a file that carries
// no signature of any format or compression read here is no archive, and is answered at once.
#pragma once

#include <cstddef>
#include <span>

#include "archivefs/source.h"
#include "orva/base/context.h"

namespace orva::archivefs::detail {

// The head reaches an ISO 9660 volume descriptor ("CD001" one byte into sector 16 of 2048 bytes);
// the tail holds a zip's end record with the longest comment it may have.
inline constexpr size_t kSignatureHeadBytes = 16 * 2048 + 8;
inline constexpr size_t kSignatureTailBytes = 65'535 + 22;

// Whether a file beginning with `head` and ending with `tail` (they may overlap, or be the same
// bytes for a short file; an empty `tail` when the end cannot be read cheaply) may be an archive
// that libarchive reads with the formats and filters enabled here. Errs on the side of yes: a
// false answer means libarchive would recognise no format in it either. A self-extracting
// program (MZ, ELF) counts as a possible archive.
bool MayBeArchive(std::span<const std::byte> head, std::span<const std::byte> tail);

// MayBeArchive over the bytes of `src`: its head, and its tail unless it is read forward only
// (then libarchive does not look at the end either). A file that cannot be read is a possible
// archive: the reader then says what is wrong with it.
bool SourceMayBeArchive(const Context& ctx, const Source& src);

}  // namespace orva::archivefs::detail
