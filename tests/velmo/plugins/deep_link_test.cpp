/*
 * Tests the deep-link plugin: how its settings yield the accepted schemes, and how a program's
 * argument list becomes the current link and a DEEP_LINK_EVENT. The App fixture builds a full
 * shell app with the plugin installed under the "deep-link" key. It keeps a raw pointer to the
 * plugin so that handle_cli_arguments and current can be called directly, and the listener from
 * listen() appends each event payload to a vector that the checks read back. The last test makes
 * sure listeners are called without the lock that guards the current link.
 */
#include "velmo/plugins/deep_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "velmo/backend/testing/testing_backend.h"

namespace velmo::plugins {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(DeepLinkSettings, DesktopIsOneObjectOrAListOfThem) {
  const struct {
    const char* name;
    const char* json;
    // nullopt differs from an empty vector: an empty "desktop" list is configured with no schemes,
    // while a missing key or null settings configure nothing.
    std::optional<std::vector<std::string>> schemes;  // none: not configured
    // When false, parsing must fail and `schemes` is never compared.
    bool valid = true;
  } cases[] = {
      {"one object", R"({"desktop":{"schemes":["kalvoren"]}})", std::vector<std::string>{"kalvoren"}},
      {"a list of objects", R"({"desktop":[{"schemes":["a"]},{"schemes":["b","c"]}]})",
       std::vector<std::string>{"a", "b", "c"}},
      {"an empty list", R"({"desktop":[]})", std::vector<std::string>{}},
      {"no desktop key", R"({"mobile":{}})", std::nullopt},
      {"no settings", "null", std::nullopt},
      {"schemes not a list", R"({"desktop":{"schemes":"kalvoren"}})", std::nullopt, false},
      {"a scheme not a text", R"({"desktop":{"schemes":[1]}})", std::nullopt, false},
      {"a list entry without schemes", R"({"desktop":[{"schemes":["a"]},{}]})", std::nullopt, false},
      {"desktop a text", R"({"desktop":"kalvoren"})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_deep_link_schemes(nlohmann::json::parse(c.json));
    // ASSERT returns from the whole test, so the first mismatch ends the loop and `*parsed` is
    // never read from a failed result.
    ASSERT_EQ(parsed.ok(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*parsed, c.schemes);
    }
  }
}

// Owns one built app with a deep-link plugin; the plugin itself is owned by the app, and `plugin`
// stays usable only while `app` is alive.
struct App {
  std::shared_ptr<testing::TestingWorld> world = testing::TestingWorld::create();
  std::optional<ShellApp> app;
  DeepLinkPlugin* plugin = nullptr;
  std::vector<std::string> payloads;  // what a native listener heard

  // By default only the "kalvoren" scheme is configured; passing "null" builds an app with the
  // plugin unconfigured.
  explicit App(std::vector<std::string> args, const char* settings = R"({"desktop":{"schemes":["kalvoren"]}})") {
    Builder builder(world->make_backend(), world->services());
    builder.arguments(std::move(args));
    auto owned = std::make_unique<DeepLinkPlugin>();
    // The pointer is taken before the unique_ptr is moved into the builder, which then owns the
    // plugin.
    plugin = owned.get();
    EXPECT_TRUE(builder.plugin(std::move(owned)).ok());
    ShellContext context;
    context.config.identifier = "io.example.test";
    context.config.plugins["deep-link"] = nlohmann::json::parse(settings);
    auto built = std::move(builder).build(std::move(context));
    EXPECT_TRUE(built.ok());
    app.emplace(built.value());
  }
  ~App() {
    // The app is disposed first, then the testing world drops what it still holds pending, so
    // nothing queued runs after the fixture is gone.
    app->dispose();
    world->discard_pending();
  }
  void listen() {
    (void)app->listen_event(DEEP_LINK_EVENT, EventTarget::app(),
                            [this](const ShellEvent& e) { payloads.push_back(e.payload); });
  }
};

TEST(DeepLinkPlugin, ArgumentCheckTakesExactlyTheProgramAndOneLinkOfAConfiguredScheme) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* payload;  // nullptr: nothing emitted, the current link unchanged
  } cases[] = {
      {"a link", {"K", "kalvoren://invite/abc?ref=mail#top"}, R"(["kalvoren://invite/abc?ref=mail#top"])"},
      {"scheme in capitals, serialised", {"K", "KALVOREN://Settings"}, R"(["kalvoren://Settings"])"},
      {"non-ASCII percent-encoded", {"K", "kalvoren://x/ä"}, R"(["kalvoren://x/%C3%A4"])"},
      {"two arguments", {"K", "kalvoren://a", "kalvoren://b"}, nullptr},
      {"the program alone", {"K"}, nullptr},
      {"not a URL", {"K", "invite/abc"}, nullptr},
      {"another scheme", {"K", "https://kalvoren.app/invite"}, nullptr},
      {"a scheme that only starts the same", {"K", "kalvorenx://a"}, nullptr},
      {"a link split at its bar", {"K", "kalvoren://a", "b"}, nullptr},
  };
  // Started with the program alone, so no link is recorded at start.
  App a({"K"});
  a.listen();
  const std::vector<std::string> before = {"kalvoren://before"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.payloads.clear();
    ASSERT_TRUE(a.plugin->handle_cli_arguments(*a.app, {"K", "kalvoren://before"}));
    a.payloads.clear();
    // The call reports true exactly when a link was accepted and emitted.
    EXPECT_EQ(a.plugin->handle_cli_arguments(*a.app, c.args), c.payload != nullptr);
    if (c.payload) {
      EXPECT_THAT(a.payloads, ElementsAre(c.payload));
      EXPECT_THAT(a.plugin->current(), ElementsAre(nlohmann::json::parse(c.payload)[0].get<std::string>()));
    } else {
      EXPECT_THAT(a.payloads, IsEmpty());
      // A refused argument list leaves the earlier link in place.
      EXPECT_THAT(a.plugin->current(), ElementsAreArray(before));
    }
  }
}

// A link among the start arguments is recorded while the app is built, before any listener exists.
TEST(DeepLinkPlugin, AStartWithALinkRecordsItBeforeAnyoneListens) {
  App a({"/usr/bin/Kalvoren", "kalvoren://settings"});
  EXPECT_THAT(a.plugin->current(), ElementsAre("kalvoren://settings"));
  App plain({"/usr/bin/Kalvoren"});
  EXPECT_THAT(plain.plugin->current(), IsEmpty());
  // With null settings no scheme is configured, so the same link is not recorded.
  App unconfigured({"/usr/bin/Kalvoren", "kalvoren://settings"}, "null");
  EXPECT_THAT(unconfigured.plugin->current(), IsEmpty());
}

// current() is called from a second thread while the listener runs. If the plugin held its lock
// during the emit, that call would block, the wait would time out after five seconds, and `seen`
// would stay empty.
TEST(DeepLinkPlugin, ListenersRunWithoutItsLock) {
  App a({"K"});
  std::optional<std::vector<std::string>> seen;
  // Outlives the listener, so that a locked link cannot hang the test.
  std::future<std::vector<std::string>> asked;
  (void)a.app->listen_event(DEEP_LINK_EVENT, EventTarget::app(), [&](const ShellEvent&) {
    // Another thread asks for the current link while the listener runs.
    asked = std::async(std::launch::async, [&] { return a.plugin->current(); });
    if (asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready) seen = asked.get();
  });
  ASSERT_TRUE(a.plugin->handle_cli_arguments(*a.app, {"K", "kalvoren://x"}));
  ASSERT_TRUE(seen.has_value()) << "the current link was locked while the listener ran";
  EXPECT_THAT(*seen, ElementsAre("kalvoren://x"));
}

}  // namespace
}  // namespace velmo::plugins
