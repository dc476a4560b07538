/*
 * Tests the access checker against a single permission table. resolve_access takes a command key,
 * window label, webview label and call origin. It returns the grants whose origin matches the call
 * and whose window or webview patterns match a label, in table order. It returns nullopt when no
 * grant matches, or when a denial for the key matches the call's origin. SharedAccessChecker wraps
 * a checker: lookup also reports the app manifest flag, and scopes gathers the scopes of the
 * grants it is given plus one plugin's global scope. check_command turns a lookup into an Allowed
 * or Refused decision.
 */
#include "velmo/bridge/access_checker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::bridge {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Compiles each label pattern. A source that fails to compile is recorded as a test failure and
// left out of the list.
std::vector<web::WildcardPattern> labels(std::initializer_list<std::string_view> sources) {
  std::vector<web::WildcardPattern> out;
  for (const std::string_view s : sources) {
    auto p = web::WildcardPattern::compile(s);
    EXPECT_TRUE(p.ok()) << s;
    if (p) out.push_back(std::move(*p));
  }
  return out;
}

// Builds a RemoteOrigin grant origin from a compiled origin pattern held through a shared const
// pointer; a pattern that fails to compile is recorded as a test failure first.
GrantOrigin remote(std::string_view pattern) {
  auto compiled = web::compile_origin_pattern(pattern);
  EXPECT_TRUE(compiled.ok()) << pattern;
  return RemoteOrigin{std::make_shared<const web::OriginPattern>(std::move(compiled).value())};
}

// Arguments are origin, window label patterns, webview label patterns, then scope id. An empty
// list matches no label of that kind: grant 10 has no webview patterns, so window "other" with
// webview "side" reaches only grant 13.
CommandGrant grant(GrantOrigin origin, std::initializer_list<std::string_view> windows,
                   std::initializer_list<std::string_view> webviews, std::optional<std::uint64_t> scope = {}) {
  return {std::move(origin), labels(windows), labels(webviews), scope};
}

// The command with five allowed grants; the wildcard rows below are all checked against this key.
constexpr std::string_view COMMAND = "plugin:demo|run";
// The only key that has both allowed and denied grants.
constexpr std::string_view DENIED_LOCALLY = "plugin:demo|wipe";

// Every grant carries a distinct scope id, by which the tests tell them apart.
ResolvedPermissions table() {
  ResolvedPermissions r;
  r.allowed_commands[std::string(COMMAND)] = {
      grant(LocalOrigin{}, {"main"}, {}, 10),
      grant(remote("https://a.example"), {"w*"}, {}, 11),
      grant(remote("https://b.example/app/*"), {}, {"pane-?"}, 12),
      grant(LocalOrigin{}, {}, {"side"}, 13),
      grant(remote("https://a.example"), {"[xy]ork"}, {}, 14),
  };
  r.allowed_commands[std::string(DENIED_LOCALLY)] = {grant(LocalOrigin{}, {"main"}, {}, 20),
                                                     grant(remote("https://a.example"), {"main"}, {}, 21)};
  // The denial names another window: denials match on the origin alone.
  r.denied_commands[std::string(DENIED_LOCALLY)] = {grant(LocalOrigin{}, {"other"}, {})};
  // Scopes are keyed by a grant's scope id: grant 11 gets only an allow list, grant 13 gets an
  // allow and a deny, and grants 10, 12 and 14 get none.
  r.command_scopes[11] = GrantedScope{{ScopeValue{{"path", "/a"}}}, {}};
  r.command_scopes[13] = GrantedScope{{ScopeValue{{"path", "/b"}}}, {ScopeValue{{"path", "/b/secret"}}}};
  // Global scopes are keyed by plugin name; the SharedAccessChecker test reads this one as
  // scopes("demo", ...).
  r.global_scopes["demo"] = GrantedScope{{ScopeValue{"global"}}, {}};
  return r;
}

// Url::parse yields an optional, which is passed on as is, so an unparsable URL gives a remote
// call with no page.
CallOrigin remote_call(std::string_view url) {
  return CallOrigin::remote(web::Url::parse(url));
}

TEST(AccessChecker, MatchesOriginThenWindowOrWebViewInTableOrder) {
  const AccessChecker checker({}, table());
  struct Row {
    std::string_view command;
    std::string_view window;
    std::string_view webview;
    CallOrigin origin;
    // nullopt means refused; otherwise the ids are listed in table order.
    std::optional<std::vector<std::uint64_t>> expected;  // scope ids of the matching grants
  };
  const CallOrigin local = CallOrigin::local();
  using V = std::vector<std::uint64_t>;
  const std::vector<Row> rows = {
      {COMMAND, "main", "main", local, V{10}},
      {COMMAND, "main", "side", local, V{10, 13}},
      {COMMAND, "other", "side", local, V{13}},
      {COMMAND, "other", "other", local, std::nullopt},
      // A local call never matches remote grants, whatever the window.
      {COMMAND, "work", "pane-1", local, std::nullopt},
      {COMMAND, "work", "work", remote_call("https://a.example/any/path?q#f"), V{11}},
      {COMMAND, "york", "york", remote_call("https://a.example/"), V{14}},
      {COMMAND, "wyork", "x", remote_call("https://a.example/"), V{11}},
      {COMMAND, "main", "main", remote_call("https://a.example/"), std::nullopt},
      {COMMAND, "work", "work", remote_call("http://a.example/"), std::nullopt},
      {COMMAND, "work", "work", remote_call("https://a.example:8443/"), std::nullopt},
      {COMMAND, "x", "pane-1", remote_call("https://b.example/app/page"), V{12}},
      {COMMAND, "x", "pane-12", remote_call("https://b.example/app/page"), std::nullopt},
      {COMMAND, "x", "pane-1", remote_call("https://b.example/other"), std::nullopt},
      // A remote call without a page URL matches no remote grant.
      {COMMAND, "work", "pane-1", CallOrigin::remote(std::nullopt), std::nullopt},
      // Keys compare byte for byte.
      {"plugin:demo|Run", "main", "main", local, std::nullopt},
      {"plugin:Demo|run", "main", "main", local, std::nullopt},
      {"plugin:demo|run ", "main", "main", local, std::nullopt},
      // A denial that matches the call's origin wins over the allowed map.
      {DENIED_LOCALLY, "main", "main", local, std::nullopt},
      {DENIED_LOCALLY, "main", "main", remote_call("https://a.example/"), V{21}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.command << " window " << row.window << " webview " << row.webview
                                      << " from " << (row.origin.page() ? row.origin.page()->href() : "(local)"));
    const auto result = checker.resolve_access(row.command, row.window, row.webview, row.origin);
    ASSERT_EQ(result.has_value(), row.expected.has_value());
    if (!result) continue;
    std::vector<std::uint64_t> ids;
    // A grant with no scope id would read as 0; every grant in the table has one.
    for (const CommandGrant& g : *result) ids.push_back(g.scope_id.value_or(0));
    EXPECT_EQ(ids, *row.expected);
  }
}

TEST(SharedAccessChecker, LookupCarriesTheManifestFlagAndScopesFollowTheGrants) {
  ResolvedPermissions resolved = table();
  resolved.app_manifest = AppManifest::Present;
  // The manifest flag is set on the resolved permissions before they are wrapped, and lookup must
  // carry it through.
  const SharedAccessChecker checker(AccessChecker({}, std::move(resolved)));

  // The local call on "main" and "side" matches grants 10 and 13. Only 13 has a command scope, so
  // the allow and deny lists hold its values alone.
  const auto lookup = checker.lookup(COMMAND, "main", "side", CallOrigin::local());
  EXPECT_EQ(lookup.app_manifest, AppManifest::Present);
  ASSERT_TRUE(lookup.grants.has_value());
  const CommandScopes scopes = checker.scopes("demo", *lookup.grants);
  EXPECT_THAT(scopes.command.allow, ElementsAre(ScopeValue{{"path", "/b"}}));
  EXPECT_THAT(scopes.command.deny, ElementsAre(ScopeValue{{"path", "/b/secret"}}));
  EXPECT_THAT(scopes.global.allow, ElementsAre(ScopeValue{"global"}));

  // A plugin name with no global scope entry gives an empty global allow list, not an error.
  const CommandScopes other = checker.scopes("nothing", *lookup.grants);
  EXPECT_THAT(other.global.allow, IsEmpty());
}

TEST(CheckCommand, RefusedCallsCarryTheTextAndNoGrants) {
  const SharedAccessChecker checker(AccessChecker({}, table()));
  // No grant matches "other"/"other" from a local page, so the call is refused with the full key
  // in the text.
  const AccessDecision refused = check_command(checker, COMMAND, "other", "other", CallOrigin::local());
  EXPECT_EQ(refused.enforcement, Enforcement::Refused);
  EXPECT_EQ(refused.error, "Command plugin:demo|run not allowed by ACL");
  EXPECT_THAT(refused.grants, IsEmpty());

  // Window "work" matches grant 11's "w*". The key is split at ':' and '|' into plugin "demo" and
  // command "run".
  const AccessDecision allowed = check_command(checker, COMMAND, "work", "x", remote_call("https://a.example/"));
  EXPECT_EQ(allowed.enforcement, Enforcement::Allowed);
  EXPECT_EQ(allowed.target.plugin, "demo");
  EXPECT_EQ(allowed.target.command, "run");
  ASSERT_EQ(allowed.grants.size(), 1u);
  EXPECT_EQ(allowed.grants[0].scope_id, 11u);
  EXPECT_TRUE(allowed.error.empty());
}

}  // namespace
}  // namespace velmo::bridge
