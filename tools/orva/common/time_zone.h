// The command's time zone setting, made once at start.
#pragma once

namespace orva::cli {

// Sets TZ to the system's zone file when it is unset, before any thread starts. The zone stays
// the same, but the C library then loads it once: with TZ unset it looks at /etc/localtime again
// on every time conversion, and libarchive converts the time of every zip entry it reads (two
// system calls each; 40,000 of them to reach the last entry of a zip of 10,000).
void LoadTimeZoneOnce();

}  // namespace orva::cli
