/*
 * Reports Linux with the build's processor architecture, fixed at compile time; a target outside
 * the four recognized ones fails to compile.
 */
#include "velmo/os/platform.h"

namespace velmo::os {

Platform host_platform() {
#if defined(__x86_64__)
  constexpr std::string_view ARCH = "x86_64";
#elif defined(__aarch64__)
  constexpr std::string_view ARCH = "aarch64";
#elif defined(__i386__)
  constexpr std::string_view ARCH = "i686";
#elif defined(__arm__)
  constexpr std::string_view ARCH = "armv7";
#else
#error "unknown processor architecture"
#endif
  return {"linux", ARCH};
}

}  // namespace velmo::os
