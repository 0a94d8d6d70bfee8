// `orva browse [DIR]`: a two-pane terminal browser. The listing of DIR on the left, the preview of
// the entry under the cursor on the right (text, listings, PDF text, media tables, pictures drawn
// by the display actor into the pane), built off the input thread so that keys never wait.
#pragma once

#include <string>
#include <vector>

namespace orva::cli::browse {

// Runs the browser with the arguments after "browse" (options and at most one directory; a file
// opens its directory with the cursor on it). Answers the process's exit status: 0 after q or
// Ctrl-C, 2 for a usage error, 1 when the terminal or the directory cannot be used, 128 + the
// signal's number after SIGINT, SIGTERM or SIGHUP.
int Main(const std::vector<std::string>& args);

}  // namespace orva::cli::browse
