/*
 * Expands permission references into command keys and plugin-wide scopes by walking manifests,
 * their default sets, named sets and permissions recursively. expand_permissions makes one
 * Expander, feeds it each reference and then takes what it gathered. The first error ends the
 * walk, and everything gathered up to then is discarded. The Expander's visited set ends cycles:
 * each (manifest, identifier) pair is expanded at most once, and a later visit returns success
 * without adding anything.
 */
#include "velmo/bridge/permissions.h"

#include <utility>

namespace velmo::bridge {

std::string plugin_name_of_manifest(std::string_view manifest_key) {
  // "core:fs" gives "fs", while "core" has no colon after it and is kept whole, as is a plugin
  // key.
  if (manifest_key.starts_with(CORE_MANIFEST_PREFIX)) manifest_key.remove_prefix(CORE_MANIFEST_PREFIX.size());
  return std::string(manifest_key);
}

// command_key("core:fs", "read") gives "plugin:fs|read", the same form classify_command splits.
std::string command_key(std::string_view manifest_key, std::string_view command) {
  std::string key(PLUGIN_COMMAND_PREFIX);
  key += plugin_name_of_manifest(manifest_key);
  key += '|';
  key += command;
  return key;
}

namespace {

class Expander {
 public:
  explicit Expander(const PermissionManifests& manifests) : manifests_(manifests) {}

  // A reference "<manifest>:<identifier>", split at its last colon.
  Result<void> expand_reference(std::string_view reference) {
    // The split is at the last colon because manifest keys contain colons themselves.
    // "core:fs:default" splits into manifest "core:fs" and identifier "default".
    const auto colon = reference.rfind(':');
    if (colon == std::string_view::npos)
      return Error{"permission reference without a manifest: " + std::string(reference)};
    return expand(reference.substr(0, colon), reference.substr(colon + 1));
  }

  PermissionExpansion take() { return std::move(out_); }

 private:
  Result<void> expand(std::string_view manifest_key, std::string_view identifier) {
    const auto manifest = manifests_.find(std::string(manifest_key));
    if (manifest == manifests_.end()) return Error{"unknown permission manifest: " + std::string(manifest_key)};
    // The pair is marked visited before the identifier is resolved, so a set that reaches itself
    // again returns at once.
    if (!visited_.emplace(manifest_key, identifier).second) return ok();

    const PermissionManifest& m = manifest->second;
    // The lookup order decides clashes: the default set comes first, then named sets, then
    // permissions. A permission that shares an identifier with a set is never reached.
    if (m.default_set && m.default_set->identifier == identifier) return expand_set(manifest_key, *m.default_set);
    if (const auto set = m.permission_sets.find(std::string(identifier)); set != m.permission_sets.end()) {
      return expand_set(manifest_key, set->second);
    }
    if (const auto permission = m.permissions.find(std::string(identifier)); permission != m.permissions.end()) {
      return expand_permission(manifest_key, permission->second);
    }
    return Error{"unknown permission: " + std::string(manifest_key) + ":" + std::string(identifier)};
  }

  Result<void> expand_set(std::string_view manifest_key, const PermissionSet& set) {
    for (const std::string& member : set.permissions) {
      // A bare member is looked up in the set's own manifest. A member with a colon is split again
      // at its last colon.
      auto result = member.find(':') == std::string::npos ? expand(manifest_key, member) : expand_reference(member);
      if (!result) return result;
    }
    return ok();
  }

  Result<void> expand_permission(std::string_view manifest_key, const CommandPermission& permission) {
    // Command keys are added before the scope check below. On a scope error they are lost with the
    // rest, because the whole expansion is discarded.
    for (const std::string& c : permission.commands_allowed) out_.allowed_commands.insert(command_key(manifest_key, c));
    for (const std::string& c : permission.commands_denied) out_.denied_commands.insert(command_key(manifest_key, c));
    const PermissionScope& scope = permission.scope;
    if (!scope.allow && !scope.deny) return ok();
    if (!permission.commands_allowed.empty() || !permission.commands_denied.empty()) {
      return Error{"scoped command permissions are not supported: " + permission.identifier};
    }
    // operator[] creates the plugin's entry on first use. Values from different permissions are
    // appended, not merged, so the same value named by two permissions appears twice.
    ExpandedScope& global = out_.global_scopes[plugin_name_of_manifest(manifest_key)];
    if (scope.allow) global.allow.insert(global.allow.end(), scope.allow->begin(), scope.allow->end());
    if (scope.deny) global.deny.insert(global.deny.end(), scope.deny->begin(), scope.deny->end());
    return ok();
  }

  const PermissionManifests& manifests_;
  std::set<std::pair<std::string, std::string>, std::less<>> visited_;
  PermissionExpansion out_;
};

}  // namespace

Result<PermissionExpansion> expand_permissions(const PermissionManifests& manifests,
                                               std::span<const std::string_view> references) {
  Expander expander(manifests);
  for (const std::string_view reference : references) {
    // The error of the first failing reference is returned, and later references are not expanded.
    if (auto result = expander.expand_reference(reference); !result) return result.error();
  }
  // The expansion is moved out, so the Expander must not be used afterwards.
  return expander.take();
}

}  // namespace velmo::bridge
