// The previewer command file managers run once per preview. It is kept small to start: it hands
// the call to the user's preview server and passes back the exit status, and only when no server
// can serve it does it become the full orva program (`orva preview`), which gives the same output.
#pragma once

namespace orva::client {

// `clear`: called as the cleaner (lf's `set cleaner`), which is a preview call with --clear.
int runPreviewClient(int argc, char** argv, bool clear);

}  // namespace orva::client
