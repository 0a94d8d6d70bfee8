/*
 * Defines the sentinel errors, constant-initialized so that code running during the static
 * initialization of other sources can already compare against them.
 */
#include "orva/vfs/errors.h"

namespace orva::vfs {

constexpr char kErrReadOnlyText[] = "read-only file system";
constinit const Error ErrReadOnly{Error::SentinelOf<kErrReadOnlyText>()};
constexpr char kSkipDirText[] = "skip this directory";
constinit const Error SkipDir{Error::SentinelOf<kSkipDirText>()};
constexpr char kSkipAllText[] = "skip everything and stop the walk";
constinit const Error SkipAll{Error::SentinelOf<kSkipAllText>()};

}  // namespace orva::vfs
