#include "context/permission_manifests.h"

#include <array>
#include <span>
#include <utility>

namespace kalvoren::context {

using velmo::bridge::CommandPermission;
using velmo::bridge::PermissionManifest;
using velmo::bridge::PermissionManifests;
using velmo::bridge::PermissionSet;
using velmo::bridge::ScopeValue;

namespace {

using Names = std::span<const std::string_view>;

// One manifest: its commands in ascending order, the commands whose "allow-"
// permission is in its default set (in stored order), and further default
// members given as they stand.
struct ManifestData {
  std::string_view key;
  Names commands;
  Names default_commands;
  Names extra_default_members;
};

constexpr std::array<std::string_view, 0> NONE{};

constexpr auto CORE_DEFAULT = std::to_array<std::string_view>({
    "core:path:default",
    "core:event:default",
    "core:window:default",
    "core:webview:default",
    "core:app:default",
    "core:image:default",
    "core:resources:default",
    "core:menu:default",
    "core:tray:default",
});

constexpr auto APP_COMMANDS = std::to_array<std::string_view>({
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    "velmo_version",
    "version",
});
constexpr auto APP_DEFAULT = std::to_array<std::string_view>({
    "version",
    "name",
    "velmo_version",
    "identifier",
    "bundle_type",
    "register_listener",
    "remove_listener",
    "supports_multiple_windows",
});

constexpr auto EVENT_COMMANDS = std::to_array<std::string_view>({"emit", "emit_to", "listen", "unlisten"});
constexpr auto EVENT_DEFAULT = std::to_array<std::string_view>({"listen", "unlisten", "emit", "emit_to"});

constexpr auto IMAGE_COMMANDS = std::to_array<std::string_view>({"from_bytes", "from_path", "new", "rgba", "size"});
constexpr auto IMAGE_DEFAULT = std::to_array<std::string_view>({"new", "from_bytes", "from_path", "rgba", "size"});

constexpr auto MENU_COMMANDS = std::to_array<std::string_view>({
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
});
constexpr auto MENU_DEFAULT = std::to_array<std::string_view>({
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp",
    "is_checked",
    "set_checked",
    "set_icon",
});

constexpr auto PATH_COMMANDS = std::to_array<std::string_view>({
    "basename",
    "dirname",
    "extname",
    "is_absolute",
    "join",
    "normalize",
    "resolve",
    "resolve_directory",
});
constexpr auto PATH_DEFAULT = std::to_array<std::string_view>({
    "resolve_directory",
    "resolve",
    "normalize",
    "join",
    "dirname",
    "extname",
    "basename",
    "is_absolute",
});

constexpr auto RESOURCES_COMMANDS = std::to_array<std::string_view>({"close"});

constexpr auto TRAY_COMMANDS = std::to_array<std::string_view>({
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
});
constexpr auto TRAY_DEFAULT = std::to_array<std::string_view>({
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_show_menu_on_left_click",
});

constexpr auto WEBVIEW_COMMANDS = std::to_array<std::string_view>({
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
});
constexpr auto WEBVIEW_DEFAULT = std::to_array<std::string_view>(
    {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});

constexpr auto WINDOW_COMMANDS = std::to_array<std::string_view>({
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
});
constexpr auto WINDOW_DEFAULT = std::to_array<std::string_view>({
    "get_all_windows",    "scale_factor",
    "inner_position",     "outer_position",
    "inner_size",         "outer_size",
    "is_fullscreen",      "is_minimized",
    "is_maximized",       "is_focused",
    "is_decorated",       "is_resizable",
    "is_maximizable",     "is_minimizable",
    "is_closable",        "is_visible",
    "is_enabled",         "title",
    "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors",
    "cursor_position",    "theme",
    "is_always_on_top",   "activity_name",
    "scene_identifier",   "internal_toggle_maximize",
});

constexpr auto DEEP_LINK_COMMANDS =
    std::to_array<std::string_view>({"get_current", "is_registered", "register", "unregister"});
constexpr auto DEEP_LINK_DEFAULT = std::to_array<std::string_view>({"get_current"});

constexpr auto NOTIFICATIONS_COMMANDS = std::to_array<std::string_view>({
    "batch",
    "cancel",
    "cancel_all",
    "check_permissions",
    "create_channel",
    "delete_channel",
    "get_active",
    "get_pending",
    "is_permission_granted",
    "list_channels",
    "notify",
    "permission_state",
    "register_action_types",
    "register_for_push_notifications",
    "register_listener",
    "remove_active",
    "remove_listener",
    "request_permission",
    "set_click_listener_active",
    "show",
    "unregister_for_push_notifications",
});
constexpr auto NOTIFICATIONS_DEFAULT = std::to_array<std::string_view>({
    "is_permission_granted",
    "request_permission",
    "register_for_push_notifications",
    "unregister_for_push_notifications",
    "notify",
    "register_action_types",
    "register_listener",
    "remove_listener",
    "cancel",
    "cancel_all",
    "get_pending",
    "remove_active",
    "get_active",
    "check_permissions",
    "show",
    "batch",
    "list_channels",
    "delete_channel",
    "create_channel",
    "permission_state",
    "set_click_listener_active",
});

constexpr auto OPENER_COMMANDS = std::to_array<std::string_view>({"open_path", "open_url", "reveal_item_in_dir"});
constexpr auto OPENER_DEFAULT = std::to_array<std::string_view>({"open_url", "reveal_item_in_dir"});
constexpr auto OPENER_DEFAULT_EXTRA = std::to_array<std::string_view>({OPENER_DEFAULT_URLS});

constexpr auto UPDATER_COMMANDS =
    std::to_array<std::string_view>({"check", "download", "download_and_install", "install"});
constexpr auto UPDATER_DEFAULT =
    std::to_array<std::string_view>({"check", "download", "install", "download_and_install"});

constexpr auto WINDOW_STATE_COMMANDS =
    std::to_array<std::string_view>({"filename", "restore_state", "save_window_state"});
constexpr auto WINDOW_STATE_DEFAULT =
    std::to_array<std::string_view>({"filename", "restore_state", "save_window_state"});

// In ascending key order.
const std::array<ManifestData, 15> MANIFESTS = {{
    {"core", NONE, NONE, CORE_DEFAULT},
    {"core:app", APP_COMMANDS, APP_DEFAULT, NONE},
    {"core:event", EVENT_COMMANDS, EVENT_DEFAULT, NONE},
    {"core:image", IMAGE_COMMANDS, IMAGE_DEFAULT, NONE},
    {"core:menu", MENU_COMMANDS, MENU_DEFAULT, NONE},
    {"core:path", PATH_COMMANDS, PATH_DEFAULT, NONE},
    {"core:resources", RESOURCES_COMMANDS, RESOURCES_COMMANDS, NONE},
    {"core:tray", TRAY_COMMANDS, TRAY_DEFAULT, NONE},
    {"core:webview", WEBVIEW_COMMANDS, WEBVIEW_DEFAULT, NONE},
    {"core:window", WINDOW_COMMANDS, WINDOW_DEFAULT, NONE},
    {"deep-link", DEEP_LINK_COMMANDS, DEEP_LINK_DEFAULT, NONE},
    {"notifications", NOTIFICATIONS_COMMANDS, NOTIFICATIONS_DEFAULT, NONE},
    {"opener", OPENER_COMMANDS, OPENER_DEFAULT, OPENER_DEFAULT_EXTRA},
    {"updater", UPDATER_COMMANDS, UPDATER_DEFAULT, NONE},
    {"window-state", WINDOW_STATE_COMMANDS, WINDOW_STATE_DEFAULT, NONE},
}};

constexpr auto OPENER_URL_PATTERNS = std::to_array<std::string_view>({"mailto:*", "tel:*", "http://*", "https://*"});

std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string identifier(prefix);
  for (const char c : command) identifier += c == '_' ? '-' : c;
  return identifier;
}

CommandPermission opener_default_urls() {
  std::vector<ScopeValue> allow;
  for (const std::string_view url : OPENER_URL_PATTERNS) allow.push_back(ScopeValue{{"url", url}});
  CommandPermission permission;
  permission.identifier = OPENER_DEFAULT_URLS;
  permission.scope.allow = std::move(allow);
  return permission;
}

PermissionManifest build_manifest(const ManifestData& data) {
  PermissionManifest manifest;
  PermissionSet defaults;
  defaults.identifier = "default";
  for (const std::string_view command : data.default_commands) {
    defaults.permissions.push_back(allow_permission_identifier(command));
  }
  defaults.permissions.insert(defaults.permissions.end(), data.extra_default_members.begin(),
                              data.extra_default_members.end());
  manifest.default_set = std::move(defaults);

  for (const std::string_view command : data.commands) {
    std::string allow = allow_permission_identifier(command);
    std::string deny = deny_permission_identifier(command);
    manifest.permissions.emplace(allow, CommandPermission{allow, {std::string(command)}, {}, {}});
    manifest.permissions.emplace(deny, CommandPermission{deny, {}, {std::string(command)}, {}});
  }
  for (const std::string_view member : data.extra_default_members) {
    if (member == OPENER_DEFAULT_URLS) manifest.permissions.emplace(member, opener_default_urls());
  }
  return manifest;
}

}  // namespace

std::string allow_permission_identifier(std::string_view command) {
  return permission_identifier("allow-", command);
}

std::string deny_permission_identifier(std::string_view command) {
  return permission_identifier("deny-", command);
}

PermissionManifests build_permission_manifests() {
  PermissionManifests manifests;
  for (const ManifestData& data : MANIFESTS) manifests.emplace(data.key, build_manifest(data));
  return manifests;
}

}  // namespace kalvoren::context
