// The media builder's table rules, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orva/preview/result.h"

namespace orva::preview::detail {

// The name of a channel layout from a channel count: "" for 0, "mono", "stereo", "5.1", "7.1",
// else "N ch".
std::string channels(int64_t n);

// The rest of buildMedia once the probing tool has answered: `report` (its JSON output) decoded
// into the media fields of Meta and the table lines; kind `k`, or Error with the decoding error
// wrapped as "ffprobe output: ...". Values from the report are shown with visible stand-ins.
Result mediaFromReport(std::string_view report, Result res, Kind k);

}  // namespace orva::preview::detail
