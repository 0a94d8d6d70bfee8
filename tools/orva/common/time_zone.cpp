#include "time_zone.h"

#include <cstdlib>

namespace orva::cli {

void LoadTimeZoneOnce() {
  // A leading colon: the rest names a zone file, read once and kept.
  if (std::getenv("TZ") == nullptr) (void)::setenv("TZ", ":/etc/localtime", 0);
}

}  // namespace orva::cli
