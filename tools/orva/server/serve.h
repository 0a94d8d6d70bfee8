// The preview server: one per user, kept warm between the previews a file manager asks for.
#pragma once

#include <string>
#include <vector>

namespace orva::cli {

// `orva serve [--idle TIME]`: serves previews on the user's socket until no request came for
// TIME (default 10 minutes), until a client of another build asks, or until SIGINT, SIGTERM or
// SIGHUP. Answers 0 when it served and ended, 0 too when another server already serves (and
// says so), 1 when the socket directory is refused or the socket cannot be made.
int serveMain(const std::vector<std::string>& args);

}  // namespace orva::cli
