/*
 * Checks the core modules that every application built by the CorePluginsTest fixture carries:
 * their registration order, what the app module reports, how the bundle type follows from the
 * executable's path, app listeners kept per page, argument errors, unsupported menu and tray
 * commands, and commands a module does not have. The fixture helper value returns a command's JSON
 * result, while call returns the result together with its error text; both take an optional window
 * label for the calling page.
 */
#include <gmock/gmock.h>

#include "core_plugins_fixture.h"
#include "velmo/core/core_plugins_path.h"

namespace velmo::core_plugins_test {
namespace {

using nlohmann::json;

TEST_F(CorePluginsTest, CoreModulesComeBeforeTheApplicationsPlugins) {
  std::vector<std::string> names;
  // ElementsAre is exact, so this list pins both the set of modules and their order.
  for (const auto& p : app_->inner()->plugins) names.emplace_back(p->name());
  EXPECT_THAT(
      names, ::testing::ElementsAre("app", "event", "window", "webview", "path", "resources", "menu", "tray", "image"));
}

TEST_F(CorePluginsTest, AppDescribesTheApplication) {
  struct Case {
    const char* command;
    json expected;
  };
  const Case cases[] = {
      {"version", "1.2.3-rc.1"},
      {"name", "Kalvoren Test"},
      {"identifier", "io.example.kalvoren"},
      {"velmo_version", "2.0.0"},
      {"supports_multiple_windows", true},
      // The test program does not run from /usr.
      {"bundle_type", nullptr},
  };
  // Each command's result is compared as JSON, so the version is a string and
  // supports_multiple_windows a boolean.
  for (const auto& c : cases) EXPECT_EQ(value("app", c.command), c.expected) << c.command;
}

TEST(BundleType, DebOnlyForProgramsInstalledUnderUsr) {
  struct Case {
    std::optional<std::string> executable;
    std::optional<std::string> expected;
  };
  // Only paths under the /usr directory itself count, never /usr/local; "/usr" alone and "/usrx"
  // do not match, "/opt/../usr" is resolved to /usr first, and no executable gives no type.
  const Case cases[] = {
      {"/usr/bin/kalvoren", "deb"},
      {"/usr/lib/kalvoren/kalvoren", "deb"},
      {"/usr/local/bin/kalvoren", std::nullopt},
      {"/usr", std::nullopt},
      {"/usrx/bin/kalvoren", std::nullopt},
      {"/home/u/build/kalvoren", std::nullopt},
      {"/opt/../usr/bin/kalvoren", "deb"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path::bundle_type(c.executable), c.expected) << c.executable.value_or("none");
}

TEST_F(CorePluginsTest, AppListenersAreKeptPerPageUntilRemovedOrReplaced) {
  // Channel 7 is registered from the default page and channel 8 from the "splash" page, both for
  // "back-button".
  EXPECT_EQ(value("app", "register_listener", {{"event", "back-button"}, {"handler", "__CHANNEL__:7"}}), nullptr);
  EXPECT_EQ(value("app", "register_listener", {{"event", "back-button"}, {"handler", "__CHANNEL__:8"}}, "splash"),
            nullptr);
  // Another window's channel of the same number is not this page's.
  EXPECT_FALSE(call("app", "remove_listener", {{"event", "back-button"}, {"channelId", 8}}).ok());
  // Removing channel 7 succeeds once; the second removal finds nothing and reports the event and
  // channel.
  EXPECT_EQ(value("app", "remove_listener", {{"event", "back-button"}, {"channelId", 7}}), nullptr);
  EXPECT_EQ(call("app", "remove_listener", {{"event", "back-button"}, {"channelId", 7}}).error(),
            "listener for event `back-button` and channel 7 not found");

  // A new page in "splash" takes nothing over from the page before it.
  world_->fire_page_committed("splash");
  EXPECT_FALSE(call("app", "remove_listener", {{"event", "back-button"}, {"channelId", 8}}, "splash").ok());
  EXPECT_TRUE(app_->plugin<AppModule>("app")->listeners().empty());
}

TEST_F(CorePluginsTest, AppListenerArgumentsAreChecked) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // A handler must be a string "__CHANNEL__:" followed by digits only; channelId must fit an
  // unsigned 64-bit range; the arguments must be an object, not an array.
  const Case cases[] = {
      {"register_listener",
       {{"event", "e"}, {"handler", 7}},
       "invalid args `handler` for command `register_listener`: expected a string"},
      {"register_listener",
       {{"event", "e"}, {"handler", "__CHANNEL__:"}},
       "invalid args `handler` for command `register_listener`: expected a channel"},
      {"register_listener",
       {{"event", "e"}, {"handler", "__CHANNEL__:7x"}},
       "invalid args `handler` for command `register_listener`: expected a channel"},
      {"register_listener",
       {{"handler", "__CHANNEL__:7"}},
       "invalid args `event` for command `register_listener`: missing required key"},
      {"remove_listener",
       {{"event", "e"}, {"channelId", -1}},
       "invalid args `channelId` for command `remove_listener`: expected a whole number from 0 to "
       "18446744073709551615"},
      {"remove_listener", json::array({"e", 1}), "invalid args for command `remove_listener`: expected an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("app", c.command, c.args).error(), c.error) << c.args.dump();
}

TEST_F(CorePluginsTest, MenuAndTrayCommandsAreUnsupportedHere) {
  for (const auto& [module, command] : {std::pair{"menu", "new"},
                                        {"menu", "popup"},
                                        {"menu", "set_as_window_menu"},
                                        {"tray", "new"},
                                        {"tray", "set_tooltip"}}) {
    // The error names the full command as "plugin:<module>|<command>".
    EXPECT_EQ(call(module, command, {{"rid", 1}}).error(),
              std::string("Command plugin:") + module + "|" + command + " is not supported on this platform");
  }
}

TEST_F(CorePluginsTest, CommandsAModuleDoesNotHaveAreDeclinedUnanswered) {
  // "hide" is a window command that is never granted; no module has it.
  for (const char* module : {"app", "event", "window", "webview", "path", "resources", "menu", "tray", "image"}) {
    CommandCall c;
    c.name = "hide";
    c.command = std::string("plugin:") + module + "|hide";
    c.window_label = "main";
    c.app = *app_;
    bool answered = false;
    // The responder only records whether any answer came, so the test can show a declined call
    // leaves it unanswered.
    c.reply = Responder([&](const CommandAnswer&) { answered = true; }, c.command);
    // Every module returns Declined for a command it does not have instead of answering with an
    // error.
    EXPECT_EQ(app_->plugin<Plugin>(module)->handle_command(c), CommandOutcome::Declined) << module;
    EXPECT_FALSE(answered) << module;
    c.reply.discard();  // the bridge answers a declined call itself
  }
}

}  // namespace
}  // namespace velmo::core_plugins_test
