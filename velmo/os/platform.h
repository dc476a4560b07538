// The platform the program runs on, as the updater names it in update
// manifests and endpoint URLs.
#pragma once

#include <string_view>

namespace velmo::os {

struct Platform {
  std::string_view target;  // "linux", "windows"
  std::string_view arch;    // "x86_64", "aarch64"
};

// This build's operating system and processor architecture.
Platform host_platform();

}  // namespace velmo::os
