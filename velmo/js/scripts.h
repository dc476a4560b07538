// The framework's page scripts, kept in the program's read-only data, and the
// filling-in of the templates among them. Each script runs at document start in
// the page's main world; a web view gets them in this order: marker, bridge,
// metadata, init, the plugins' own scripts, the page-API scripts.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmo::js {

// Sets window.isVelmo and creates window.__VELMO_INTERNALS__.
std::string_view marker_script();

// The bridge's invoke script with its three constants written in as string
// literals: the platform name, the channel-fetch command and the invoke key.
std::string bridge_script(std::string_view platform, std::string_view fetch_command, std::string_view invoke_key);

// Sets __VELMO_INTERNALS__.metadata to the labels of the web view's window and
// of the web view itself.
std::string metadata_script(std::string_view window_label, std::string_view webview_label);

// Channels, event plumbing and the drag region.
std::string_view init_script();

// The URL opener plugin's click script: new-window and Ctrl/Shift link clicks
// go to "plugin:opener|open_url".
std::string_view opener_click_script();

// The page API: core, deep link, opener, updater, window state, in that order.
std::span<const std::string_view> page_api_scripts();

// `text` as a JSON string literal that is also safe inside an HTML script
// element and a JavaScript source of any edition: '<', U+2028 and U+2029 are
// escaped, and bytes that are not UTF-8 become U+FFFD.
std::string script_string_literal(std::string_view text);

}  // namespace velmo::js
