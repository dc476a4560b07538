#include <gio/gio.h>

#include <memory>

#include "velmo/os/system_open.h"

namespace velmo::os {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

Result<void> open_with_system(std::string_view text, const std::optional<std::string>& program) {
  std::string uri(text);
  GError* raw = nullptr;
  if (!program) {
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
      std::unique_ptr<GError, GErrorFree> error(raw);
      return Error{error ? error->message : "no handler for the URL"};
    }
    return ok();
  }
  // Choosing the program is not offered: a page could otherwise pick what runs.
  return Error{"opening with a named program is not supported"};
}

}  // namespace velmo::os
