// The application's one capability: which commands pages of the service, of
// the development server and local pages may call in the windows "main" and
// "splash", kept in resolved form.
#pragma once

#include <array>
#include <string_view>

#include "velmo/bridge/access_checker.h"
#include "velmo/bridge/permissions.h"
#include "velmo/support/result.h"

namespace kalvoren::context {

// The capability's permissions, as references into the catalogue.
inline constexpr std::array<std::string_view, 5> CAPABILITY_PERMISSIONS = {
    "core:default",
    "notifications:default",
    "opener:default",
    "core:window:allow-show",
    "core:window:allow-start-dragging",
};
inline constexpr std::array<std::string_view, 2> CAPABILITY_WINDOWS = {"main", "splash"};

// The capability's permissions expanded through the catalogue.
velmo::Result<velmo::bridge::PermissionExpansion> expand_capability(
    const velmo::bridge::PermissionManifests& manifests);

// The resolved grant table: every command key that the capability's
// permissions allow or deny, expanded through the manifests, with three grants
// (local pages, pages matching app_url, pages matching dev_url; windows "main"
// and "splash"), the plugins' global scopes from the same expansion and no
// application manifest. The origins are the service and development origins
// without a trailing slash; one that does not compile as a URL pattern, or a
// permission the manifests lack, is an error.
velmo::Result<velmo::bridge::ResolvedPermissions> build_resolved_permissions(
    const velmo::bridge::PermissionManifests& manifests, std::string_view app_url, std::string_view dev_url);
// The same through the manifests of build_permission_manifests().
velmo::Result<velmo::bridge::ResolvedPermissions> build_resolved_permissions(std::string_view app_url,
                                                                             std::string_view dev_url);

// The access checker of the context: the catalogue beside the resolved table.
velmo::Result<velmo::bridge::AccessChecker> build_access_checker(std::string_view app_url, std::string_view dev_url);

}  // namespace kalvoren::context
