/*
 * Checks the fixed command catalogue. Each entry names a manifest key, a command, and whether that
 * command belongs to the module's default set. The tests require that each module's rows are
 * contiguous, that core modules come first, and that default-set members come before the other
 * commands, which are in ascending order. catalogue_modules lists the module keys in order, and
 * catalogue_commands returns one module's commands, either all of them or only the default set.
 */
#include "velmo/bridge/command_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmo/bridge/permissions.h"

namespace velmo::bridge {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A key counts as core only by its prefix; the ordering test below relies on nothing else.
bool is_core(std::string_view module) {
  return module.starts_with(CORE_MANIFEST_PREFIX);
}

// seen catches a repeated module/command pair. finished holds each module whose run of rows has
// ended, so meeting one of them again means its rows are split.
TEST(CommandCatalogue, EachCommandOnceAndEachModuleInOneRun) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  std::set<std::string_view> finished;
  std::string_view current;
  for (const CatalogueEntry& entry : command_catalogue()) {
    SCOPED_TRACE(std::string(entry.module) + " " + std::string(entry.command));
    EXPECT_TRUE(seen.emplace(entry.module, entry.command).second) << "listed twice";
    if (entry.module != current) {
      // The first change of module inserts the empty view into finished; module keys are never
      // empty (the key pattern requires letters), so none can collide with it.
      EXPECT_TRUE(finished.insert(current).second);
      EXPECT_FALSE(finished.contains(entry.module)) << "the module's rows are split";
      current = entry.module;
    }
  }
  // Pins the catalogue's size: adding or removing a command means updating this count.
  EXPECT_EQ(seen.size(), 198u);
}

TEST(CommandCatalogue, ModuleKeysAndCommandNames) {
  // Manifest keys: "core:" and a module, or a plugin name; command names:
  // lower-case words joined by '_'.
  const std::regex module_key("core:[a-z]+|[a-z]+(-[a-z]+)*");
  // For example "reveal_item_in_dir" matches, while "Run" or "open-url" do not.
  const std::regex command_name("[a-z]+(_[a-z]+)*");
  bool plugins_begun = false;
  for (const CatalogueEntry& entry : command_catalogue()) {
    SCOPED_TRACE(std::string(entry.module) + " " + std::string(entry.command));
    EXPECT_TRUE(std::regex_match(entry.module.begin(), entry.module.end(), module_key));
    EXPECT_TRUE(std::regex_match(entry.command.begin(), entry.command.end(), command_name));
    // The core modules come before every plugin.
    if (!is_core(entry.module)) plugins_begun = true;
    EXPECT_FALSE(plugins_begun && is_core(entry.module));
  }
}

// Tested one module at a time: once a command outside the default set appears, no default member
// may follow it. Each later non-member must sort above the one before it, as opener's open_url and
// reveal_item_in_dir come before open_path.
TEST(CommandCatalogue, DefaultMembersFirstThenTheRestInAscendingOrder) {
  for (const std::string_view module : catalogue_modules()) {
    SCOPED_TRACE(module);
    bool outside = false;
    std::string_view previous_outside;
    for (const CatalogueEntry& entry : command_catalogue()) {
      if (entry.module != module) continue;
      // Default members skip the order check; they are only required to come first.
      if (entry.default_set == DefaultSet::Member) {
        EXPECT_FALSE(outside) << entry.command << " follows a command outside the default set";
        continue;
      }
      if (outside) {
        EXPECT_LT(previous_outside, entry.command);
      }
      outside = true;
      previous_outside = entry.command;
    }
  }
}

TEST(CommandCatalogue, ModulesInOrder) {
  EXPECT_THAT(catalogue_modules(), ElementsAre("core:path", "core:event", "core:window", "core:webview", "core:app",
                                               "core:image", "core:resources", "core:menu", "core:tray", "deep-link",
                                               "notifications", "opener", "updater", "window-state"));
}

TEST(CommandCatalogue, CommandsOfAModule) {
  struct Row {
    std::string_view module;
    CommandSelection selection;
    std::vector<std::string_view> commands;
  };
  const std::vector<Row> rows = {
      {"opener", CommandSelection::All, {"open_url", "reveal_item_in_dir", "open_path"}},
      {"opener", CommandSelection::DefaultSet, {"open_url", "reveal_item_in_dir"}},
      {"deep-link", CommandSelection::DefaultSet, {"get_current"}},
      {"core:resources", CommandSelection::All, {"close"}},
      {"core:event", CommandSelection::DefaultSet, {"listen", "unlisten", "emit", "emit_to"}},
      // Keys are manifest keys, compared byte for byte.
      {"window", CommandSelection::All, {}},
      {"core:Window", CommandSelection::All, {}},
      {"core", CommandSelection::All, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.module);
    EXPECT_EQ(catalogue_commands(row.module, row.selection), row.commands);
  }
  // The one-argument call uses the default selection; an unknown key gives an empty list.
  EXPECT_THAT(catalogue_commands("nosuch"), IsEmpty());
}

}  // namespace
}  // namespace velmo::bridge
