/*
 * Turns the capability's fixed permission list into the resolved grant table and the access
 * checker that the bridge consults. The permissions are expanded through the manifests first. Then
 * the window labels and the two origin patterns are compiled, and the first of these steps to fail
 * returns its error. Each allowed or denied command key then receives the same three grants, and
 * the expansion's global scopes are moved into the table. build_access_checker builds the
 * manifests once and hands them to the checker together with the table made from them.
 */
#include "context/capability.h"

#include <string>
#include <utility>
#include <vector>

#include "context/permission_manifests.h"
#include "velmo/web/url_pattern.h"
#include "velmo/web/wildcard.h"

namespace kalvoren::context {

using velmo::Result;
using velmo::bridge::CommandGrant;
using velmo::bridge::LocalOrigin;
using velmo::bridge::RemoteOrigin;
using velmo::bridge::ResolvedPermissions;

namespace {

// Compiles each label of CAPABILITY_WINDOWS in order. The first label that fails to compile ends
// the loop and its error is returned, so a partial list is never handed out.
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

Result<ResolvedPermissions> build_resolved_permissions(const velmo::bridge::PermissionManifests& manifests,
                                                       std::string_view app_url, std::string_view dev_url) {
  // A permission the manifests lack is reported before any window or origin pattern is compiled.
  auto expansion = expand_capability(manifests);
  if (!expansion) return expansion.error();
  auto windows = capability_windows();
  if (!windows) return windows.error();
  // The origins are compiled as given: with no trailing slash, as the build settings keep them.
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
  for (const std::string& key : expansion->allowed_commands) resolved.allowed_commands.emplace(key, grants);
  for (const std::string& key : expansion->denied_commands) resolved.denied_commands.emplace(key, grants);
  // The scope's allow and deny lists are moved out of the expansion, which is not read again after
  // this loop.
  for (auto& [plugin, scope] : expansion->global_scopes) {
    resolved.global_scopes.emplace(plugin, velmo::bridge::GrantedScope{std::move(scope.allow), std::move(scope.deny)});
  }
  // The table never carries an application manifest of its own; only the grants built above
  // decide.
  resolved.app_manifest = velmo::bridge::AppManifest::Absent;
  return resolved;
}

Result<ResolvedPermissions> build_resolved_permissions(std::string_view app_url, std::string_view dev_url) {
  return build_resolved_permissions(build_permission_manifests(), app_url, dev_url);
}

Result<velmo::bridge::AccessChecker> build_access_checker(std::string_view app_url, std::string_view dev_url) {
  // The manifests are built once and moved into the checker only after the table has been resolved
  // from them, so both come from the same catalogue.
  velmo::bridge::PermissionManifests manifests = build_permission_manifests();
  auto resolved = build_resolved_permissions(manifests, app_url, dev_url);
  if (!resolved) return resolved.error();
  return velmo::bridge::AccessChecker(std::move(manifests), std::move(resolved).value());
}

}  // namespace kalvoren::context
