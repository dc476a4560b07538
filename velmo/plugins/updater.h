// The updater plugin: its settings, from which the update task builds its
// checker.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmo/core/app.h"
#include "velmo/core/plugin.h"
#include "velmo/updater/updater.h"

namespace velmo::plugins {

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Needs its settings: "endpoints" (list of URLs), "pubkey" (Base64 of a
  // minisign public-key file), optionally "windows" and the transport flags.
  Result<void> initialize(ShellApp& app, const nlohmann::json& config) override;
  const std::vector<web::Url>& endpoints() const { return endpoints_; }
  const std::string& pubkey() const { return config_.pubkey; }
  const updater::UpdaterConfig& config() const { return config_; }

  // The plugin's own settings, none of which the shell sets.
  const updater::HeaderMap& headers() const { return headers_; }
  const std::optional<std::string>& target() const { return target_; }
  const std::function<bool(const support::Version&, const support::Version&)>& version_comparator() const {
    return version_comparator_;
  }

 private:
  std::vector<web::Url> endpoints_;
  updater::UpdaterConfig config_;
  updater::HeaderMap headers_;
  std::optional<std::string> target_;
  std::function<bool(const support::Version&, const support::Version&)> version_comparator_;
};

}  // namespace velmo::plugins
