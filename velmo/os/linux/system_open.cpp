#include <gio/gio.h>

#include "velmo/os/linux/glib_handles.h"
#include "velmo/os/system_open.h"

namespace velmo::os {

Result<void> open_with_system(std::string_view text, const std::optional<std::string>& program) {
  std::string uri(text);
  GError* raw = nullptr;
  if (!program) {
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
      glib::GErrorPtr error(raw);
      return Error{error ? error->message : "no handler for the URL"};
    }
    return ok();
  }
  // Choosing the program is not offered: a page could otherwise pick what runs.
  return Error{"opening with a named program is not supported"};
}

}  // namespace velmo::os
