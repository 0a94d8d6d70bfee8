// Points in time and durations shared by the whole library.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orva {

// An instant with nanosecond precision. The local zone is applied only where a time is printed.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;
using Duration = std::chrono::nanoseconds;

// Nanoseconds since 1970-01-01 00:00 UTC: the form a time takes in keys.
inline int64_t UnixNanos(Time t) { return t.time_since_epoch().count(); }

inline Time TimeFromTimespec(int64_t sec, int64_t nsec) {
  return Time(std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec));
}

// The compact text of a duration, as messages show it: "0s", "250ms", "1.5s", "1m30s", "2h0m0s",
// "1.5µs", "-3s".
std::string FormatDuration(Duration d);

}  // namespace orva
