// What the framework reads from the user's environment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// The user's home folder ($HOME).
std::optional<std::string> home_dir();
// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
std::optional<std::string> cache_dir();
// The user's runtime folder ($XDG_RUNTIME_DIR); none when it is not set, as
// the XDG Base Directory Specification has no default for it.
std::optional<std::string> runtime_dir();
// The folder for temporary files ($TMPDIR, else /tmp).
std::string temp_dir();
// The user's own programs ($XDG_BIN_HOME, else ~/.local/bin).
std::optional<std::string> user_executable_dir();

// The well-known folders of the user's desktop, as xdg-user-dirs records them
// in $XDG_CONFIG_HOME/user-dirs.dirs.
enum class UserDir { Desktop, Documents, Download, Music, Pictures, PublicShare, Templates, Videos };
// The folder from user-dirs.dirs; without an entry, ~/Desktop for the desktop
// and none for the others.
std::optional<std::string> user_dir(UserDir dir);
// The entries of a user-dirs.dirs text by variable name (XDG_DESKTOP_DIR, ...):
// lines NAME="$HOME/path" or NAME="/path", with $HOME replaced by `home`.
// Other lines, comments and values of any other form are left out.
std::map<std::string, std::string> parse_user_dirs(std::string_view text, std::string_view home);

// The file of the running program, when the system tells it.
std::optional<std::string> current_executable();

}  // namespace velmo
