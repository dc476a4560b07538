/*
 * Tests the command-text helpers. classify_command splits text of the form
 * "plugin:<plugin>|<command>" into its parts and treats any other text as an application command.
 * enforce_access decides Allowed or Refused from the text, its kind, the page locality, the app
 * manifest flag and whether a grant matched. not_allowed_error and dispatch_error build the
 * refusal texts sent back for a call.
 */
#include "velmo/bridge/command_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmo::bridge {
namespace {

// The prefix is matched case-sensitively. The plugin runs up to the first '|' and the command up
// to the next one, so "plugin:a|b|c" loses "|c". A missing part is empty.
TEST(ClassifyCommand, SplitsPluginCommandsAtTheBar) {
  struct Row {
    std::string_view text;
    CommandKind kind;
    std::string plugin;
    std::string command;
  };
  const std::vector<Row> rows = {
      {"plugin:window|show", CommandKind::Plugin, "window", "show"},
      {"plugin:deep-link|get_current", CommandKind::Plugin, "deep-link", "get_current"},
      {"plugin:__VELMO_CHANNEL__|fetch", CommandKind::Plugin, "__VELMO_CHANNEL__", "fetch"},
      {"plugin:window", CommandKind::Plugin, "window", ""},
      {"plugin:window|", CommandKind::Plugin, "window", ""},
      {"plugin:|show", CommandKind::Plugin, "", "show"},
      {"plugin:a|b|c", CommandKind::Plugin, "a", "b"},
      {"plugin:", CommandKind::Plugin, "", ""},
      {"focus_main_window", CommandKind::Application, "", ""},
      {"Plugin:window|show", CommandKind::Application, "", ""},
      {"window|show", CommandKind::Application, "", ""},
      {"", CommandKind::Application, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const CommandTarget target = classify_command(row.text);
    EXPECT_EQ(target.kind, row.kind);
    EXPECT_EQ(target.plugin, row.plugin);
    EXPECT_EQ(target.command, row.command);
  }
}

// Plugin commands need a matching grant from any page. Application commands pass without a grant
// only from a local page when no app manifest is present. The channel fetch command always passes,
// but only when its text is exact: lower case or a trailing space is refused.
TEST(EnforceAccess, GrantNeededUnlessLocalApplicationCommandOrChannelFetch) {
  using enum Enforcement;
  struct Row {
    std::string_view text;
    PageLocality locality;
    AppManifest manifest;
    GrantMatch match;
    Enforcement expected;
  };
  const std::vector<Row> rows = {
      {"plugin:window|show", PageLocality::Local, AppManifest::Absent, GrantMatch::Found, Allowed},
      {"plugin:window|show", PageLocality::Local, AppManifest::Absent, GrantMatch::None, Refused},
      {"plugin:window|show", PageLocality::Remote, AppManifest::Absent, GrantMatch::Found, Allowed},
      {"plugin:window|show", PageLocality::Remote, AppManifest::Absent, GrantMatch::None, Refused},
      {"focus_main_window", PageLocality::Local, AppManifest::Absent, GrantMatch::None, Allowed},
      {"focus_main_window", PageLocality::Local, AppManifest::Present, GrantMatch::None, Refused},
      {"focus_main_window", PageLocality::Local, AppManifest::Present, GrantMatch::Found, Allowed},
      {"focus_main_window", PageLocality::Remote, AppManifest::Absent, GrantMatch::None, Refused},
      {"focus_main_window", PageLocality::Remote, AppManifest::Absent, GrantMatch::Found, Allowed},
      {"plugin:__VELMO_CHANNEL__|fetch", PageLocality::Remote, AppManifest::Absent, GrantMatch::None, Allowed},
      {"plugin:__VELMO_CHANNEL__|fetch", PageLocality::Local, AppManifest::Present, GrantMatch::None, Allowed},
      {"plugin:__velmo_channel__|fetch", PageLocality::Local, AppManifest::Absent, GrantMatch::None, Refused},
      {"plugin:__VELMO_CHANNEL__|fetch ", PageLocality::Local, AppManifest::Absent, GrantMatch::None, Refused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.text << " locality " << static_cast<int>(row.locality) << " manifest "
                                      << static_cast<int>(row.manifest) << " match " << static_cast<int>(row.match));
    // The kind comes from classify_command, so text and kind always agree here.
    EXPECT_EQ(enforce_access(row.text, classify_command(row.text).kind, row.locality, row.manifest, row.match),
              row.expected);
  }
}

// ACL refusals quote the whole text. A missing plugin names only the plugin part, and an unhandled
// command only the command part, which is why "plugin:window" gives two spaces. Application text
// is quoted whole.
TEST(RefusalTexts, FilledAsTheCallNamedThem) {
  struct Row {
    std::string_view text;
    std::optional<DispatchFailure> failure;  // nullopt: refused by the grant check
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"plugin:window|hide", std::nullopt, "Command plugin:window|hide not allowed by ACL"},
      {"focus_main_window", std::nullopt, "Command focus_main_window not allowed by ACL"},
      {"plugin:nosuch|x", DispatchFailure::PluginMissing, "plugin nosuch not found"},
      {"plugin:window|frobnicate", DispatchFailure::CommandUnhandled, "Command frobnicate not found"},
      {"plugin:window", DispatchFailure::CommandUnhandled, "Command  not found"},
      {"Focus_Main_Window", DispatchFailure::CommandUnhandled, "Command Focus_Main_Window not found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::string text =
        row.failure ? dispatch_error(row.text, classify_command(row.text), *row.failure) : not_allowed_error(row.text);
    EXPECT_EQ(text, row.expected);
  }
}

}  // namespace
}  // namespace velmo::bridge
