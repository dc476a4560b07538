// Running out of memory ends the process at once: a line on the standard error
// stream and an abort, with no unwinding (no destructor, no exit handler runs
// and no exit code is chosen), so nothing half-built is used on the way out.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace velmo::support {

// "memory allocation of <bytes> bytes failed\n", written into `buffer` (64
// bytes are always enough); the view is the part written.
std::string_view allocation_failure_message(std::size_t bytes, std::span<char, 64> buffer) noexcept;

// Writes the message to stderr without allocating and aborts.
[[noreturn]] void allocation_failed(std::size_t bytes) noexcept;

}  // namespace velmo::support
