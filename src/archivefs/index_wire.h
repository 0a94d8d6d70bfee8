// An index as bytes: how a worker process hands the index it read to the process that asked.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "archivefs/index.h"
#include "orva/base/expected.h"

namespace orva::archivefs::detail {

std::string EncodeIndex(const Index& ix);

// The index `bytes` hold. Every number is checked against the rest (node numbers in range, one
// node per path, a parent for every node but the top level), so that damaged bytes give an
// error, never an index that a walk could lose itself in. `what` names the archive in messages.
Expected<std::shared_ptr<const Index>> DecodeIndex(std::string_view bytes, std::string_view what);

}  // namespace orva::archivefs::detail
