// The deep-link plugin: links of the application's own schemes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "velmo/core/app.h"
#include "velmo/core/plugin.h"

namespace velmo::plugins {

class DeepLinkPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  // Reads the schemes from the "desktop" section of its settings.
  Result<void> initialize(ShellApp& app, const nlohmann::json& config) override;
  const std::vector<std::string>& schemes() const { return schemes_; }
  std::vector<std::string> current() const;
  // Exactly the program and one link of a configured scheme: the link becomes
  // the current one and "deep-link://new-url" is emitted with it.
  void handle_cli_arguments(const ShellApp& app, const std::vector<std::string>& args);

 private:
  bool configured_ = false;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
};

}  // namespace velmo::plugins
