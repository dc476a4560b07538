// Moments of the start-up, written with their CLOCK_MONOTONIC time when the
// environment asks for it: VELMO_STARTUP_TRACE names a file that every mark
// appends one line to,
//
//   <seconds since boot, microsecond precision> <pid> <stage>
//
// Without the variable a mark costs one relaxed load. The file is opened on
// the first mark and never closed; lines are single appends, so marks from
// several threads (and processes, e.g. the web process) do not mix.
#pragma once

#include <string_view>

namespace velmo::support {

void startup_mark(std::string_view stage) noexcept;

// The same, with the stage's name in two parts ("<stage> <subject>").
void startup_mark(std::string_view stage, std::string_view subject) noexcept;

}  // namespace velmo::support
