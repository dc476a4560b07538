/*
 * Tests how permission references expand against manifests keyed by module. Each manifest has a
 * default set, optional named sets and permissions. A set lists permission ids or references into
 * other manifests. A permission allows or denies commands, or carries only a scope, which becomes
 * the plugin's global scope. expand_permissions follows the sets and collects allowed and denied
 * command keys and global scopes, or returns an error naming the bad reference.
 */
#include "velmo/bridge/permissions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

namespace velmo::bridge {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fields are identifier, allowed commands, denied commands, then scope; deny fills the third field
// instead.
CommandPermission allow(std::string id, std::string command) {
  return {std::move(id), {std::move(command)}, {}, {}};
}
CommandPermission deny(std::string id, std::string command) {
  return {std::move(id), {}, {std::move(command)}, {}};
}

// Builds a manifest whose default set is named "default", with its permissions keyed by their
// identifiers.
PermissionManifest manifest(std::vector<std::string> defaults, std::vector<CommandPermission> permissions,
                            std::map<std::string, PermissionSet> sets = {}) {
  PermissionManifest m;
  m.default_set = PermissionSet{"default", "", std::move(defaults)};
  for (auto& p : permissions) m.permissions.emplace(p.identifier, std::move(p));
  m.permission_sets = std::move(sets);
  return m;
}

// A small catalogue: a parent manifest whose default set names module sets,
// one of which names the other back.
PermissionManifests catalogue() {
  PermissionManifests m;
  // core's default names both module defaults. core:a's default names core:b's, whose default
  // names core:a's back, so expansion must stop at sets it has already visited.
  m.emplace("core", manifest({"core:a:default", "core:b:default"}, {}));
  m.emplace("core:a", manifest({"allow-one", "core:b:default"}, {allow("allow-one", "one"), deny("deny-one", "one")},
                               {{"extra", PermissionSet{"extra", "", {"deny-one"}}}}));
  m.emplace("core:b", manifest({"allow-two_words", "core:a:default"}, {allow("allow-two_words", "two_words")}));
  // Has no commands, only a scope, so it adds to the opener plugin's global scope.
  CommandPermission scoped{"allow-urls", {}, {}, {}};
  scoped.scope.allow = std::vector<ScopeValue>{ScopeValue{{"url", "https://*"}}};
  scoped.scope.deny = std::vector<ScopeValue>{ScopeValue{{"url", "https://bad.example/*"}}};
  // Names a command and also has a scope, the combination that expansion rejects.
  CommandPermission scoped_command = allow("allow-open-scoped", "open");
  scoped_command.scope.allow = std::vector<ScopeValue>{ScopeValue{{"url", "*"}}};
  m.emplace("opener", manifest({"allow-open", "allow-urls"}, {allow("allow-open", "open"), scoped, scoped_command}));
  return m;
}

TEST(CommandKey, CoreModulesDropTheirPrefix) {
  // "core:window" loses its prefix and becomes plugin "window"; a non-core key such as
  // "window-state" is used whole.
  EXPECT_EQ(command_key("core:window", "start_dragging"), "plugin:window|start_dragging");
  EXPECT_EQ(command_key("window-state", "filename"), "plugin:window-state|filename");
  EXPECT_EQ(plugin_name_of_manifest("core"), "core");
}

TEST(ExpandPermissions, SetsExpandThroughOtherManifestsOnce) {
  const auto references = std::to_array<std::string_view>({"core:default", "core:a:default"});
  // core:default reaches core:a:default and core:b:default, giving plugin:a|one and
  // plugin:b|two_words. The cycle and the second reference add nothing, and deny-one is in no
  // default set.
  const auto expansion = expand_permissions(catalogue(), references);
  ASSERT_TRUE(expansion.ok()) << expansion.error().message;
  EXPECT_THAT(expansion->allowed_commands, ElementsAre("plugin:a|one", "plugin:b|two_words"));
  EXPECT_THAT(expansion->denied_commands, IsEmpty());
  EXPECT_THAT(expansion->global_scopes, IsEmpty());
}

TEST(ExpandPermissions, NamedSetsDenialsAndGlobalScopes) {
  const auto references = std::to_array<std::string_view>({"core:a:extra", "opener:default", "opener:allow-urls"});
  // core:a:extra gives the denial plugin:a|one. opener:default gives plugin:opener|open and
  // allow-urls, which the third reference names again.
  const auto expansion = expand_permissions(catalogue(), references);
  ASSERT_TRUE(expansion.ok()) << expansion.error().message;
  EXPECT_THAT(expansion->allowed_commands, ElementsAre("plugin:opener|open"));
  EXPECT_THAT(expansion->denied_commands, ElementsAre("plugin:a|one"));
  ASSERT_EQ(expansion->global_scopes.count("opener"), 1u);
  // Reached twice, added once.
  EXPECT_THAT(expansion->global_scopes.at("opener").allow, ElementsAre(ScopeValue{{"url", "https://*"}}));
  EXPECT_THAT(expansion->global_scopes.at("opener").deny, ElementsAre(ScopeValue{{"url", "https://bad.example/*"}}));
}

TEST(ExpandPermissions, BadReferencesAreErrors) {
  struct Row {
    std::string_view reference;
    std::string message;
  };
  // A bare name has no manifest part, core:c is not in the catalogue, core:a has no allow-two, and
  // the scoped command permission is refused.
  const std::vector<Row> rows = {
      {"default", "without a manifest"},
      {"core:c:default", "unknown permission manifest: core:c"},
      {"core:a:allow-two", "unknown permission: core:a:allow-two"},
      {"opener:allow-open-scoped", "scoped command permissions are not supported"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reference);
    const auto expansion = expand_permissions(catalogue(), std::array{row.reference});
    ASSERT_FALSE(expansion.ok());
    EXPECT_THAT(expansion.error().message, HasSubstr(row.message));
  }
}

}  // namespace
}  // namespace velmo::bridge
