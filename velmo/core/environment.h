// What the framework reads from the user's environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmo {

// The user's local application-data folder ($XDG_DATA_HOME, else
// ~/.local/share), or none when neither can be resolved.
std::optional<std::string> local_data_dir();
// The user's roaming application-data (configuration) folder ($XDG_CONFIG_HOME,
// else ~/.config).
std::optional<std::string> config_dir();
// The user's interface languages as BCP 47 tags, most preferred first, from
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG; "C" and "POSIX" give none.
std::vector<std::string> user_languages();
// The web views' automation mode: only the exact value "true" of
// VELMO_WEBVIEW_AUTOMATION switches it on.
bool webview_automation_requested();

}  // namespace velmo
