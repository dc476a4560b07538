// The permission catalogue of the framework's core modules and of the plugins
// that offer page commands.
#pragma once

#include <string>
#include <string_view>

#include "velmo/bridge/permissions.h"

namespace kalvoren::context {

// The one permission that names no command: the URL scope of the opener.
inline constexpr std::string_view OPENER_DEFAULT_URLS = "allow-default-urls";

// "allow-" / "deny-" followed by the command with '_' turned into '-'.
std::string allow_permission_identifier(std::string_view command);
std::string deny_permission_identifier(std::string_view command);

// The manifests made from the command catalogue (velmo/bridge/
// command_catalogue.h): "core", whose default set names the core modules'
// default sets, and one for each module of the catalogue. Every command gets
// one allow and one deny permission.
velmo::bridge::PermissionManifests build_permission_manifests();

}  // namespace kalvoren::context
