// Links of the application's own scheme, opened in the running window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/core/app.h"

namespace kalvoren {

// Allowed in a deep-link path besides ASCII letters and digits.
inline constexpr std::string_view DEEP_LINK_PATH_CHARS = "/-_.?=&%+~";

// The service path a link leads to: "/" + host, the path, "?" + query; none
// when it is empty, holds another character, or does not start with '/'
// (appended to the origin it would name another host).
std::optional<std::string> deep_link_path(const velmo::web::Url& link);

// The scripts that a DEEP_LINK_EVENT payload makes "main" run, one per
// accepted link in payload order; none when the event is ignored (the payload
// is not a JSON array of URL texts). An empty list still shows "main".
std::optional<std::vector<std::string>> deep_link_scripts(std::string_view payload, std::string_view app_url);

// Listener of "deep-link://new-url": brings "main" forward and navigates it
// to each link's page of the service.
void handle_deep_link(const velmo::ShellApp& app, const velmo::ShellEvent& event);

}  // namespace kalvoren
