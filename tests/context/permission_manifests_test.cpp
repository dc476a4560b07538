/*
 * Checks the permission manifests that build_permission_manifests returns: each key's permission,
 * command and default-set counts, the rule that every command has exactly one allow and one deny,
 * how identifiers map back to command names, the opener's URL scope, the members and order of each
 * default set, and how default sets expand through velmo::bridge::expand_permissions. The fixture
 * builds the manifests again for each test, so no test depends on another's state.
 */
#include "context/permission_manifests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kalvoren::context {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using velmo::bridge::CommandPermission;
using velmo::bridge::PermissionManifest;
using velmo::bridge::PermissionManifests;

class PermissionManifestsTest : public ::testing::Test {
 protected:
  // Const so that no test can change the manifests that its own checks then read.
  const PermissionManifests manifests_ = build_permission_manifests();
};

// The commands a manifest's permissions name, allowed or denied.
std::set<std::string> commands_of(const PermissionManifest& manifest) {
  // A set, so a command named by both its allow and its deny permission is counted once; that is
  // why most rows below have half as many commands as permissions.
  std::set<std::string> commands;
  for (const auto& [id, p] : manifest.permissions) {
    commands.insert(p.commands_allowed.begin(), p.commands_allowed.end());
    commands.insert(p.commands_denied.begin(), p.commands_denied.end());
  }
  return commands;
}

// Rows are in byte order of their keys ("core" sorts before "core:app" because it is a prefix), so
// this passes only if iterating manifests_ yields keys in that order.
TEST_F(PermissionManifestsTest, ManifestsInKeyOrderWithTheirCounts) {
  struct Row {
    const char* key;
    size_t permissions;
    size_t commands;
    size_t default_members;
  };
  // Permissions are twice the commands except for "core" (0, it only groups the other default
  // sets) and "opener" (7 = 2 × 3 + 1, the extra one being its URL scope); so the totals are 397 =
  // 2 × 198 + 1.
  const std::array<Row, 15> expected = {{
      {"core", 0, 0, 9},
      {"core:app", 30, 15, 8},
      {"core:event", 8, 4, 4},
      {"core:image", 10, 5, 5},
      {"core:menu", 44, 22, 22},
      {"core:path", 16, 8, 8},
      {"core:resources", 2, 1, 1},
      {"core:tray", 24, 12, 12},
      {"core:webview", 36, 18, 4},
      {"core:window", 156, 78, 28},
      {"deep-link", 8, 4, 1},
      {"notifications", 42, 21, 21},
      {"opener", 7, 3, 3},
      {"updater", 8, 4, 4},
      {"window-state", 6, 3, 3},
  }};
  // Checked first so that it++ in the loop can never step past the last manifest.
  ASSERT_EQ(manifests_.size(), expected.size());
  auto it = manifests_.begin();
  size_t permissions = 0, commands = 0, members = 0;
  for (const Row& row : expected) {
    SCOPED_TRACE(row.key);
    const auto& [key, manifest] = *it++;
    EXPECT_EQ(key, row.key);
    EXPECT_EQ(manifest.permissions.size(), row.permissions);
    EXPECT_EQ(commands_of(manifest).size(), row.commands);
    // ASSERT, not EXPECT, because the lines after it dereference default_set.
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->permissions.size(), row.default_members);
    EXPECT_TRUE(manifest.permission_sets.empty());
    permissions += manifest.permissions.size();
    commands += commands_of(manifest).size();
    members += manifest.default_set->permissions.size();
  }
  EXPECT_EQ(permissions, 397u);
  EXPECT_EQ(commands, 198u);
  EXPECT_EQ(members, 133u);
}

TEST_F(PermissionManifestsTest, EveryCommandHasExactlyOneAllowAndOneDeny) {
  size_t allows = 0, denies = 0;
  for (const auto& [key, manifest] : manifests_) {
    SCOPED_TRACE(key);
    for (const std::string& command : commands_of(manifest)) {
      size_t allowing = 0, denying = 0;
      for (const auto& [id, p] : manifest.permissions) {
        // Occurrences are summed over every permission of the manifest, so a command listed twice,
        // or by two permissions, gives a count above 1 and fails.
        allowing += std::count(p.commands_allowed.begin(), p.commands_allowed.end(), command);
        denying += std::count(p.commands_denied.begin(), p.commands_denied.end(), command);
      }
      EXPECT_EQ(allowing, 1u) << command;
      EXPECT_EQ(denying, 1u) << command;
    }
    for (const auto& [id, p] : manifest.permissions) {
      allows += id.starts_with("allow-");
      denies += id.starts_with("deny-");
    }
  }
  // One more allow than deny: the opener's URL-scope permission starts with "allow-" yet names no
  // command and has no deny partner.
  EXPECT_EQ(allows, 199u);
  EXPECT_EQ(denies, 198u);
}

// Removing "allow-"/"deny-" and turning '-' into '_' gives the one command a
// permission names; only the opener's URL scope names none.
TEST_F(PermissionManifestsTest, IdentifiersMapBackToTheirCommand) {
  for (const auto& [key, manifest] : manifests_) {
    for (const auto& [id, p] : manifest.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_EQ(p.identifier, id);
      // This permission carries a URL scope instead of a command, so the name rule does not apply
      // to it.
      if (key == "opener" && id == OPENER_DEFAULT_URLS) continue;
      // Every other permission must carry no scope on either side.
      EXPECT_FALSE(p.scope.allow || p.scope.deny);
      const bool allow = id.starts_with("allow-");
      // 6 and 5 are the lengths of "allow-" and "deny-"; any identifier without "allow-" is taken
      // to start with "deny-". For example, "deny-set-as-windows-menu-for-nsapp" becomes
      // "set_as_windows_menu_for_nsapp".
      std::string command = id.substr(allow ? 6 : 5);
      std::replace(command.begin(), command.end(), '-', '_');
      // Exactly one command on the permission's own side and none on the other.
      EXPECT_EQ(p.commands_allowed, allow ? std::vector{command} : std::vector<std::string>{});
      EXPECT_EQ(p.commands_denied, allow ? std::vector<std::string>{} : std::vector{command});
    }
  }
  const CommandPermission& p = manifests_.at("core:menu").permissions.at("deny-set-as-windows-menu-for-nsapp");
  EXPECT_THAT(p.commands_denied, ElementsAre("set_as_windows_menu_for_nsapp"));
  // allow_permission_identifier goes the other way, turning '_' into '-' and adding "allow-".
  EXPECT_EQ(allow_permission_identifier("start_resize_dragging"), "allow-start-resize-dragging");
}

TEST_F(PermissionManifestsTest, OpenerUrlScopeNamesNoCommand) {
  const CommandPermission& p = manifests_.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(p.commands_allowed.empty());
  EXPECT_TRUE(p.commands_denied.empty());
  ASSERT_TRUE(p.scope.allow.has_value());
  EXPECT_FALSE(p.scope.deny.has_value());
  // ElementsAre also fixes the order of the four URL patterns.
  EXPECT_THAT(*p.scope.allow, ElementsAre(nlohmann::json{{"url", "mailto:*"}}, nlohmann::json{{"url", "tel:*"}},
                                          nlohmann::json{{"url", "http://*"}}, nlohmann::json{{"url", "https://*"}}));
}

TEST_F(PermissionManifestsTest, DefaultSetMembersExistAndAllowOnly) {
  // "core" lists only the other core manifests' default sets, by reference, never a permission of
  // its own.
  EXPECT_THAT(manifests_.at("core").default_set->permissions,
              ElementsAre("core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                          "core:tray:default"));
  EXPECT_THAT(manifests_.at("opener").default_set->permissions,
              ElementsAre("allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"));
  for (const auto& [key, manifest] : manifests_) {
    for (const std::string& member : manifest.default_set->permissions) {
      SCOPED_TRACE(key + " " + member);
      // Default sets may only grant, so no member may be a deny permission.
      EXPECT_FALSE(member.starts_with("deny-"));
      // A member without ':' names a permission of the same manifest; one with ':' is "<manifest
      // key>:<set id>", split at the last colon because keys such as "core:window" contain one:
      // "core:window:default" gives target "core:window" and id "default".
      if (member.find(':') == std::string::npos) {
        EXPECT_TRUE(manifest.permissions.contains(member));
      } else {
        const std::string target = member.substr(0, member.rfind(':'));
        // ASSERT so that at() below cannot throw on a missing key.
        ASSERT_TRUE(manifests_.contains(target));
        EXPECT_EQ(manifests_.at(target).default_set->identifier, member.substr(member.rfind(':') + 1));
      }
    }
  }
}

TEST_F(PermissionManifestsTest, DefaultSetsInStoredOrder) {
  struct Row {
    std::string key;
    std::string_view members;  // separated by spaces
  };
  const std::vector<Row> rows = {
      {"core:app",
       "allow-version allow-name allow-velmo-version allow-identifier allow-bundle-type allow-register-listener "
       "allow-remove-listener allow-supports-multiple-windows"},
      {"core:event", "allow-listen allow-unlisten allow-emit allow-emit-to"},
      {"core:image", "allow-new allow-from-bytes allow-from-path allow-rgba allow-size"},
      {"core:menu",
       "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at allow-items allow-get "
       "allow-popup allow-create-default allow-set-as-app-menu allow-set-as-window-menu allow-text allow-set-text "
       "allow-is-enabled allow-set-enabled allow-set-accelerator allow-set-as-windows-menu-for-nsapp "
       "allow-set-as-help-menu-for-nsapp allow-is-checked allow-set-checked allow-set-icon"},
      {"core:path",
       "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname allow-extname allow-basename "
       "allow-is-absolute"},
      {"core:resources", "allow-close"},
      {"core:tray",
       "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu allow-set-tooltip allow-set-title "
       "allow-set-visible allow-set-temp-dir-path allow-set-icon-as-template allow-set-icon-with-as-template "
       "allow-set-show-menu-on-left-click"},
      {"core:webview",
       "allow-get-all-webviews allow-webview-position allow-webview-size allow-internal-toggle-devtools"},
      {"core:window",
       "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position allow-inner-size "
       "allow-outer-size allow-is-fullscreen allow-is-minimized allow-is-maximized allow-is-focused allow-is-decorated "
       "allow-is-resizable allow-is-maximizable allow-is-minimizable allow-is-closable allow-is-visible "
       "allow-is-enabled allow-title allow-current-monitor allow-primary-monitor allow-monitor-from-point "
       "allow-available-monitors allow-cursor-position allow-theme allow-is-always-on-top allow-activity-name "
       "allow-scene-identifier allow-internal-toggle-maximize"},
      {"deep-link", "allow-get-current"},
      {"notifications",
       "allow-is-permission-granted allow-request-permission allow-register-for-push-notifications "
       "allow-unregister-for-push-notifications allow-notify allow-register-action-types allow-register-listener "
       "allow-remove-listener allow-cancel allow-cancel-all allow-get-pending allow-remove-active allow-get-active "
       "allow-check-permissions allow-show allow-batch allow-list-channels allow-delete-channel allow-create-channel "
       "allow-permission-state allow-set-click-listener-active"},
      {"opener", "allow-open-url allow-reveal-item-in-dir allow-default-urls"},
      {"updater", "allow-check allow-download allow-install allow-download-and-install"},
      {"window-state", "allow-filename allow-restore-state allow-save-window-state"},
  };
  // The "+ 1" is "core", whose default set is checked in DefaultSetMembersExistAndAllowOnly.
  ASSERT_EQ(rows.size() + 1, manifests_.size());  // and "core", above
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    std::vector<std::string> expected;
    std::istringstream words{std::string(row.members)};
    // Splits the members on whitespace, keeping their order.
    for (std::string member; words >> member;) expected.push_back(member);
    ASSERT_TRUE(manifests_.contains(row.key));
    EXPECT_EQ(manifests_.at(row.key).default_set->permissions, expected);
  }
}

TEST_F(PermissionManifestsTest, DefaultSetsExpandToTheirCommands) {
  struct Row {
    std::string_view reference;
    size_t commands;
    std::vector<std::string> included;
    std::vector<std::string> excluded;
  };
  const std::vector<Row> rows = {
      {"core:window:default",
       28,
       {"plugin:window|internal_toggle_maximize", "plugin:window|get_all_windows"},
       {"plugin:window|show", "plugin:window|start_dragging", "plugin:window|hide"}},
      {"core:webview:default", 4, {"plugin:webview|internal_toggle_devtools"}, {"plugin:webview|print"}},
      {"deep-link:default", 1, {"plugin:deep-link|get_current"}, {}},
      {"core:app:default", 8, {"plugin:app|velmo_version"}, {"plugin:app|app_hide"}},
      {"core:default", 92, {"plugin:resources|close", "plugin:tray|set_icon"}, {"plugin:window|show"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reference);
    // Each row expands a single reference on its own, so the counts do not mix between rows.
    const auto expansion = velmo::bridge::expand_permissions(manifests_, std::array{row.reference});
    // ASSERT so that expansion-> is not read after a failed expansion.
    ASSERT_TRUE(expansion.ok()) << expansion.error().message;
    EXPECT_EQ(expansion->allowed_commands.size(), row.commands);
    // Default sets contain only allow permissions, so nothing may come out denied.
    EXPECT_TRUE(expansion->denied_commands.empty());
    // Expanded commands are written "plugin:<name>|<command>", as these rows show, and
    // "core:default" brings in the commands of the sets it references.
    for (const std::string& c : row.included) EXPECT_THAT(expansion->allowed_commands, Contains(c));
    for (const std::string& c : row.excluded) EXPECT_THAT(expansion->allowed_commands, Not(Contains(c)));
  }
}

}  // namespace
}  // namespace kalvoren::context
