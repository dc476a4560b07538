// Permission manifests: what each framework module and plugin offers to pages,
// as named permissions and sets of them, and the expansion of permission
// references into command keys and scopes.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmo/support/result.h"

namespace velmo::bridge {

// A JSON-like value of a scope: boolean, number, text, list or map.
using ScopeValue = nlohmann::json;

struct PermissionScope {
  std::optional<std::vector<ScopeValue>> allow;
  std::optional<std::vector<ScopeValue>> deny;
};

struct CommandPermission {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  PermissionScope scope;
};

// Members without a colon name a permission of the same manifest; a member
// with colons names "<manifest key>:<identifier>" of another manifest.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
};

// Manifests by key: "core", "core:<module>" or a plugin name.
using PermissionManifests = std::map<std::string, PermissionManifest>;

inline constexpr std::string_view PLUGIN_COMMAND_PREFIX = "plugin:";
inline constexpr std::string_view CORE_MANIFEST_PREFIX = "core:";

// The plugin name under which a manifest's commands are called: the module
// name for "core:<module>", the key itself for a plugin.
std::string plugin_name_of_manifest(std::string_view manifest_key);

// "plugin:<plugin>|<command>".
std::string command_key(std::string_view manifest_key, std::string_view command);

// The allow and deny lists of one plugin's scope after expansion.
struct ExpandedScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct PermissionExpansion {
  std::set<std::string> allowed_commands;  // command keys
  std::set<std::string> denied_commands;
  // Scopes of permissions that name no command apply to the whole plugin.
  std::map<std::string, ExpandedScope> global_scopes;
};

// Expands references of the form "<manifest key>:<identifier>" (a permission
// or a set; "default" is the default set) into the union of what their
// members name; each permission or set is expanded once, so repeated and
// circular references are harmless. An unknown reference, or a scope on a
// permission that also names commands (command scopes are not supported), is
// an error.
Result<PermissionExpansion> expand_permissions(const PermissionManifests& manifests,
                                               std::span<const std::string_view> references);

}  // namespace velmo::bridge
