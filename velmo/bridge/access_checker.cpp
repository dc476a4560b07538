/*
 * Decides whether a page's command call is granted. AccessChecker first refuses the call when a
 * denied grant of the command has an origin matching the call, then keeps the allowed grants whose
 * origin and labels match. SharedAccessChecker puts that lookup, and the later gathering of scopes
 * from the grants it returned, behind one mutex. check_command joins the lookup to the
 * classification of the command and to enforce_access, and keeps the grants only when the call is
 * not refused.
 */
#include "velmo/bridge/access_checker.h"

#include <algorithm>
#include <utility>

namespace velmo::bridge {

namespace {

// An empty pattern list matches nothing, so a grant with no window and no web-view patterns never
// matches.
bool any_matches(const std::vector<web::WildcardPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const web::WildcardPattern& p) { return p.matches(label); });
}

// A local call ignores its page and matches only local grants. Any other locality counts as remote
// and needs both a page and a pattern matching it, so a remote call without a page matches no
// grant.
bool origin_matches(const GrantOrigin& grant, const CallOrigin& call) {
  if (call.locality() == PageLocality::Local) return std::holds_alternative<LocalOrigin>(grant);
  const auto* remote = std::get_if<RemoteOrigin>(&grant);
  return remote != nullptr && call.page().has_value() && remote->pattern->matches(*call.page());
}

// Copies the matching grants in table order, so the first matching grant stays first for callers.
std::vector<CommandGrant> matching(const std::vector<CommandGrant>& grants, std::string_view window,
                                   std::string_view webview, const CallOrigin& origin) {
  std::vector<CommandGrant> result;
  for (const CommandGrant& grant : grants) {
    if (grant.matches(window, webview, origin)) result.push_back(grant);
  }
  return result;
}

void append(std::vector<ScopeValue>& to, const std::vector<ScopeValue>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

bool CommandGrant::matches(std::string_view window, std::string_view webview, const CallOrigin& call) const {
  // The origin must match, and then either label list may admit the call: a grant with window
  // pattern "*" and no web-view patterns admits every web view of any window.
  return origin_matches(origin, call) && (any_matches(webviews, webview) || any_matches(windows, window));
}

AccessChecker::AccessChecker(PermissionManifests manifests, ResolvedPermissions resolved)
    : manifests_(std::move(manifests)), resolved_(std::move(resolved)) {}

std::optional<std::vector<CommandGrant>> AccessChecker::resolve_access(std::string_view command,
                                                                       std::string_view window,
                                                                       std::string_view webview,
                                                                       const CallOrigin& origin) const {
  // A denial checks only the origin, not the labels, so a matching denial refuses the command in
  // every window and web view. The std::less<> comparator lets the string_view key be looked up
  // without building a string.
  if (const auto denied = resolved_.denied_commands.find(command); denied != resolved_.denied_commands.end()) {
    const auto& grants = denied->second;
    if (std::any_of(grants.begin(), grants.end(),
                    [&](const CommandGrant& g) { return origin_matches(g.origin, origin); })) {
      return std::nullopt;
    }
  }
  const auto allowed = resolved_.allowed_commands.find(command);
  if (allowed == resolved_.allowed_commands.end()) return std::nullopt;
  std::vector<CommandGrant> result = matching(allowed->second, window, webview, origin);
  // Known commands with no matching grant give nullopt, like unknown ones, so callers see a single
  // "not granted" case.
  if (result.empty()) return std::nullopt;
  return result;
}

SharedAccessChecker::Lookup SharedAccessChecker::lookup(std::string_view command, std::string_view window,
                                                        std::string_view webview, const CallOrigin& origin) const {
  std::lock_guard lock(mutex_);
  // The grants and the manifest state are read under the same lock, so they come from the same
  // checker.
  return {checker_.resolve_access(command, window, webview, origin), checker_.app_manifest()};
}

CommandScopes SharedAccessChecker::scopes(std::string_view plugin, const std::vector<CommandGrant>& grants) const {
  std::lock_guard lock(mutex_);
  const ResolvedPermissions& resolved = checker_.resolved();
  CommandScopes scopes;
  for (const CommandGrant& grant : grants) {
    // Grants without a scope id, and ids missing from the table, add nothing. Two grants with the
    // same id append its lists twice, in grant order.
    if (!grant.scope_id) continue;
    if (const auto s = resolved.command_scopes.find(*grant.scope_id); s != resolved.command_scopes.end()) {
      append(scopes.command.allow, s->second.allow);
      append(scopes.command.deny, s->second.deny);
    }
  }
  // The plugin's global scope is copied whole; when the plugin has none, it stays empty.
  if (const auto g = resolved.global_scopes.find(plugin); g != resolved.global_scopes.end()) scopes.global = g->second;
  return scopes;
}

AccessDecision check_command(const SharedAccessChecker& checker, std::string_view command_text, std::string_view window,
                             std::string_view webview, const CallOrigin& origin) {
  SharedAccessChecker::Lookup lookup = checker.lookup(command_text, window, webview, origin);
  AccessDecision decision;
  decision.target = classify_command(command_text);
  // resolve_access never returns an empty vector, so a present value always means at least one
  // grant matched.
  const GrantMatch match = lookup.grants ? GrantMatch::Found : GrantMatch::None;
  decision.enforcement =
      enforce_access(command_text, decision.target.kind, origin.locality(), lookup.app_manifest, match);
  // A refused call keeps no grants even if some matched, and the error is set only in this case.
  if (decision.enforcement == Enforcement::Refused) {
    decision.error = not_allowed_error(command_text);
  } else if (lookup.grants) {
    decision.grants = std::move(*lookup.grants);
  }
  return decision;
}

}  // namespace velmo::bridge
