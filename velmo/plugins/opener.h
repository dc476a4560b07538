// The URL opener plugin: web, mail and telephone links and files to the
// desktop's default handlers, never to a program of the page's choosing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/bridge/access_checker.h"
#include "velmo/core/app.h"
#include "velmo/core/plugin.h"
#include "velmo/plugins/opener_schemes.h"

namespace velmo::plugins {

// Whether the URL text is inside the opener's URL scope: some allow entry of
// the command or global scope matches it and no deny entry does. An entry is a
// map {"url": "<pattern>"}; in a pattern '*' matches any run of characters and
// every other character only itself.
bool url_in_scope(std::string_view url, const bridge::CommandScopes& scopes);

class OpenerPlugin final : public Plugin {
 public:
  using SystemOpen = std::function<Result<void>(std::string_view, const std::optional<std::string>&)>;
  // Shows absolute paths of existing items in the file manager; `done` runs
  // exactly once, on the loop thread.
  using RevealItems = std::function<void(std::vector<std::string> paths, std::function<void(Result<void>)> done)>;

  // The desktop's default handler and file manager unless a test gives others.
  explicit OpenerPlugin(SystemOpen system_open = {}, RevealItems reveal_items = {});
  std::string_view name() const override { return "opener"; }
  // The click script, for the main frame only, before the page API and the
  // window's own scripts.
  std::vector<PageScript> page_scripts() const override;
  // "open_url", "reveal_item_in_dir" and "open_path".
  CommandOutcome handle_command(CommandCall& call) override;
  std::vector<std::string_view> command_names() const override;

  Result<void> open_with_system(std::string_view text, const std::optional<std::string>& program) const;

 private:
  friend struct OpenerCommands;
  SystemOpen system_open_;
  RevealItems reveal_items_;
};

}  // namespace velmo::plugins
