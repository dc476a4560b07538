// The framework's own core modules, as plugins of the framework: the page
// commands of "app", "event", "window", "webview", "path", "resources",
// "menu", "tray" and "image".
#pragma once

#include <memory>
#include <vector>

#include "velmo/core/plugin.h"

namespace velmo {

// One plugin per core module, in a fixed order.
std::vector<std::unique_ptr<Plugin>> make_core_plugins();

}  // namespace velmo
