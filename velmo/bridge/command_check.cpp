/*
 * Turns a page command's text into its target, decides from the access checker's answer whether
 * the call may run, and words the errors for refused or undeliverable calls. classify_command's
 * target is what dispatch_error uses to pick the plugin name or the command part. enforce_access
 * takes the kind on its own and needs no target.
 */
#include "velmo/bridge/command_check.h"

#include <cassert>

#include "velmo/bridge/permissions.h"

namespace velmo::bridge {

CommandTarget classify_command(std::string_view text) {
  if (!text.starts_with(PLUGIN_COMMAND_PREFIX)) return {};
  text.remove_prefix(PLUGIN_COMMAND_PREFIX.size());
  // Split at '|': the first part names the plugin, the second the command.
  const auto bar = text.find('|');
  // Without a '|' the rest of the text is the plugin name and the command stays empty.
  // "plugin:fs|read|x" gives plugin "fs" and command "read", because anything after a second '|'
  // is cut off.
  CommandTarget target{CommandKind::Plugin, std::string(text.substr(0, bar)), {}};
  if (bar != std::string_view::npos) {
    const std::string_view rest = text.substr(bar + 1);
    target.command = std::string(rest.substr(0, rest.find('|')));
  }
  return target;
}

Enforcement enforce_access(std::string_view command_text, CommandKind kind, PageLocality locality,
                           AppManifest app_manifest, GrantMatch match) {
  // The fetch command is let through before the grant match is looked at, so even a call that
  // matched no grant reaches it.
  if (command_text == CHANNEL_FETCH_COMMAND) return Enforcement::Allowed;
  const bool check_applies =
      kind == CommandKind::Plugin || locality == PageLocality::Remote || app_manifest == AppManifest::Present;
  if (check_applies && match == GrantMatch::None) return Enforcement::Refused;
  return Enforcement::Allowed;
}

std::string not_allowed_error(std::string_view command_text) {
  return "Command " + std::string(command_text) + " not allowed by ACL";
}

std::string dispatch_error(std::string_view command_text, const CommandTarget& target, DispatchFailure failure) {
  if (target.kind == CommandKind::Application) {
    // The assert holds only in debug builds. In release builds any failure on an application
    // command gives the "not found" text with the whole command.
    assert(failure == DispatchFailure::CommandUnhandled && "application commands have no plugin to miss");
    return "Command " + std::string(command_text) + " not found";
  }
  if (failure == DispatchFailure::PluginMissing) return "plugin " + target.plugin + " not found";
  return "Command " + target.command + " not found";
}

}  // namespace velmo::bridge
