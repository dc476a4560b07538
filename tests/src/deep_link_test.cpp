#include "src/lib/deep_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "src/lib/second_instance.h"
#include "src/lib/windows.h"
#include "tests/src/shell_fixture.h"
#include "velmo/plugins/plugins.h"

namespace kalvoren {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::ShellTest;

// Marks a case for which deep_link_path returns no path.
constexpr const char* SKIPPED = nullptr;

// The host becomes the first path segment, and the fragment, user info and port are dropped. Case
// is kept, and characters outside the allowed set are percent-encoded byte by byte, so ä becomes
// %C3%A4. Dot segments are removed even when encoded. A link with a raw quote, colon, backslash,
// semicolon or @ in its path, or with a bracketed host, gets no path.
TEST(DeepLinkPath, HostPathAndQueryWithinTheAllowedCharacters) {
  const struct {
    const char* link;
    const char* path;  // SKIPPED: no navigation
  } cases[] = {
      {"kalvoren://invite/abc?ref=mail#top", "/invite/abc?ref=mail"},
      {"kalvoren://settings", "/settings"},
      {"kalvoren://settings?", "/settings?"},
      {"kalvoren://settings/", "/settings/"},
      {"kalvoren://user:pw@orders:8080/42", "/orders/42"},
      {"kalvoren://Orders/42", "/Orders/42"},
      {"kalvoren:///orders/42", "//orders/42"},  // the empty host still adds its "/"
      {"kalvoren://a/b-c_d.e~f?x=1&y=2+3%20", "/a/b-c_d.e~f?x=1&y=2+3%20"},
      {"kalvoren://x/ä", "/x/%C3%A4"},
      {"kalvoren://x/a b", "/x/a%20b"},
      {"kalvoren://x/%27", "/x/%27"},
      {"kalvoren://x/\"q\"", "/x/%22q%22"},
      {"kalvoren://x/<script>", "/x/%3Cscript%3E"},
      {"kalvoren://x/../../etc", "/x/etc"},
      {"kalvoren://x/%2e%2e/y", "/x/y"},
      {"kalvoren://x/it's", SKIPPED},
      {"kalvoren://x?q=it's", SKIPPED},
      {"kalvoren://x/a:b", SKIPPED},
      {"kalvoren://x/a\\b", SKIPPED},
      {"kalvoren://x/javascript:alert(1)", SKIPPED},
      {"kalvoren://x/a;b", SKIPPED},
      {"kalvoren://x/a@b", SKIPPED},
      {"kalvoren://[::1]/x", SKIPPED},
      {"kalvoren:", SKIPPED},
      {"kalvoren:#top", SKIPPED},
      // No host and no leading "/": appended to the origin it would change
      // the host, so it is skipped.
      {"kalvoren:settings", SKIPPED},
      {"kalvoren:@evil.example", SKIPPED},
      {"kalvoren:.evil.example/x", SKIPPED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto url = velmo::web::Url::parse(c.link);
    // Every link here must parse, so a missing path comes from deep_link_path and not from the
    // parser.
    ASSERT_TRUE(url.has_value());
    auto path = deep_link_path(*url);
    if (c.path) {
      EXPECT_EQ(path, std::optional<std::string>(c.path));
    } else {
      // The message is streamed only when the expectation fails, that is when path holds a value,
      // so *path shows the unexpected path.
      EXPECT_EQ(path, std::nullopt) << *path;
    }
  }
}

// setup_app wires the shell's handlers onto app_. main_ is the testing world's "main" window,
// which those handlers act on.
class DeepLinkTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_TRUE(setup_app(*app_).ok());
    main_ = world_->window("main");
  }
  // The operations on "main" since the log was cleared, without their times.
  std::vector<std::string> main_operations() const {
    std::vector<std::string> out;
    for (const auto& line : world_->log()) {
      // Drops everything up to the first space, the operation's time, and keeps only operations on
      // "main".
      auto op = line.substr(line.find(' ') + 1);
      if (op.ends_with(" main")) out.push_back(op);
    }
    return out;
  }
  velmo::testing::TestWindow* main_ = nullptr;
};

std::string go(const std::string& path) {
  return "location.href='http://kalvoren.test" + path + "'";
}

// Only a JSON array whose every element is a string that parses as a URL is acted on. Anything
// else, including trailing text or a nested array, leaves main hidden. A valid array shows main
// even when it is empty or all its links are skipped. Each navigable link runs one script in
// payload order, duplicates included, and a link of another scheme is still mapped by its host and
// path.
TEST_F(DeepLinkTest, PayloadsAreIgnoredShownOrNavigated) {
  const struct {
    const char* name;
    std::string payload;
    bool shown;
    std::vector<std::string> scripts;
  } cases[] = {
      {"one link", R"(["kalvoren://invite/abc?ref=mail#top"])", true, {go("/invite/abc?ref=mail")}},
      {"blanks around", " \n[ \"kalvoren://a\" ]\t", true, {go("/a")}},
      {"links in payload order, a skipped one left out",
       R"(["kalvoren://c","kalvoren://x/it's","kalvoren://a?b=1"])",
       true,
       {go("/c"), go("/a?b=1")}},
      {"the same link twice", R"(["kalvoren://a","kalvoren://a"])", true, {go("/a"), go("/a")}},
      {"an empty array", "[]", true, {}},
      {"only skipped links", R"(["kalvoren:","kalvoren://x/a:b"])", true, {}},
      {"links of any scheme", R"(["https://evil.example/x"])", true, {go("/evil.example/x")}},
      {"null", "null", false, {}},
      {"a bare string", R"("kalvoren://a")", false, {}},
      {"a number in the array", "[1]", false, {}},
      {"one element not a string", R"(["kalvoren://a",1])", false, {}},
      {"an element not a URL", R"(["kalvoren://a","no url"])", false, {}},
      {"an object", R"({"url":"kalvoren://a"})", false, {}},
      {"something after the array", R"(["kalvoren://a"] [])", false, {}},
      {"an empty payload", "", false, {}},
      {"not JSON", "kalvoren://a", false, {}},
      {"a nested array", R"([["kalvoren://a"]])", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the flags, scripts and log lets each case be judged by its own effects only.
    main_->visible = main_->focused = false;
    main_->scripts.clear();
    world_->clear_log();
    // No drain follows, so every effect checked below must happen within this call.
    handle_deep_link(*app_, velmo::ShellEvent{"deep-link://new-url", c.payload, velmo::EventTarget::app()});
    EXPECT_EQ(main_->visible, c.shown);
    EXPECT_EQ(main_->focused, c.shown);
    EXPECT_THAT(main_->scripts, ElementsAreArray(c.scripts));
    if (c.shown) {
      // Shown and focused once, before any navigation.
      auto ops = main_operations();
      ASSERT_GE(ops.size(), 2u);
      EXPECT_EQ(ops[0], "show main");
      EXPECT_EQ(ops[1], "focus main");
      // Only the show, the focus and one operation per script touch main.
      EXPECT_EQ(ops.size(), 2 + c.scripts.size());
    }
  }
}

// Main is always shown and focused. A link is taken only when exactly one argument follows the
// program name and it is a kalvoren URL. The plugin's current link is replaced only then, even for
// a link that gets no path. The cases run in order, so the first case's link stays current through
// the refused ones.
TEST_F(DeepLinkTest, SecondStartsShowFocusAndNavigateOnlyForOneLinkOfTheScheme) {
  auto* deep_link = app_->plugin<velmo::plugins::DeepLinkPlugin>("deep-link");
  ASSERT_NE(deep_link, nullptr);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> scripts;
    std::vector<std::string> current;  // the plugin's current link afterwards
  } cases[] = {
      {"one link",
       {"/usr/bin/Kalvoren", "kalvoren://invite/abc?ref=mail#top"},
       {go("/invite/abc?ref=mail")},
       {"kalvoren://invite/abc?ref=mail#top"}},
      {"two arguments", {"K", "kalvoren://a", "kalvoren://b"}, {}, {"kalvoren://invite/abc?ref=mail#top"}},
      {"a link split at a bar", {"K", "kalvoren://a", "b"}, {}, {"kalvoren://invite/abc?ref=mail#top"}},
      {"not a URL", {"K", "settings"}, {}, {"kalvoren://invite/abc?ref=mail#top"}},
      {"another scheme", {"K", "https://kalvoren.test/x"}, {}, {"kalvoren://invite/abc?ref=mail#top"}},
      {"no argument", {"K"}, {}, {"kalvoren://invite/abc?ref=mail#top"}},
      {"nothing at all", {}, {}, {"kalvoren://invite/abc?ref=mail#top"}},
      {"a link with a quote: recorded, not navigated", {"K", "kalvoren://x/it's"}, {}, {"kalvoren://x/it's"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    main_->visible = main_->focused = false;
    main_->scripts.clear();
    world_->clear_log();
    on_second_instance(*app_, c.args, "/home/u");
    EXPECT_TRUE(main_->visible);
    EXPECT_TRUE(main_->focused);
    EXPECT_THAT(main_->scripts, ElementsAreArray(c.scripts));
    EXPECT_THAT(deep_link->current(), ElementsAreArray(c.current));
    auto ops = main_operations();
    ASSERT_GE(ops.size(), 2u);
    // The link's own show and focus come first, then those of the start.
    EXPECT_EQ(ops.back(), "focus main");
    EXPECT_EQ(ops[ops.size() - 2], "show main");
  }
}

// A minimised main is neither restored nor focused, yet the link still navigates.
TEST_F(DeepLinkTest, AMinimisedMainStaysMinimisedButNavigates) {
  main_->minimized = true;
  main_->focused = false;
  world_->clear_log();
  on_second_instance(*app_, {"K", "kalvoren://settings"}, "");
  EXPECT_TRUE(main_->minimized);
  // Focusing a minimised window would bring it back: it is not focused.
  EXPECT_FALSE(main_->focused);
  EXPECT_THAT(main_->scripts, ElementsAre(go("/settings")));
  for (const auto& op : main_operations()) EXPECT_NE(op, "unminimize main");
}

// Called from another thread, both entry points only queue their work. Nothing changes until drain
// runs it on the loop, in the order of the calls.
TEST_F(DeepLinkTest, CallsFromAnotherThreadAreCarriedOutOnTheLoop) {
  main_->visible = false;
  std::thread([&] {
    on_second_instance(*app_, {"K", "kalvoren://settings"}, "");
    handle_deep_link(*app_, velmo::ShellEvent{"deep-link://new-url", R"(["kalvoren://a"])", velmo::EventTarget::app()});
  }).join();
  EXPECT_FALSE(main_->visible);
  EXPECT_THAT(main_->scripts, IsEmpty());
  world_->drain();
  EXPECT_TRUE(main_->visible);
  EXPECT_THAT(main_->scripts, ElementsAre(go("/settings"), go("/a")));
}

// Destroying main removes it from the app. Both entry points then find no window and run no
// script.
TEST_F(DeepLinkTest, WithoutMainNothingHappens) {
  main_->events.destroyed();
  EXPECT_FALSE(app_->get_window("main").has_value());
  on_second_instance(*app_, {"K", "kalvoren://settings"}, "");
  handle_deep_link(*app_, velmo::ShellEvent{"deep-link://new-url", R"(["kalvoren://a"])", velmo::EventTarget::app()});
  EXPECT_THAT(main_->scripts, IsEmpty());
}

}  // namespace
}  // namespace kalvoren
