/*
 * Tests the permission table that build_resolved_permissions makes for a service and a development
 * origin, and the access checker that build_access_checker makes for page calls. The table tests
 * compare its keys with the catalogue's expansion and with a written-out list of 117 commands, and
 * check that each key holds the same three grants. The PageCommands fixture and the later tests
 * pass a page URL, a window and a command through call_origin and check_command. They judge the
 * decision by its enforcement, grants and message, and grant_number names grants by their origin
 * so an expected grant fits in a number.
 */
#include "context/capability.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "context/permission_manifests.h"
#include "velmo/web/url.h"

namespace kalvoren::context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velmo::bridge::AccessChecker;
using velmo::bridge::AccessDecision;
using velmo::bridge::CallOrigin;
using velmo::bridge::CommandGrant;
using velmo::bridge::DispatchFailure;
using velmo::bridge::Enforcement;
using velmo::bridge::LocalOrigin;
using velmo::bridge::RemoteOrigin;
using velmo::bridge::ResolvedPermissions;
using velmo::bridge::ScopeValue;
using velmo::bridge::SharedAccessChecker;
using velmo::web::Url;

// The service origin; call_origin gets it, with a trailing slash, as the frontend, so its own
// pages are local and match grant 1.
constexpr std::string_view APP_URL = "https://kalvoren.app";
// The development origin passed to every build; its pages match grant 3 and are not local.
constexpr std::string_view DEV_URL = "http://localhost:5177";

// EXPECT_TRUE records a failed build with its message but does not stop the test, so the value is
// taken right after.
ResolvedPermissions resolved_or_die(std::string_view app_url, std::string_view dev_url) {
  auto resolved = build_resolved_permissions(app_url, dev_url);
  EXPECT_TRUE(resolved.ok()) << resolved.error().message;
  return std::move(resolved).value();
}

// As resolved_or_die, for the checker, with the development origin always DEV_URL.
AccessChecker checker_or_die(std::string_view app_url) {
  auto checker = build_access_checker(app_url, DEV_URL);
  EXPECT_TRUE(checker.ok()) << checker.error().message;
  return std::move(checker).value();
}

// The windows' pattern sources in order, so they can be compared as plain strings.
std::vector<std::string> sources(const std::vector<velmo::web::WildcardPattern>& patterns) {
  std::vector<std::string> out;
  out.reserve(patterns.size());
  for (const auto& p : patterns) out.push_back(p.source());
  return out;
}

// 1 for the local grant, 2 for the service origin's, 3 for the development
// origin's; 0 for anything else.
int grant_number(const CommandGrant& grant) {
  if (std::holds_alternative<LocalOrigin>(grant.origin)) return 1;
  const std::string& source = std::get<RemoteOrigin>(grant.origin).pattern->source();
  return source == APP_URL ? 2 : source == DEV_URL ? 3 : 0;
}

// The capability's expansion through the catalogue and the resolved table must name the same
// commands, deny none, add no per-command scope and have no app manifest.
TEST(Capability, ExpansionOfTheCatalogueEqualsTheResolvedTable) {
  const auto expansion = expand_capability(build_permission_manifests());
  ASSERT_TRUE(expansion.ok()) << expansion.error().message;
  const ResolvedPermissions resolved = resolved_or_die(APP_URL, DEV_URL);

  std::set<std::string> keys;
  // Only the keys are compared here; their grants are checked by EveryKeyHasTheThreeGrantsInOrder.
  for (const auto& [key, grants] : resolved.allowed_commands) keys.insert(key);
  // The count pins the size apart from the set comparison on the next line.
  EXPECT_EQ(keys.size(), 117u);
  EXPECT_EQ(keys, expansion->allowed_commands);
  EXPECT_THAT(expansion->denied_commands, IsEmpty());
  EXPECT_THAT(resolved.denied_commands, IsEmpty());
  EXPECT_THAT(resolved.command_scopes, IsEmpty());
  EXPECT_EQ(resolved.app_manifest, velmo::bridge::AppManifest::Absent);

  // Only the opener plugin has a global scope: the four URL patterns in this order, and no
  // denials.
  ASSERT_EQ(resolved.global_scopes.size(), 1u);
  ASSERT_EQ(expansion->global_scopes.size(), 1u);
  const auto& opener = resolved.global_scopes.at("opener");
  EXPECT_THAT(opener.allow, ElementsAre(ScopeValue{{"url", "mailto:*"}}, ScopeValue{{"url", "tel:*"}},
                                        ScopeValue{{"url", "http://*"}}, ScopeValue{{"url", "https://*"}}));
  EXPECT_THAT(opener.deny, IsEmpty());
  // The resolved scope must be the expansion's, carried over unchanged.
  EXPECT_EQ(opener.allow, expansion->global_scopes.at("opener").allow);
  EXPECT_EQ(opener.deny, expansion->global_scopes.at("opener").deny);
}

// The granted commands written out by module: what the capability's
// permissions expand to through the catalogue must be exactly these.
TEST(Capability, TheResolvedTableHoldsTheGrantedCommands) {
  // One module per row; each word becomes a key of the form "plugin:<module>|<command>".
  struct Row {
    std::string_view module;
    std::string_view commands;  // separated by spaces
  };
  const std::vector<Row> rows = {
      {"app",
       "bundle_type identifier name register_listener remove_listener supports_multiple_windows velmo_version version"},
      {"event", "emit emit_to listen unlisten"},
      {"image", "from_bytes from_path new rgba size"},
      {"menu",
       "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
       "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp "
       "set_checked set_enabled set_icon set_text text"},
      {"notifications",
       "batch cancel cancel_all check_permissions create_channel delete_channel get_active get_pending "
       "is_permission_granted list_channels notify permission_state register_action_types "
       "register_for_push_notifications register_listener remove_active remove_listener request_permission "
       "set_click_listener_active show unregister_for_push_notifications"},
      {"opener", "open_url reveal_item_in_dir"},
      {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
      {"resources", "close"},
      {"tray",
       "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
       "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
      {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
      {"window",
       "activity_name available_monitors current_monitor cursor_position get_all_windows inner_position inner_size "
       "internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
       "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible monitor_from_point "
       "outer_position outer_size primary_monitor scale_factor scene_identifier show start_dragging theme title"},
  };
  std::set<std::string> expected;
  // Splits each commands string on spaces; the stream skips repeated spaces, so the list's layout
  // does not matter.
  for (const Row& row : rows) {
    std::istringstream words{std::string(row.commands)};
    for (std::string command; words >> command;) {
      // For example the "opener" row gives "plugin:opener|open_url" and
      // "plugin:opener|reveal_item_in_dir".
      expected.insert("plugin:" + std::string(row.module) + "|" + command);
    }
  }
  // Checks the written list itself: a repeated or lost word changes this count before the table is
  // compared.
  ASSERT_EQ(expected.size(), 117u);
  std::set<std::string> keys;
  // The table's keys must be exactly this set, with nothing missing and nothing extra.
  for (const auto& [key, grants] : resolved_or_die(APP_URL, DEV_URL).allowed_commands) keys.insert(key);
  EXPECT_EQ(keys, expected);
}

// Each key holds grants 1, 2, 3 in that order, each for the windows "main" and "splash", with no
// web views and no scope id.
TEST(Capability, EveryKeyHasTheThreeGrantsInOrder) {
  const ResolvedPermissions resolved = resolved_or_die(APP_URL, DEV_URL);
  // Address of the first key's service-origin pattern; every later key must point to the same
  // object.
  const void* app_pattern = nullptr;
  for (const auto& [key, grants] : resolved.allowed_commands) {
    SCOPED_TRACE(key);
    // ASSERT ends the test at the first key without three grants, since the loop below indexes
    // grants 0 to 2.
    ASSERT_EQ(grants.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(grant_number(grants[i]), i + 1);
      // Windows are matched by pattern source text, so order and exact labels both count.
      EXPECT_THAT(sources(grants[i].windows), ElementsAre("main", "splash"));
      EXPECT_THAT(grants[i].webviews, IsEmpty());
      EXPECT_FALSE(grants[i].scope_id.has_value());
    }
    // Compiled once for the whole table.
    const void* pattern = std::get<RemoteOrigin>(grants[1].origin).pattern.get();
    // The first key only sets the reference, so its own comparison always holds.
    if (app_pattern == nullptr) app_pattern = pattern;
    EXPECT_EQ(pattern, app_pattern);
  }
}

// A stray "(" in the service origin's path and a port above 65535 in the development origin each
// make the build fail.
TEST(Capability, AnOriginThatDoesNotCompileIsAnError) {
  EXPECT_FALSE(build_resolved_permissions("https://kalvoren.app/(", DEV_URL).ok());
  EXPECT_FALSE(build_resolved_permissions(APP_URL, "http://localhost:99999").ok());
}

// What a page gets for a command: allowed through grant n, allowed with no
// grant needed, allowed but not served by the application's handler, or
// refused; with the answer text where there is one.
struct Outcome {
  // Kind chooses how check judges the decision; grant is read only for Granted, and answer only
  // for NotServed and Refused.
  enum Kind { Granted, Passes, NotServed, Refused } kind;
  int grant = 0;
  std::string answer;
};
// Builders for the expected column, so each row reads as one call.
Outcome granted(int n) {
  return {Outcome::Granted, n, ""};
}
Outcome passes() {
  return {Outcome::Passes, 0, ""};
}
Outcome not_served(std::string text) {
  return {Outcome::NotServed, 0, std::move(text)};
}
Outcome refused(std::string text) {
  return {Outcome::Refused, 0, std::move(text)};
}

// One call to judge: the page it came with, the calling window, the command name and the expected
// outcome.
struct Row {
  std::string_view page;  // the page URL the call came with ("null" for an opaque origin)
  std::string_view window;
  std::string_view command;
  Outcome expected;
};

class PageCommands : public ::testing::Test {
 protected:
  // Each test gets a checker for APP_URL and DEV_URL, and the service origin with a trailing slash
  // as frontend.
  PageCommands() : checker_(checker_or_die(APP_URL)), frontend_(Url::parse(std::string(APP_URL) + "/")) {}

  void check(const std::vector<Row>& rows) {
    // ASSERT returns from check, so a frontend that failed to parse runs no row at all.
    ASSERT_TRUE(frontend_.has_value());
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << row.page << " in " << row.window << ": " << row.command);
      const CallOrigin origin = velmo::bridge::call_origin(frontend_, {}, row.page);
      // The shell's windows each hold one web view with the window's label.
      const AccessDecision d = velmo::bridge::check_command(checker_, row.command, row.window, row.window, origin);
      // Granted needs one matched grant, the expected one; Passes needs an allow with no grant, as
      // for the application command and the channel command.
      switch (row.expected.kind) {
        case Outcome::Granted:
          // An ASSERT failure here returns from check, so rows after it are not run.
          ASSERT_EQ(d.enforcement, Enforcement::Allowed) << d.error;
          ASSERT_EQ(d.grants.size(), 1u);
          EXPECT_EQ(grant_number(d.grants[0]), row.expected.grant);
          break;
        case Outcome::Passes:
          EXPECT_EQ(d.enforcement, Enforcement::Allowed) << d.error;
          EXPECT_THAT(d.grants, IsEmpty());
          break;
        // NotServed: the ACL lets the command through, and the answer is the text dispatch_error
        // gives when no handler serves it, e.g. "Command frobnicate not found".
        case Outcome::NotServed:
          EXPECT_EQ(d.enforcement, Enforcement::Allowed) << d.error;
          EXPECT_EQ(velmo::bridge::dispatch_error(row.command, d.target, DispatchFailure::CommandUnhandled),
                    row.expected.answer);
          break;
        // Refused needs the exact ACL message and no grant left in the decision.
        case Outcome::Refused:
          EXPECT_EQ(d.enforcement, Enforcement::Refused);
          EXPECT_EQ(d.error, row.expected.answer);
          EXPECT_THAT(d.grants, IsEmpty());
          break;
      }
    }
  }

  // Held for the fixture's lifetime and reused for every row of a test.
  SharedAccessChecker checker_;
  std::optional<Url> frontend_;
};

// Rows cover local service pages, commands outside the granted set, case changes, other windows,
// schemes, ports and hosts, the development origin and opaque data: pages.
TEST_F(PageCommands, ProductOrigins) {
  // Host case is ignored (KALVOREN, LOCALHOST), while command and window names must match exactly:
  // "plugin:Window|show", "Main" and "Focus_Main_Window" all fail.
  const std::vector<Row> rows = {
      // The service origin is local, whatever the path, and matches the local grant.
      {"https://kalvoren.app/login", "main", "plugin:window|show", granted(1)},
      {"https://kalvoren.app", "splash", "plugin:window|show", granted(1)},
      {"https://kalvoren.app/a/b?q=1#top", "main", "plugin:window|start_dragging", granted(1)},
      {"https://KALVOREN.app:443/x", "main", "plugin:event|listen", granted(1)},
      {"https://kalvoren.app/login", "main", "plugin:window|hide",
       refused("Command plugin:window|hide not allowed by ACL")},
      {"https://kalvoren.app/login", "main", "plugin:Window|show",
       refused("Command plugin:Window|show not allowed by ACL")},
      {"https://kalvoren.app/login", "main", "focus_main_window", passes()},
      {"https://kalvoren.app/login", "main", "plugin:opener|open_url", granted(1)},
      {"https://kalvoren.app/login", "main", "plugin:opener|open_path",
       refused("Command plugin:opener|open_path not allowed by ACL")},
      {"https://kalvoren.app/login", "main", "plugin:app|app_hide",
       refused("Command plugin:app|app_hide not allowed by ACL")},
      {"https://kalvoren.app/login", "main", "plugin:updater|check",
       refused("Command plugin:updater|check not allowed by ACL")},
      {"https://kalvoren.app/login", "main", "plugin:deep-link|get_current",
       refused("Command plugin:deep-link|get_current not allowed by ACL")},
      {"https://kalvoren.app/login", "main", "plugin:window-state|save_window_state",
       refused("Command plugin:window-state|save_window_state not allowed by ACL")},
      {"https://kalvoren.app/login", "main", "plugin:window", refused("Command plugin:window not allowed by ACL")},
      {"https://kalvoren.app/login", "main", "plugin:nosuch|show",
       refused("Command plugin:nosuch|show not allowed by ACL")},
      {"https://kalvoren.app/login", "main", "Focus_Main_Window", not_served("Command Focus_Main_Window not found")},
      {"https://kalvoren.app/login", "main", "frobnicate", not_served("Command frobnicate not found")},
      {"https://kalvoren.app/login", "main", "plugin:__VELMO_CHANNEL__|fetch", passes()},
      // A window other than "main" and "splash": no plugin command; the
      // application command still passes from a local page.
      {"https://kalvoren.app/login", "settings", "plugin:window|show",
       refused("Command plugin:window|show not allowed by ACL")},
      {"https://kalvoren.app/login", "settings", "plugin:notifications|notify",
       refused("Command plugin:notifications|notify not allowed by ACL")},
      {"https://kalvoren.app/login", "Main", "plugin:window|show",
       refused("Command plugin:window|show not allowed by ACL")},
      {"https://kalvoren.app/login", "settings", "focus_main_window", passes()},
      // The service host over http or on another port is neither local nor
      // matched by the service origin's pattern.
      {"http://kalvoren.app/login", "main", "plugin:window|show",
       refused("Command plugin:window|show not allowed by ACL")},
      {"http://kalvoren.app/login", "main", "focus_main_window",
       refused("Command focus_main_window not allowed by ACL")},
      {"https://kalvoren.app:8443/", "main", "plugin:window|show",
       refused("Command plugin:window|show not allowed by ACL")},
      {"https://kalvoren.app:8443/", "main", "focus_main_window",
       refused("Command focus_main_window not allowed by ACL")},
      // The "www." host, partner hosts and look-alikes.
      {"https://www.kalvoren.app/", "main", "plugin:notifications|is_permission_granted",
       refused("Command plugin:notifications|is_permission_granted not allowed by ACL")},
      {"https://www.kalvoren.app/", "main", "focus_main_window",
       refused("Command focus_main_window not allowed by ACL")},
      {"https://www.kalvoren.app/", "main", "frobnicate", refused("Command frobnicate not allowed by ACL")},
      {"https://www.kalvoren.app/", "main", "plugin:__VELMO_CHANNEL__|fetch", passes()},
      {"https://accounts.partner.example/signin", "main", "plugin:window|show",
       refused("Command plugin:window|show not allowed by ACL")},
      {"https://accounts.partner.example/signin", "main", "focus_main_window",
       refused("Command focus_main_window not allowed by ACL")},
      {"https://kalvoren.app.evil.example/", "main", "focus_main_window",
       refused("Command focus_main_window not allowed by ACL")},
      {"https://kalvoren.app@evil.example/", "main", "plugin:window|show",
       refused("Command plugin:window|show not allowed by ACL")},
      // The development origin matches grant 3 but is not local.
      {"http://localhost:5177/", "main", "plugin:notifications|notify", granted(3)},
      {"http://LOCALHOST:5177/dev/page?x=1#y", "splash", "plugin:window|show", granted(3)},
      {"http://localhost:5177/", "main", "focus_main_window", refused("Command focus_main_window not allowed by ACL")},
      {"http://localhost:5177/", "settings", "plugin:notifications|notify",
       refused("Command plugin:notifications|notify not allowed by ACL")},
      {"https://localhost:5177/", "main", "plugin:window|show",
       refused("Command plugin:window|show not allowed by ACL")},
      // Other loopback hosts and ports.
      {"http://localhost:5178/", "main", "plugin:window|show",
       refused("Command plugin:window|show not allowed by ACL")},
      {"http://localhost:5178/", "main", "focus_main_window", refused("Command focus_main_window not allowed by ACL")},
      {"http://localhost/", "main", "plugin:notifications|notify",
       refused("Command plugin:notifications|notify not allowed by ACL")},
      {"http://127.0.0.1:5177/", "main", "plugin:window|show",
       refused("Command plugin:window|show not allowed by ACL")},
      {"http://127.0.0.1/", "main", "focus_main_window", refused("Command focus_main_window not allowed by ACL")},
      // The splash and offline pages are data: URLs; a page with an opaque
      // origin reports "null".
      {"data:text/html,<p>splash</p>", "splash", "plugin:window|show",
       refused("Command plugin:window|show not allowed by ACL")},
      {"data:text/html,<p>offline</p>", "main", "focus_main_window",
       refused("Command focus_main_window not allowed by ACL")},
      {"data:text/html,<p>offline</p>", "main", "plugin:__VELMO_CHANNEL__|fetch", passes()},
      {"null", "main", "plugin:window|show", refused("Command plugin:window|show not allowed by ACL")},
      {"null", "main", "focus_main_window", refused("Command focus_main_window not allowed by ACL")},
  };
  check(rows);
}

// The end-to-end binary serves the service from an http test host.
TEST(PageCommandsOfTheTestBuild, HttpServiceOriginIsLocal) {
  // With an http service origin the same rules hold: only that exact scheme, host and port is
  // local, and the development origin gets plugin commands but not the application command.
  constexpr std::string_view TEST_APP_URL = "http://kalvoren.test";
  SharedAccessChecker checker(checker_or_die(TEST_APP_URL));
  const auto frontend = Url::parse(std::string(TEST_APP_URL) + "/");
  ASSERT_TRUE(frontend.has_value());
  // Expected enforcement for one plugin command and the application command from the same page.
  struct Case {
    std::string_view page;
    Enforcement show;
    Enforcement focus;
  };
  const std::vector<Case> cases = {
      {"http://kalvoren.test/login", Enforcement::Allowed, Enforcement::Allowed},
      {"https://kalvoren.test/login", Enforcement::Refused, Enforcement::Refused},
      {"http://kalvoren.test:8080/", Enforcement::Refused, Enforcement::Refused},
      {"http://localhost:5177/", Enforcement::Allowed, Enforcement::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // The frontend is the same for every case; only the page URL changes.
    const CallOrigin origin = velmo::bridge::call_origin(frontend, {}, c.page);
    // A plugin command and the application command are checked from the same origin, so the two
    // columns show where local and granted differ.
    EXPECT_EQ(velmo::bridge::check_command(checker, "plugin:window|show", "main", "main", origin).enforcement, c.show);
    EXPECT_EQ(velmo::bridge::check_command(checker, "focus_main_window", "main", "main", origin).enforcement, c.focus);
  }
}

// open_url from a service page is granted, and the grants it matched yield the opener's global URL
// scope and no command scope.
TEST(OpenerScopes, ServicePageGetsTheGlobalUrlScope) {
  SharedAccessChecker checker(checker_or_die(APP_URL));
  const auto frontend = Url::parse(std::string(APP_URL) + "/");
  const CallOrigin origin = velmo::bridge::call_origin(frontend, {}, "https://kalvoren.app/inbox");
  const AccessDecision d = velmo::bridge::check_command(checker, "plugin:opener|open_url", "main", "main", origin);
  ASSERT_EQ(d.enforcement, Enforcement::Allowed);
  // Scopes are looked up for the plugin the decision targeted, through the grants it matched.
  const velmo::bridge::CommandScopes scopes = checker.scopes(d.target.plugin, d.grants);
  EXPECT_THAT(scopes.global.allow, ElementsAre(ScopeValue{{"url", "mailto:*"}}, ScopeValue{{"url", "tel:*"}},
                                               ScopeValue{{"url", "http://*"}}, ScopeValue{{"url", "https://*"}}));
  // Neither the global deny list nor the command-level scope adds anything.
  EXPECT_THAT(scopes.global.deny, IsEmpty());
  EXPECT_THAT(scopes.command.allow, IsEmpty());
  EXPECT_THAT(scopes.command.deny, IsEmpty());
}

}  // namespace
}  // namespace kalvoren::context
