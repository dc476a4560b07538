#include "velmo/core/core_plugins.h"

namespace velmo {

std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
  std::vector<std::unique_ptr<Plugin>> plugins;
  return plugins;
}

}  // namespace velmo
