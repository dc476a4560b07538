// The shell's modules and plugins against the command catalogue: a command
// that a module has a handler for is one of that module's catalogue commands,
// and every catalogue command that the capability lets a page call reaches a
// module that answers it, with its handler or with "not supported on this
// platform".
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/capability.h"
#include "context/permission_manifests.h"
#include "tests/src/shell_fixture.h"
#include "velmo/bridge/command_catalogue.h"
#include "velmo/bridge/permissions.h"
#include "velmo/core/app_inner.h"
#include "velmo/core/core_plugins.h"

namespace kalvoren::testing {
namespace {

using velmo::CommandOutcome;
using velmo::Plugin;

class CommandHandlersTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    for (const auto& module : velmo::make_core_plugins()) core_modules_.insert(std::string(module->name()));
  }

  // The catalogue's key of a plugin's commands: "core:<name>" for a core module.
  std::string module_key(const Plugin& plugin) const {
    const std::string name(plugin.name());
    return core_modules_.contains(name) ? std::string(velmo::bridge::CORE_MANIFEST_PREFIX) + name : name;
  }

  // The plugin of a catalogue key, as the bridge finds it; null when the shell has none.
  Plugin* plugin_of(std::string_view module) const {
    std::string_view name = module;
    if (name.starts_with(velmo::bridge::CORE_MANIFEST_PREFIX)) {
      name.remove_prefix(velmo::bridge::CORE_MANIFEST_PREFIX.size());
      if (!core_modules_.contains(std::string(name))) return nullptr;
    }
    return app_->plugin<Plugin>(name);
  }

  // Hands the plugin the command as the bridge would after the access check,
  // from "main" with no arguments. Only whether the plugin takes the command
  // counts here; what it answers is the modules' own tests' business.
  CommandOutcome send(Plugin& plugin, std::string_view command) const {
    velmo::CommandCall call;
    call.command = "plugin:" + std::string(plugin.name()) + "|" + std::string(command);
    call.name = std::string(command);
    call.args = nlohmann::json::object();
    call.window_label = "main";
    call.webview_label = "main";
    call.app = *app_;
    call.reply = velmo::Responder([](const velmo::CommandAnswer&) {}, call.command);
    return plugin.handle_command(call);
  }

  std::set<std::string> core_modules_;
};

TEST_F(CommandHandlersTest, EveryHandlerIsACatalogueCommandOfItsModule) {
  for (const auto& plugin : app_->inner()->plugins) {
    const std::string key = module_key(*plugin);
    const std::vector<std::string_view> catalogue = velmo::bridge::catalogue_commands(key);
    for (const std::string_view command : plugin->command_names()) {
      SCOPED_TRACE(key + " " + std::string(command));
      EXPECT_NE(std::find(catalogue.begin(), catalogue.end(), command), catalogue.end())
          << "a handler of a command that the catalogue does not list under " << key;
      // The names are those of the table the plugin dispatches with.
      EXPECT_EQ(send(*plugin, command), CommandOutcome::Handled);
    }
  }
}

TEST_F(CommandHandlersTest, EveryCatalogueCommandAPageMayCallIsAnswered) {
  const auto grant = context::expand_capability(context::build_permission_manifests());
  ASSERT_TRUE(grant.ok()) << grant.error().message;
  std::set<std::string> answered;
  for (const velmo::bridge::CatalogueEntry& entry : velmo::bridge::command_catalogue()) {
    SCOPED_TRACE(std::string(entry.module) + " " + std::string(entry.command));
    Plugin* plugin = plugin_of(entry.module);
    ASSERT_NE(plugin, nullptr) << "the shell has no module for the catalogue's " << entry.module;
    const std::string key = "plugin:" + std::string(plugin->name()) + "|" + std::string(entry.command);
    if (send(*plugin, entry.command) == CommandOutcome::Handled) {
      answered.insert(key);
    } else {
      // Left to the bridge's "Command … not found": only for a command that
      // the access check refuses to every page.
      EXPECT_FALSE(grant->allowed_commands.contains(key)) << key << " is granted to pages but no module answers it";
    }
  }
  // Every granted command was among those sent.
  for (const std::string& key : grant->allowed_commands) EXPECT_TRUE(answered.contains(key)) << key;
}

}  // namespace
}  // namespace kalvoren::testing
