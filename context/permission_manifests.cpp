/*
 * Builds the permission manifests from the command catalogue: one manifest per catalogue module,
 * plus a "core" manifest that only groups the core modules' default sets. Each module manifest
 * holds one allow and one deny permission per command. Its default set lists the allow identifiers
 * of the commands that the catalogue selects for that set. The opener's manifest also carries a
 * URL scope permission, which is the one permission here that names no command.
 */
#include "context/permission_manifests.h"

#include <array>
#include <utility>

#include "velmo/bridge/command_catalogue.h"

namespace kalvoren::context {

using velmo::bridge::CommandPermission;
using velmo::bridge::PermissionManifest;
using velmo::bridge::PermissionManifests;
using velmo::bridge::PermissionSet;
using velmo::bridge::ScopeValue;

namespace {

constexpr std::string_view CORE_MANIFEST = "core";
constexpr std::string_view DEFAULT_SET = "default";
constexpr std::string_view OPENER_MANIFEST = "opener";
// The URL patterns the opener's default set lets pages open; each becomes one scope value keyed
// "url".
constexpr auto OPENER_URL_PATTERNS = std::to_array<std::string_view>({"mailto:*", "tel:*", "http://*", "https://*"});

// Appends the command to the prefix with every underscore turned into a hyphen, so "allow-" with
// "start_dragging" gives "allow-start-dragging".
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string identifier(prefix);
  for (const char c : command) identifier += c == '_' ? '-' : c;
  return identifier;
}

PermissionSet default_set(std::vector<std::string> members) {
  PermissionSet set;
  set.identifier = DEFAULT_SET;
  set.permissions = std::move(members);
  return set;
}

// The framework as a whole: no commands of its own, and a default set made
// of the core modules' default sets.
PermissionManifest core_manifest() {
  // Only modules whose names carry the core prefix are taken; for a module "core:window" the
  // member is "core:window:default", a reference to that module's own default set.
  std::vector<std::string> members;
  for (const std::string_view module : velmo::bridge::catalogue_modules()) {
    if (!module.starts_with(velmo::bridge::CORE_MANIFEST_PREFIX)) continue;
    members.push_back(std::string(module).append(":").append(DEFAULT_SET));
  }
  PermissionManifest manifest;
  manifest.default_set = default_set(std::move(members));
  return manifest;
}

CommandPermission opener_default_urls() {
  std::vector<ScopeValue> allow;
  allow.reserve(std::size(OPENER_URL_PATTERNS));
  for (const std::string_view url : OPENER_URL_PATTERNS) allow.push_back(ScopeValue{{"url", url}});
  CommandPermission permission;
  permission.identifier = OPENER_DEFAULT_URLS;
  permission.scope.allow = std::move(allow);
  return permission;
}

// A module of the catalogue: an allow and a deny permission for each command,
// and the default set of the "allow-" permissions that the catalogue puts in
// it; the opener adds its URL scope.
PermissionManifest module_manifest(std::string_view module) {
  PermissionManifest manifest;
  std::vector<std::string> members;
  // The default set takes only the commands of the DefaultSet selection, while the loop below
  // creates permissions for every command of the module.
  for (const std::string_view command :
       velmo::bridge::catalogue_commands(module, velmo::bridge::CommandSelection::DefaultSet)) {
    members.push_back(allow_permission_identifier(command));
  }
  for (const std::string_view command : velmo::bridge::catalogue_commands(module)) {
    std::string allow = allow_permission_identifier(command);
    std::string deny = deny_permission_identifier(command);
    // The allow permission names the command in its first list and the deny permission names it in
    // its second, so each command can be granted or refused on its own.
    manifest.permissions.emplace(allow, CommandPermission{allow, {std::string(command)}, {}, {}});
    manifest.permissions.emplace(deny, CommandPermission{deny, {}, {std::string(command)}, {}});
  }
  // The URL scope permission is added both to the manifest and to its default set, so asking for
  // "opener:default" brings the scope along with the opener's commands.
  if (module == OPENER_MANIFEST) {
    members.emplace_back(OPENER_DEFAULT_URLS);
    manifest.permissions.emplace(OPENER_DEFAULT_URLS, opener_default_urls());
  }
  manifest.default_set = default_set(std::move(members));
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
  // The "core" manifest sits in the same collection as the modules, so its default set's
  // references such as "core:window:default" resolve to manifests stored beside it.
  manifests.emplace(CORE_MANIFEST, core_manifest());
  for (const std::string_view module : velmo::bridge::catalogue_modules()) {
    manifests.emplace(module, module_manifest(module));
  }
  return manifests;
}

}  // namespace kalvoren::context
