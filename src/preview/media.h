// The media builder's table rules, for tests.
#pragma once

#include <cstdint>
#include <string>

namespace orva::preview::detail {

// The name of a channel layout from a channel count: "" for 0, "mono", "stereo", "5.1", "7.1",
// else "N ch".
std::string channels(int64_t n);

}  // namespace orva::preview::detail
