// The builders Build hands an entry to, one source file each. Every builder takes the request
// with its defaults applied and the result as far as Build filled it (path, label, size, mode,
// time, link target), and returns the finished result with everything it did not change copied
// through. A failure becomes kind Error with the cause in Err.
#pragma once

#include <string>
#include <string_view>

#include "orva/base/context.h"
#include "orva/picture/registry.h"
#include "orva/preview/preview.h"

namespace orva::preview::detail {

// A directory, or a link to one: sets Kind (Directory, or Error with Err), Dir and Truncated.
Result buildDir(const Context& ctx, const Request& req, Result res);

// A head that decodes as a picture header. `fi` is the effective record (a link's target's),
// `format` the decoder's format name, `cfg` the header. Sets Kind Image, Image, Meta.ImageFormat,
// Meta.Width, Meta.Height, and Err when a remote copy failed.
Result buildImage(const Context& ctx, const Request& req, Result res, const vfs::FileInfo& fi,
                  const std::string& format, const picture::Header& cfg);

// Extension ".pdf": sets Kind (PDF or Error), Lines, Plain, Truncated, Meta.PageCount, Err.
Result buildPDF(const Context& ctx, const Request& req, Result res);

// An audio (k = Audio) or video (k = Video) extension: sets Kind (k or Error), Lines, Plain, the
// media fields of Meta, Err.
Result buildMedia(const Context& ctx, const Request& req, Result res, Kind k);

// Text. `name` is the last element of the path, `src` the head. Receives Kind Text and Truncated
// telling whether the head was cut; sets Lines, Plain, adds to Truncated; Kind Error with Err on
// failure.
Result highlightInto(const Context& ctx, const Request& req, Result res, std::string_view name,
                     std::string_view src);

}  // namespace orva::preview::detail
