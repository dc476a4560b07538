// The decisions the page bridge takes on a page command once the access
// checker has answered: what kind of command it is, whether the grant check
// applies, and the error texts a refused or undeliverable call receives.
#pragma once

#include <string>
#include <string_view>

namespace velmo::bridge {

// The bridge fetches large answers through this command; it passes whatever
// the grants say.
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:__VELMO_CHANNEL__|fetch";

enum class CommandKind { Plugin, Application };

struct CommandTarget {
  CommandKind kind = CommandKind::Application;
  std::string plugin;   // plugin commands only
  std::string command;  // plugin commands only; empty when the text has no '|'
};

// "plugin:<plugin>|<command>" is a plugin command; any other text is an
// application command.
CommandTarget classify_command(std::string_view text);

enum class PageLocality { Local, Remote };

// Whether the application declares a permission manifest for its own commands.
enum class AppManifest { Absent, Present };

// Whether the access checker found grants matching the call.
enum class GrantMatch { Found, None };

enum class Enforcement { Allowed, Refused };

// Plugin commands always need a grant; application commands need one unless
// the page is local and the application has no manifest of its own.
Enforcement enforce_access(std::string_view command_text, CommandKind kind, PageLocality locality,
                           AppManifest app_manifest, GrantMatch match);

// "Command <text> not allowed by ACL".
std::string not_allowed_error(std::string_view command_text);

enum class DispatchFailure {
  PluginMissing,     // no registered plugin bears the name
  CommandUnhandled,  // the plugin or the application's handler declined the command
};

// "plugin <plugin> not found", or "Command <name> not found" with the command
// part of a plugin command or the whole text of an application command.
std::string dispatch_error(std::string_view command_text, const CommandTarget& target, DispatchFailure failure);

}  // namespace velmo::bridge
