// The preview request the command's options ask for: the same limits, theme, tools and picture
// cache for a one-shot preview and for every entry the browser shows.
#pragma once

#include <memory>

#include "options.h"
#include "orva/preview/request.h"
#include "orva/preview/tools.h"
#include "orva/vfs/location.h"

namespace orva::cli {

// The outside tools the options name, with their time-out.
std::shared_ptr<const preview::Tools> toolsFor(const Options& o);
// The frame, cover and page tools the options name, and the desktop's thumbnail cache: for a host
// that draws a result's picture above its table or text (the command does; the browser, the
// previewer and the server draw pictures of kind Image alone so far, and leave it unset).
std::shared_ptr<const preview::PictureTools> picturesFor(const Options& o);

// A request for `loc` with the options' limits, theme and hidden setting and `tools`; the image
// cache is left to the caller (it depends on the volume).
preview::Request requestFor(const Options& o, vfs::Location loc,
                            std::shared_ptr<const preview::Tools> tools);

}  // namespace orva::cli
