// The shell's one application command.
#pragma once

#include "velmo/core/app.h"

namespace kalvoren {

inline constexpr std::string_view FOCUS_MAIN_WINDOW = "focus_main_window";

// Shows, restores and focuses "main"; answers null. Declines other names.
velmo::CommandOutcome focus_main_window(velmo::CommandCall& call);

}  // namespace kalvoren
