/*
 * Appends one timestamped line per start-up mark to the file that VELMO_STARTUP_TRACE names, and
 * both startup_mark overloads go through write_mark. trace_fd opens the file on first use and
 * caches the descriptor. It caches TRACE_OFF instead when the variable is unset or empty or the
 * open fails, so every later mark returns at once.
 */
#include "velmo/support/startup_trace.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmo::support {
namespace {

constexpr int TRACE_OFF = -1;
constexpr std::size_t LINE_CAPACITY = 256;

int trace_fd() noexcept {
  // A function-local static: opened once, by whichever thread marks first.
  static const int TRACE_FD = [] {
    const char* path = std::getenv("VELMO_STARTUP_TRACE");
    if (path == nullptr || *path == '\0') return TRACE_OFF;
    const int opened = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return opened < 0 ? TRACE_OFF : opened;
  }();
  return TRACE_FD;
}

void write_mark(std::string_view stage, std::string_view subject) noexcept {
  const int fd = trace_fd();
  if (fd < 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::array<char, LINE_CAPACITY> line{};
  // Stage and subject are our own short names; longer ones are cut.
  const int n = std::snprintf(
      line.data(), line.size(), "%lld.%06ld %d %.*s%s%.*s\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000,
      static_cast<int>(::getpid()), static_cast<int>(std::min<std::size_t>(stage.size(), 100)), stage.data(),
      subject.empty() ? "" : " ", static_cast<int>(std::min<std::size_t>(subject.size(), 100)), subject.data());
  // n is the length the full line would have had, so it may exceed LINE_CAPACITY.
  if (n <= 0) return;
  std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(n), line.size() - 1);
  // A cut line keeps 255 bytes and loses its newline, so the last kept byte becomes the newline
  // and each mark still ends its own line.
  line[length - 1] = '\n';
  (void)!::write(fd, line.data(), length);
}

}  // namespace

void startup_mark(std::string_view stage) noexcept {
  write_mark(stage, {});
}

void startup_mark(std::string_view stage, std::string_view subject) noexcept {
  write_mark(stage, subject);
}

}  // namespace velmo::support
