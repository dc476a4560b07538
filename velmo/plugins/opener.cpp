#include "velmo/plugins/opener.h"

#include "velmo/os/system_open.h"

namespace velmo::plugins {

OpenerPlugin::OpenerPlugin(SystemOpen system_open)
    : system_open_(system_open ? std::move(system_open) : SystemOpen(&os::open_with_system)) {}

Result<void> OpenerPlugin::open_with_system(std::string_view text, const std::optional<std::string>& program) const {
  return system_open_(text, program);
}

}  // namespace velmo::plugins
