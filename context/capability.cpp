#include "context/capability.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "context/permission_manifests.h"
#include "velmo/web/url_pattern.h"
#include "velmo/web/wildcard.h"

namespace kalvoren::context {

using velmo::Error;
using velmo::Result;
using velmo::bridge::CommandGrant;
using velmo::bridge::LocalOrigin;
using velmo::bridge::RemoteOrigin;
using velmo::bridge::ResolvedPermissions;
using velmo::bridge::ScopeValue;

namespace {

struct ModuleGrant {
  std::string_view plugin;
  std::span<const std::string_view> commands;
};

constexpr auto APP = std::to_array<std::string_view>({
    "bundle_type",
    "identifier",
    "name",
    "register_listener",
    "remove_listener",
    "supports_multiple_windows",
    "velmo_version",
    "version",
});
constexpr auto EVENT = std::to_array<std::string_view>({"emit", "emit_to", "listen", "unlisten"});
constexpr auto IMAGE = std::to_array<std::string_view>({"from_bytes", "from_path", "new", "rgba", "size"});
constexpr auto MENU = std::to_array<std::string_view>({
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
constexpr auto NOTIFICATIONS = std::to_array<std::string_view>({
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
constexpr auto OPENER = std::to_array<std::string_view>({"open_url", "reveal_item_in_dir"});
constexpr auto PATH = std::to_array<std::string_view>({
    "basename",
    "dirname",
    "extname",
    "is_absolute",
    "join",
    "normalize",
    "resolve",
    "resolve_directory",
});
constexpr auto RESOURCES = std::to_array<std::string_view>({"close"});
constexpr auto TRAY = std::to_array<std::string_view>({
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
constexpr auto WEBVIEW = std::to_array<std::string_view>({
    "get_all_webviews",
    "internal_toggle_devtools",
    "webview_position",
    "webview_size",
});
constexpr auto WINDOW = std::to_array<std::string_view>({
    "activity_name",
    "available_monitors",
    "current_monitor",
    "cursor_position",
    "get_all_windows",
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
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "scale_factor",
    "scene_identifier",
    "show",
    "start_dragging",
    "theme",
    "title",
});

// The granted commands, 117 in all.
const std::array<ModuleGrant, 11> GRANTED = {{
    {"app", APP},
    {"event", EVENT},
    {"image", IMAGE},
    {"menu", MENU},
    {"notifications", NOTIFICATIONS},
    {"opener", OPENER},
    {"path", PATH},
    {"resources", RESOURCES},
    {"tray", TRAY},
    {"webview", WEBVIEW},
    {"window", WINDOW},
}};

constexpr std::string_view OPENER_PLUGIN = "opener";
constexpr auto OPENER_URL_SCOPE = std::to_array<std::string_view>({"mailto:*", "tel:*", "http://*", "https://*"});

Result<std::vector<velmo::web::WildcardPattern>> capability_windows() {
  std::vector<velmo::web::WildcardPattern> windows;
  for (const std::string_view label : CAPABILITY_WINDOWS) {
    auto pattern = velmo::web::WildcardPattern::compile(label);
    if (!pattern) return pattern.error();
    windows.push_back(std::move(*pattern));
  }
  return windows;
}

}  // namespace

Result<velmo::bridge::PermissionExpansion> expand_capability(const velmo::bridge::PermissionManifests& manifests) {
  return velmo::bridge::expand_permissions(manifests, CAPABILITY_PERMISSIONS);
}

Result<ResolvedPermissions> build_resolved_permissions(std::string_view app_url, std::string_view dev_url) {
  auto windows = capability_windows();
  if (!windows) return windows.error();
  auto app_origin = velmo::web::compile_origin_pattern(app_url);
  if (!app_origin) return app_origin.error();
  auto dev_origin = velmo::web::compile_origin_pattern(dev_url);
  if (!dev_origin) return dev_origin.error();

  // Every key shares the compiled patterns of these three grants.
  const std::vector<CommandGrant> grants = {
      CommandGrant{LocalOrigin{}, *windows, {}, std::nullopt},
      CommandGrant{RemoteOrigin{std::make_shared<const velmo::web::OriginPattern>(std::move(*app_origin))},
                   *windows,
                   {},
                   std::nullopt},
      CommandGrant{RemoteOrigin{std::make_shared<const velmo::web::OriginPattern>(std::move(*dev_origin))},
                   *windows,
                   {},
                   std::nullopt},
  };

  ResolvedPermissions resolved;
  for (const ModuleGrant& module : GRANTED) {
    for (const std::string_view command : module.commands) {
      std::string key(velmo::bridge::PLUGIN_COMMAND_PREFIX);
      key.append(module.plugin).append("|").append(command);
      resolved.allowed_commands.emplace(std::move(key), grants);
    }
  }
  velmo::bridge::GrantedScope& opener = resolved.global_scopes[std::string(OPENER_PLUGIN)];
  for (const std::string_view url : OPENER_URL_SCOPE) opener.allow.push_back(ScopeValue{{"url", url}});
  resolved.app_manifest = velmo::bridge::AppManifest::Absent;
  return resolved;
}

Result<velmo::bridge::AccessChecker> build_access_checker(std::string_view app_url, std::string_view dev_url) {
  auto resolved = build_resolved_permissions(app_url, dev_url);
  if (!resolved) return resolved.error();
  return velmo::bridge::AccessChecker(build_permission_manifests(), std::move(resolved).value());
}

}  // namespace kalvoren::context
