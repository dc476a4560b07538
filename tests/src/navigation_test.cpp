#include "src/lib/navigation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/lib/page_script.h"
#include "src/lib/run.h"
#include "src/lib/windows.h"
#include "tests/src/shell_fixture.h"
#include "velmo/js/scripts.h"
#include "velmo/plugins/opener.h"

namespace kalvoren {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto LOAD = NavigationDecision::Load;
constexpr auto SYSTEM = NavigationDecision::HandToSystem;
constexpr auto NOTHING = NavigationDecision::Nothing;

const char* name(NavigationDecision d) {
  switch (d) {
    case LOAD:
      return "load";
    case SYSTEM:
      return "system";
    case NOTHING:
      return "nothing";
  }
  return "?";
}

struct Case {
  const char* url;
  NavigationDecision test_build;  // service origin http://kalvoren.test (these tests' settings)
  NavigationDecision product;     // service origin https://kalvoren.app
  const char* handed = nullptr;   // the text the system gets, when not the input itself
};

// Every top-level navigation of "main": the URL as the web view announces it,
// what the policy decides, and what reaches the system.
const Case CASES[] = {
    // The service host, whatever the scheme, port, credentials or letter case.
    {"http://kalvoren.test/login", LOAD, SYSTEM},
    {"https://kalvoren.test/login", LOAD, SYSTEM},
    {"HTTP://KALVOREN.TEST/Login", LOAD, SYSTEM, "http://kalvoren.test/Login"},
    {"http://kalvoren.test:8080/x", LOAD, SYSTEM},
    {"https://kalvoren.app/inbox", SYSTEM, LOAD},
    {"http://kalvoren.app/inbox", SYSTEM, LOAD},
    {"https://kalvoren.app:8443/inbox", SYSTEM, LOAD},
    {"https://user:secret@kalvoren.app/", SYSTEM, LOAD},
    {"http://www.kalvoren.test/", LOAD, SYSTEM},
    {"https://www.kalvoren.app/", SYSTEM, LOAD},
    // Whole hosts only.
    {"https://app.kalvoren.app/", SYSTEM, SYSTEM},
    {"https://www.www.kalvoren.app/", SYSTEM, SYSTEM},
    {"https://kalvoren.app./", SYSTEM, SYSTEM},
    {"https://kalvoren.app.evil.example/", SYSTEM, SYSTEM},
    {"https://kalvoren.app@evil.example/", SYSTEM, SYSTEM},
    // An IDN host is compared in its ASCII form; a full-width spelling maps to an allowed host.
    {"https://bücher.example/", SYSTEM, SYSTEM, "https://xn--bcher-kva.example/"},
    {"https://ｋａｌｖｏｒｅｎ.app/", SYSTEM, LOAD, "https://kalvoren.app/"},
    // Local development hosts, with any port.
    {"HTTPS://LOCALHOST:9999/Path?Q=1#F", LOAD, LOAD, "https://localhost:9999/Path?Q=1#F"},
    {"http://localhost:5177/", LOAD, LOAD},
    {"https://localhost/", LOAD, LOAD},
    {"http://127.0.0.1:8080/", LOAD, LOAD},
    {"http://127.1/", LOAD, LOAD, "http://127.0.0.1/"},
    {"http://0x7f.0.0.1/", LOAD, LOAD, "http://127.0.0.1/"},
    {"http://127.0.0.2/", SYSTEM, SYSTEM},
    {"http://[::1]/", SYSTEM, SYSTEM},
    {"http://[0:0::1]:5177/", SYSTEM, SYSTEM, "http://[::1]:5177/"},
    {"http://localhost.evil.example/", SYSTEM, SYSTEM},
    // Partners' sign-in and business hosts.
    {"https://accounts.google.com/signin/v2", LOAD, LOAD},
    {"https://facebook.com/login", LOAD, LOAD},
    {"https://www.facebook.com/dialog/oauth", LOAD, LOAD},
    {"https://www.tiktok.com/login", LOAD, LOAD},
    {"https://ads.tiktok.com/", LOAD, LOAD},
    {"https://business-api.tiktok.com/portal", LOAD, LOAD},
    {"https://m.facebook.com/", SYSTEM, SYSTEM},
    {"https://tiktok.com/", SYSTEM, SYSTEM},
    {"https://google.com/", SYSTEM, SYSTEM},
    // Foreign web, mail and telephone links.
    {"https://example.org/a?b#c", SYSTEM, SYSTEM},
    {"mailto:someone@example.org", SYSTEM, SYSTEM},
    {"MAILTO:x@kalvoren.test", SYSTEM, SYSTEM, "mailto:x@kalvoren.test"},
    {"tel:+4930123", SYSTEM, SYSTEM},
    // data: of any type loads.
    {"data:text/html;base64,PGgxPng8L2gxPg==", LOAD, LOAD},
    {"DATA:image/png;base64,AAAA", LOAD, LOAD},
    {"data:application/x-msdownload,MZ", LOAD, LOAD},
    {"data:,", LOAD, LOAD},
    // Other schemes: nothing, unless the host is allowed (the scheme plays no part).
    {"about:blank", NOTHING, NOTHING},
    {"javascript:alert(1)", NOTHING, NOTHING},
    {"file:///etc/passwd", NOTHING, NOTHING},
    {"file://localhost/etc/passwd", NOTHING, NOTHING, "file:///etc/passwd"},
    {"file://kalvoren.test/share", LOAD, NOTHING},
    {"blob:https://kalvoren.app/5c1d", NOTHING, NOTHING},
    {"ftp://kalvoren.test/f", LOAD, NOTHING},
    {"ftp://example.org/f", NOTHING, NOTHING},
    {"kalvoren://orders/42", NOTHING, NOTHING},
    // A host of another scheme is compared as written.
    {"kalvoren://localhost/x", LOAD, LOAD},
    {"kalvoren://LOCALHOST/x", NOTHING, NOTHING},
    {"ssh://kalvoren.app", NOTHING, LOAD},
};

TEST(Navigation, DecisionTable) {
  const auto product_hosts = allowed_hosts("https://kalvoren.app");
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.url);
    auto url = velmo::web::Url::parse(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(name(navigation_decision(*url)), std::string(name(c.test_build)));
    EXPECT_EQ(name(navigation_decision(*url, product_hosts)), std::string(name(c.product)));

    // The handler: loads exactly what the decision loads; opens through the
    // opener exactly what it hands to the system, as the parser writes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> opened;
    velmo::plugins::OpenerPlugin opener([&](std::string_view text, const std::optional<std::string>& program) {
      opened.emplace_back(std::string(text), program);
      return velmo::Result<void>(velmo::Error{"no handler"});  // ignored either way
    });
    EXPECT_EQ(allow_navigation(&opener, *url), c.test_build == LOAD);
    if (c.test_build == SYSTEM) {
      EXPECT_THAT(opened,
                  ElementsAre(std::make_pair(std::string(c.handed ? c.handed : c.url), std::optional<std::string>())));
    } else {
      EXPECT_THAT(opened, IsEmpty());
    }
  }
}

TEST(Navigation, AllowedHostsOfABuild) {
  EXPECT_THAT(
      allowed_hosts("https://kalvoren.app"),
      ElementsAre("kalvoren.app", "www.kalvoren.app", "localhost", "127.0.0.1", "accounts.google.com", "facebook.com",
                  "www.facebook.com", "www.tiktok.com", "ads.tiktok.com", "business-api.tiktok.com"));
  EXPECT_EQ(allowed_hosts("HTTP://Kalvoren.TEST:8080")[0], "kalvoren.test");
}

// The opener's click script reaches every page of "main" before the page API
// and before the desktop page script, in the main frame only.
class ClickScriptPlace : public testing::ShellTest {};

TEST_F(ClickScriptPlace, BeforeThePageApiAndTheDesktopScript) {
  ASSERT_TRUE(setup_app(*app_).ok());
  const auto& scripts = world_->window("main")->options.page_scripts;
  const auto at = [&](std::string_view source) {
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      if (scripts[i].source == source) return i;
    }
    ADD_FAILURE() << "script missing";
    return scripts.size();
  };
  const auto click = at(velmo::js::opener_click_script());
  ASSERT_LT(click, scripts.size());
  EXPECT_EQ(scripts[click].frames, velmo::ScriptFrames::MainFrameOnly);
  EXPECT_LT(at(velmo::js::init_script()), click);
  EXPECT_LT(click, at(velmo::js::page_api_scripts()[0]));
  EXPECT_LT(click, at(desktop_page_script()));
}

}  // namespace
}  // namespace kalvoren
