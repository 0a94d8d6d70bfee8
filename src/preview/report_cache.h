// The reports of outside tools (a media probe's JSON, a PDF's text and information), kept on disk
// for the file they were made from, so that a second preview of an unchanged video or PDF runs no
// tool at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/preview/tools.h"

namespace orva::preview::detail {

// What `tools.run(ctx, max, prog, args)` answers for the local file `file`, taken from
// `tools.Reports` when an earlier run of the same program with the same arguments and cap left
// its report there for the file as it is now (its absolute path, size and modification time), or
// else run and, when it succeeds, kept there: written to a temporary file (mode 0600) renamed into
// place in a directory made with mode 0700, so that a killed run never leaves half a report to
// be read. A failed run is not kept, so the next preview tries again. Without a directory, or
// when the file's record cannot be read, the tool simply runs. A report that cannot be written
// is no error. The directory is kept within `tools.ReportsMaxBytes`: a report written past it
// removes those read or written longest ago. Runs on the caller's thread.
// The report kept in `tools.Reports` as `name` for the question `key` (what it was made from, the
// same text as when it was kept), of at most `max` bytes; nothing when there is none, or the file
// is not a whole report this user kept for that question. A report read counts as used.
std::optional<std::string> readKeptReport(const Tools& tools, const std::string& name,
                                          const std::string& key, int64_t max);
// Keeps `report` for `key` as `name` in `tools.Reports` (written whole through a rename, the
// directory 0700, the file 0600) and keeps the directory within `tools.ReportsMaxBytes`. A report
// that cannot be kept is no error: it is made again next time.
void keepReport(const Tools& tools, const std::string& name, const std::string& key,
                const std::string& report);

Expected<std::string> runKept(const Context& ctx, const Tools& tools, int64_t max,
                              const std::string& prog, const std::vector<std::string>& args,
                              const std::string& file);

}  // namespace orva::preview::detail
