#include "velmo/plugins/window_state.h"

namespace velmo::plugins {

WindowStateOptions with_window_state_denylist(WindowStateOptions options, std::set<std::string> labels) {
  options.denylist = std::move(labels);
  return options;
}

Result<void> WindowStatePlugin::restore_window_state(const ShellWindow&, std::uint32_t) const {
  // No saved records are kept yet, so there is nothing to apply.
  return ok();
}

}  // namespace velmo::plugins
