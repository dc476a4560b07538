// The updater plugin: its settings.
#pragma once

#include <string>
#include <vector>

#include "velmo/core/app.h"
#include "velmo/core/plugin.h"

namespace velmo::plugins {

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Needs its settings: "endpoints" (list of URLs) and "pubkey" (Base64 of a
  // minisign public-key file).
  Result<void> initialize(ShellApp& app, const nlohmann::json& config) override;
  const std::vector<web::Url>& endpoints() const { return endpoints_; }
  const std::string& pubkey() const { return pubkey_; }

 private:
  std::vector<web::Url> endpoints_;
  std::string pubkey_;
};

}  // namespace velmo::plugins
