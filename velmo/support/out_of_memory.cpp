#include "velmo/support/out_of_memory.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace velmo::support {

std::string_view allocation_failure_message(std::size_t bytes, std::span<char, 64> buffer) noexcept {
  constexpr std::string_view HEAD = "memory allocation of ";
  constexpr std::string_view TAIL = " bytes failed\n";
  char* out = buffer.data();
  std::memcpy(out, HEAD.data(), HEAD.size());
  out += HEAD.size();
  // 20 digits at most for 64 bits: HEAD + 20 + TAIL fits in 64.
  out = std::to_chars(out, buffer.data() + buffer.size() - TAIL.size(), bytes).ptr;
  std::memcpy(out, TAIL.data(), TAIL.size());
  out += TAIL.size();
  return {buffer.data(), static_cast<std::size_t>(out - buffer.data())};
}

void allocation_failed(std::size_t bytes) noexcept {
  // No stdio: it may allocate, and the heap is what just failed.
  char buffer[64];
  const std::string_view message = allocation_failure_message(bytes, buffer);
  std::size_t written = 0;
  while (written < message.size()) {
    const ssize_t n = ::write(STDERR_FILENO, message.data() + written, message.size() - written);
    if (n <= 0) {
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  std::abort();
}

}  // namespace velmo::support
