// Access control of page commands: the resolved grants of the application's
// capability and the checker that matches a call against them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmo/bridge/command_check.h"
#include "velmo/bridge/page_origin.h"
#include "velmo/bridge/permissions.h"
#include "velmo/web/url_pattern.h"
#include "velmo/web/wildcard.h"

namespace velmo::bridge {

struct LocalOrigin {};
// Copies of a grant share the compiled pattern.
struct RemoteOrigin {
  std::shared_ptr<const web::OriginPattern> pattern;
};
using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

// One way in which a command is granted.
struct CommandGrant {
  GrantOrigin origin;
  std::vector<web::WildcardPattern> windows;
  std::vector<web::WildcardPattern> webviews;
  std::optional<std::uint64_t> scope_id;

  // A local call matches local grants only, a remote call only remote grants
  // whose pattern matches its page; and a web-view pattern must match the
  // web-view label or a window pattern the window label.
  bool matches(std::string_view window, std::string_view webview, const CallOrigin& origin) const;
};

struct GrantedScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

// Command key ("plugin:<plugin>|<command>" or an application command) to its
// grants, in byte order of the key.
using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ResolvedPermissions {
  CommandGrants allowed_commands;
  CommandGrants denied_commands;
  std::map<std::uint64_t, GrantedScope> command_scopes;
  std::map<std::string, GrantedScope, std::less<>> global_scopes;  // by plugin name
  AppManifest app_manifest = AppManifest::Absent;
};

class AccessChecker {
 public:
  AccessChecker(PermissionManifests manifests, ResolvedPermissions resolved);

  // The grants of `command` that match the call, in table order, or nullopt
  // when a denial matches or no grant does. Keys compare byte for byte.
  std::optional<std::vector<CommandGrant>> resolve_access(std::string_view command, std::string_view window,
                                                          std::string_view webview, const CallOrigin& origin) const;

  AppManifest app_manifest() const { return resolved_.app_manifest; }
  const PermissionManifests& manifests() const { return manifests_; }
  const ResolvedPermissions& resolved() const { return resolved_; }

 private:
  PermissionManifests manifests_;
  ResolvedPermissions resolved_;
};

// The scopes a plugin command runs with.
struct CommandScopes {
  GrantedScope command;  // from the scope ids of the matching grants
  GrantedScope global;   // the plugin's global scope
};

// The application's one checker, behind one lock that is held only while a
// call is looked up; dispatch happens after it is released.
class SharedAccessChecker {
 public:
  explicit SharedAccessChecker(AccessChecker checker) : checker_(std::move(checker)) {}

  struct Lookup {
    std::optional<std::vector<CommandGrant>> grants;
    AppManifest app_manifest = AppManifest::Absent;
  };
  Lookup lookup(std::string_view command, std::string_view window, std::string_view webview,
                const CallOrigin& origin) const;

  CommandScopes scopes(std::string_view plugin, const std::vector<CommandGrant>& grants) const;

 private:
  mutable std::mutex mutex_;
  AccessChecker checker_;
};

struct AccessDecision {
  Enforcement enforcement = Enforcement::Refused;
  CommandTarget target;
  std::vector<CommandGrant> grants;  // the matching grants; empty when none was needed
  std::string error;                 // the answer of a refused call
};

// Looks the call up, classifies the command and applies the grant check.
AccessDecision check_command(const SharedAccessChecker& checker, std::string_view command_text, std::string_view window,
                             std::string_view webview, const CallOrigin& origin);

}  // namespace velmo::bridge
