// Opening a URL or path with what the desktop has registered for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmo/support/result.h"

namespace velmo::os {

// Hands the text to the desktop's default handler for its scheme (or to the
// given program), never through a shell. Naming a program is refused.
Result<void> open_with_system(std::string_view text, const std::optional<std::string>& program);

}  // namespace velmo::os
