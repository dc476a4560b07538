// The page commands of the framework's core modules and of its plugins, one
// row each. The permission manifests, the capability's grants, the modules
// this platform does not offer and the page-API tests' command list are all
// made from this one table, so a command is named in one place.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace velmo::bridge {

// Whether a command's "allow-" permission is in its module's default set.
enum class DefaultSet { Member, Outside };

struct CatalogueEntry {
  std::string_view module;  // the manifest key: "core:<module>" or a plugin name
  std::string_view command;
  DefaultSet default_set;
};

// Every command once. The modules' rows stand together: the core modules
// first, in the order the "core" default set names them, then the plugins in
// ascending order. Within a module come the members of its default set in the
// set's order, then its other commands in ascending order.
std::span<const CatalogueEntry> command_catalogue();

// The module keys in catalogue order.
std::vector<std::string_view> catalogue_modules();

// A module's commands in catalogue order (all of them, or only the members of
// its default set); none for a key that is not in the catalogue.
enum class CommandSelection { All, DefaultSet };
std::vector<std::string_view> catalogue_commands(std::string_view module,
                                                 CommandSelection selection = CommandSelection::All);

}  // namespace velmo::bridge
