// The deep-link plugin: links of the application's own schemes.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/core/app.h"
#include "velmo/core/plugin.h"

namespace velmo::plugins {

inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";

// The schemes of the plugin's settings: "desktop" is one object with a list
// "schemes", or a list of such objects. No "desktop": not configured (none).
Result<std::optional<std::vector<std::string>>> parse_deep_link_schemes(const nlohmann::json& config);

class DeepLinkPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  // Reads the schemes, then checks the program's own arguments: a start with
  // a link records it and emits it (before anyone listens).
  Result<void> initialize(ShellApp& app, const nlohmann::json& config) override;
  const std::vector<std::string>& schemes() const { return schemes_; }
  std::vector<std::string> current() const;
  // Exactly the program and one link of a configured scheme: the link becomes
  // the current one and DEEP_LINK_EVENT is emitted with it. True when it was.
  bool handle_cli_arguments(const ShellApp& app, const std::vector<std::string>& args);

 private:
  bool configured_ = false;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
};

}  // namespace velmo::plugins
