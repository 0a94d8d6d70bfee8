// INTERIM media builder: the kind alone, no metadata table. The builder that runs the media
// probe replaces this file.
#include "preview/builders.h"

namespace orva::preview::detail {

Result buildMedia(const Context& /*ctx*/, const Request& /*req*/, Result res, Kind k) {
  res.Kind = k;
  return res;
}

}  // namespace orva::preview::detail
