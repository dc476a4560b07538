// Links of the application's own scheme, opened in the running window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmo/core/app.h"

namespace kalvoren {

// Allowed in a deep-link path besides ASCII letters and digits.
inline constexpr std::string_view DEEP_LINK_PATH_CHARS = "/-_.?=&%+~";

// The service path a link leads to: "/" + host, the path, "?" + query; none
// when it is empty, holds another character, or does not start with '/'
// (appended to the origin it would name another host).
std::optional<std::string> deep_link_path(const velmo::web::Url& link);

// Listener of "deep-link://new-url": brings "main" forward and navigates it
// to each link's page of the service.
void handle_deep_link(const velmo::ShellApp& app, const velmo::ShellEvent& event);

}  // namespace kalvoren
