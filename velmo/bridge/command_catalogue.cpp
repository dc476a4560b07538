/*
 * Holds a fixed table of the known page commands, grouped by module, each marked as in or outside
 * the module's default set, and answers three queries on it: the whole table, the list of modules,
 * and the commands of one module. Each query walks the table from start to end, so results follow
 * table order. The string views returned point into the static table and stay valid for the whole
 * program.
 */
#include "velmo/bridge/command_catalogue.h"

#include <algorithm>

namespace velmo::bridge {
namespace {

// Short aliases keep each table row on one line; only Member places a command in its module's
// default set.
constexpr DefaultSet IN_DEFAULT = DefaultSet::Member;
constexpr DefaultSet OUTSIDE = DefaultSet::Outside;

// Row order is part of the output: catalogue_modules lists modules by first appearance, and
// catalogue_commands lists a module's commands in row order, so moving a row changes both. One
// command name can appear in several modules ("new" in core:image, core:menu and core:tray,
// "close" in core:window and core:resources), so a command is identified by its module together
// with its name, never by the name alone.
constexpr CatalogueEntry CATALOGUE[] = {
    {"core:path", "resolve_directory", IN_DEFAULT},
    {"core:path", "resolve", IN_DEFAULT},
    {"core:path", "normalize", IN_DEFAULT},
    {"core:path", "join", IN_DEFAULT},
    {"core:path", "dirname", IN_DEFAULT},
    {"core:path", "extname", IN_DEFAULT},
    {"core:path", "basename", IN_DEFAULT},
    {"core:path", "is_absolute", IN_DEFAULT},

    {"core:event", "listen", IN_DEFAULT},
    {"core:event", "unlisten", IN_DEFAULT},
    {"core:event", "emit", IN_DEFAULT},
    {"core:event", "emit_to", IN_DEFAULT},

    {"core:window", "get_all_windows", IN_DEFAULT},
    {"core:window", "scale_factor", IN_DEFAULT},
    {"core:window", "inner_position", IN_DEFAULT},
    {"core:window", "outer_position", IN_DEFAULT},
    {"core:window", "inner_size", IN_DEFAULT},
    {"core:window", "outer_size", IN_DEFAULT},
    {"core:window", "is_fullscreen", IN_DEFAULT},
    {"core:window", "is_minimized", IN_DEFAULT},
    {"core:window", "is_maximized", IN_DEFAULT},
    {"core:window", "is_focused", IN_DEFAULT},
    {"core:window", "is_decorated", IN_DEFAULT},
    {"core:window", "is_resizable", IN_DEFAULT},
    {"core:window", "is_maximizable", IN_DEFAULT},
    {"core:window", "is_minimizable", IN_DEFAULT},
    {"core:window", "is_closable", IN_DEFAULT},
    {"core:window", "is_visible", IN_DEFAULT},
    {"core:window", "is_enabled", IN_DEFAULT},
    {"core:window", "title", IN_DEFAULT},
    {"core:window", "current_monitor", IN_DEFAULT},
    {"core:window", "primary_monitor", IN_DEFAULT},
    {"core:window", "monitor_from_point", IN_DEFAULT},
    {"core:window", "available_monitors", IN_DEFAULT},
    {"core:window", "cursor_position", IN_DEFAULT},
    {"core:window", "theme", IN_DEFAULT},
    {"core:window", "is_always_on_top", IN_DEFAULT},
    {"core:window", "activity_name", IN_DEFAULT},
    {"core:window", "scene_identifier", IN_DEFAULT},
    {"core:window", "internal_toggle_maximize", IN_DEFAULT},
    {"core:window", "center", OUTSIDE},
    {"core:window", "close", OUTSIDE},
    {"core:window", "create", OUTSIDE},
    {"core:window", "destroy", OUTSIDE},
    {"core:window", "hide", OUTSIDE},
    {"core:window", "maximize", OUTSIDE},
    {"core:window", "minimize", OUTSIDE},
    {"core:window", "request_user_attention", OUTSIDE},
    {"core:window", "set_always_on_bottom", OUTSIDE},
    {"core:window", "set_always_on_top", OUTSIDE},
    {"core:window", "set_background_color", OUTSIDE},
    {"core:window", "set_badge_count", OUTSIDE},
    {"core:window", "set_badge_label", OUTSIDE},
    {"core:window", "set_closable", OUTSIDE},
    {"core:window", "set_content_protected", OUTSIDE},
    {"core:window", "set_cursor_grab", OUTSIDE},
    {"core:window", "set_cursor_icon", OUTSIDE},
    {"core:window", "set_cursor_position", OUTSIDE},
    {"core:window", "set_cursor_visible", OUTSIDE},
    {"core:window", "set_decorations", OUTSIDE},
    {"core:window", "set_effects", OUTSIDE},
    {"core:window", "set_enabled", OUTSIDE},
    {"core:window", "set_focus", OUTSIDE},
    {"core:window", "set_focusable", OUTSIDE},
    {"core:window", "set_fullscreen", OUTSIDE},
    {"core:window", "set_icon", OUTSIDE},
    {"core:window", "set_ignore_cursor_events", OUTSIDE},
    {"core:window", "set_max_size", OUTSIDE},
    {"core:window", "set_maximizable", OUTSIDE},
    {"core:window", "set_min_size", OUTSIDE},
    {"core:window", "set_minimizable", OUTSIDE},
    {"core:window", "set_overlay_icon", OUTSIDE},
    {"core:window", "set_position", OUTSIDE},
    {"core:window", "set_progress_bar", OUTSIDE},
    {"core:window", "set_resizable", OUTSIDE},
    {"core:window", "set_shadow", OUTSIDE},
    {"core:window", "set_simple_fullscreen", OUTSIDE},
    {"core:window", "set_size", OUTSIDE},
    {"core:window", "set_size_constraints", OUTSIDE},
    {"core:window", "set_skip_taskbar", OUTSIDE},
    {"core:window", "set_theme", OUTSIDE},
    {"core:window", "set_title", OUTSIDE},
    {"core:window", "set_title_bar_style", OUTSIDE},
    {"core:window", "set_visible_on_all_workspaces", OUTSIDE},
    {"core:window", "show", OUTSIDE},
    {"core:window", "start_dragging", OUTSIDE},
    {"core:window", "start_resize_dragging", OUTSIDE},
    {"core:window", "toggle_maximize", OUTSIDE},
    {"core:window", "unmaximize", OUTSIDE},
    {"core:window", "unminimize", OUTSIDE},

    {"core:webview", "get_all_webviews", IN_DEFAULT},
    {"core:webview", "webview_position", IN_DEFAULT},
    {"core:webview", "webview_size", IN_DEFAULT},
    {"core:webview", "internal_toggle_devtools", IN_DEFAULT},
    {"core:webview", "clear_all_browsing_data", OUTSIDE},
    {"core:webview", "create_webview", OUTSIDE},
    {"core:webview", "create_webview_window", OUTSIDE},
    {"core:webview", "print", OUTSIDE},
    {"core:webview", "reparent", OUTSIDE},
    {"core:webview", "set_webview_auto_resize", OUTSIDE},
    {"core:webview", "set_webview_background_color", OUTSIDE},
    {"core:webview", "set_webview_focus", OUTSIDE},
    {"core:webview", "set_webview_position", OUTSIDE},
    {"core:webview", "set_webview_size", OUTSIDE},
    {"core:webview", "set_webview_zoom", OUTSIDE},
    {"core:webview", "webview_close", OUTSIDE},
    {"core:webview", "webview_hide", OUTSIDE},
    {"core:webview", "webview_show", OUTSIDE},

    {"core:app", "version", IN_DEFAULT},
    {"core:app", "name", IN_DEFAULT},
    {"core:app", "velmo_version", IN_DEFAULT},
    {"core:app", "identifier", IN_DEFAULT},
    {"core:app", "bundle_type", IN_DEFAULT},
    {"core:app", "register_listener", IN_DEFAULT},
    {"core:app", "remove_listener", IN_DEFAULT},
    {"core:app", "supports_multiple_windows", IN_DEFAULT},
    {"core:app", "app_hide", OUTSIDE},
    {"core:app", "app_show", OUTSIDE},
    {"core:app", "default_window_icon", OUTSIDE},
    {"core:app", "fetch_data_store_identifiers", OUTSIDE},
    {"core:app", "remove_data_store", OUTSIDE},
    {"core:app", "set_app_theme", OUTSIDE},
    {"core:app", "set_dock_visibility", OUTSIDE},

    {"core:image", "new", IN_DEFAULT},
    {"core:image", "from_bytes", IN_DEFAULT},
    {"core:image", "from_path", IN_DEFAULT},
    {"core:image", "rgba", IN_DEFAULT},
    {"core:image", "size", IN_DEFAULT},

    {"core:resources", "close", IN_DEFAULT},

    {"core:menu", "new", IN_DEFAULT},
    {"core:menu", "append", IN_DEFAULT},
    {"core:menu", "prepend", IN_DEFAULT},
    {"core:menu", "insert", IN_DEFAULT},
    {"core:menu", "remove", IN_DEFAULT},
    {"core:menu", "remove_at", IN_DEFAULT},
    {"core:menu", "items", IN_DEFAULT},
    {"core:menu", "get", IN_DEFAULT},
    {"core:menu", "popup", IN_DEFAULT},
    {"core:menu", "create_default", IN_DEFAULT},
    {"core:menu", "set_as_app_menu", IN_DEFAULT},
    {"core:menu", "set_as_window_menu", IN_DEFAULT},
    {"core:menu", "text", IN_DEFAULT},
    {"core:menu", "set_text", IN_DEFAULT},
    {"core:menu", "is_enabled", IN_DEFAULT},
    {"core:menu", "set_enabled", IN_DEFAULT},
    {"core:menu", "set_accelerator", IN_DEFAULT},
    {"core:menu", "set_as_windows_menu_for_nsapp", IN_DEFAULT},
    {"core:menu", "set_as_help_menu_for_nsapp", IN_DEFAULT},
    {"core:menu", "is_checked", IN_DEFAULT},
    {"core:menu", "set_checked", IN_DEFAULT},
    {"core:menu", "set_icon", IN_DEFAULT},

    {"core:tray", "new", IN_DEFAULT},
    {"core:tray", "get_by_id", IN_DEFAULT},
    {"core:tray", "remove_by_id", IN_DEFAULT},
    {"core:tray", "set_icon", IN_DEFAULT},
    {"core:tray", "set_menu", IN_DEFAULT},
    {"core:tray", "set_tooltip", IN_DEFAULT},
    {"core:tray", "set_title", IN_DEFAULT},
    {"core:tray", "set_visible", IN_DEFAULT},
    {"core:tray", "set_temp_dir_path", IN_DEFAULT},
    {"core:tray", "set_icon_as_template", IN_DEFAULT},
    {"core:tray", "set_icon_with_as_template", IN_DEFAULT},
    {"core:tray", "set_show_menu_on_left_click", IN_DEFAULT},

    {"deep-link", "get_current", IN_DEFAULT},
    {"deep-link", "is_registered", OUTSIDE},
    {"deep-link", "register", OUTSIDE},
    {"deep-link", "unregister", OUTSIDE},

    {"notifications", "is_permission_granted", IN_DEFAULT},
    {"notifications", "request_permission", IN_DEFAULT},
    {"notifications", "register_for_push_notifications", IN_DEFAULT},
    {"notifications", "unregister_for_push_notifications", IN_DEFAULT},
    {"notifications", "notify", IN_DEFAULT},
    {"notifications", "register_action_types", IN_DEFAULT},
    {"notifications", "register_listener", IN_DEFAULT},
    {"notifications", "remove_listener", IN_DEFAULT},
    {"notifications", "cancel", IN_DEFAULT},
    {"notifications", "cancel_all", IN_DEFAULT},
    {"notifications", "get_pending", IN_DEFAULT},
    {"notifications", "remove_active", IN_DEFAULT},
    {"notifications", "get_active", IN_DEFAULT},
    {"notifications", "check_permissions", IN_DEFAULT},
    {"notifications", "show", IN_DEFAULT},
    {"notifications", "batch", IN_DEFAULT},
    {"notifications", "list_channels", IN_DEFAULT},
    {"notifications", "delete_channel", IN_DEFAULT},
    {"notifications", "create_channel", IN_DEFAULT},
    {"notifications", "permission_state", IN_DEFAULT},
    {"notifications", "set_click_listener_active", IN_DEFAULT},

    {"opener", "open_url", IN_DEFAULT},
    {"opener", "reveal_item_in_dir", IN_DEFAULT},
    {"opener", "open_path", OUTSIDE},

    {"updater", "check", IN_DEFAULT},
    {"updater", "download", IN_DEFAULT},
    {"updater", "install", IN_DEFAULT},
    {"updater", "download_and_install", IN_DEFAULT},

    {"window-state", "filename", IN_DEFAULT},
    {"window-state", "restore_state", IN_DEFAULT},
    {"window-state", "save_window_state", IN_DEFAULT},
};

}  // namespace

// The span covers the whole static array without copying it, so callers can keep it as long as
// they like.
std::span<const CatalogueEntry> command_catalogue() {
  return CATALOGUE;
}

// Each new module is compared against those already collected, which keeps only the first
// appearance. For this table the result starts with core:path, core:event, core:window and ends
// with window-state. A module whose rows were split by another module's rows would still be listed
// only once, at its first position.
std::vector<std::string_view> catalogue_modules() {
  std::vector<std::string_view> modules;
  for (const CatalogueEntry& entry : CATALOGUE) {
    if (std::find(modules.begin(), modules.end(), entry.module) == modules.end()) modules.push_back(entry.module);
  }
  return modules;
}

// Returns an empty vector for an unknown module rather than failing, so callers cannot tell an
// unknown module from one with no selected commands.
std::vector<std::string_view> catalogue_commands(std::string_view module, CommandSelection selection) {
  std::vector<std::string_view> commands;
  for (const CatalogueEntry& entry : CATALOGUE) {
    // Module names compare byte for byte, so "window" does not select the "core:window" rows.
    if (entry.module != module) continue;
    // Only the DefaultSet selection filters; any other selection returns every command of the
    // module. For example, "opener" under DefaultSet gives open_url and reveal_item_in_dir, and
    // under any other selection also gives open_path.
    if (selection == CommandSelection::DefaultSet && entry.default_set != DefaultSet::Member) continue;
    commands.push_back(entry.command);
  }
  return commands;
}

}  // namespace velmo::bridge
