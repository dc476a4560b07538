#include "velmo/plugins/deep_link.h"

#include <algorithm>

namespace velmo::plugins {

Result<void> DeepLinkPlugin::initialize(ShellApp&, const nlohmann::json& config) {
  if (config.is_null()) return ok();
  const auto desktop = config.find("desktop");
  if (!config.is_object() || desktop == config.end()) return ok();
  const auto schemes = desktop->find("schemes");
  if (!desktop->is_object() || schemes == desktop->end() || !schemes->is_array()) {
    return Error{"invalid deep-link settings: \"desktop\" needs a list \"schemes\""};
  }
  for (const auto& s : *schemes) {
    if (!s.is_string()) return Error{"invalid deep-link settings: a scheme is not a text"};
    schemes_.push_back(s.get<std::string>());
  }
  configured_ = true;
  return ok();
}

void DeepLinkPlugin::handle_cli_arguments(const ShellApp& app, const std::vector<std::string>& args) {
  if (!configured_ || args.size() != 2) return;
  auto url = web::Url::parse(args[1]);
  if (!url) return;
  if (std::find(schemes_.begin(), schemes_.end(), url->scheme()) == schemes_.end()) return;
  // The lock is held while listeners run; they must not take it.
  std::lock_guard lock(mutex_);
  current_ = {url->href()};
  (void)app.emit("deep-link://new-url", nlohmann::json::array({url->href()}).dump());
}

std::vector<std::string> DeepLinkPlugin::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace velmo::plugins
