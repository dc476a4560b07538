/*
 * Reads the deep-link schemes from the plugin settings and, when the process got a single argument
 * that parses as a URL with one of those schemes, stores its href as the current link and emits it
 * as a one-element JSON array. Without a "desktop" key the plugin stays unconfigured and handles
 * no argument.
 */
#include "velmo/plugins/deep_link.h"

#include <algorithm>

namespace velmo::plugins {
namespace {

Result<void> add_schemes(const nlohmann::json& entry, std::vector<std::string>& out) {
  const auto schemes = entry.is_object() ? entry.find("schemes") : entry.end();
  if (!entry.is_object() || schemes == entry.end() || !schemes->is_array()) {
    return Error{"invalid deep-link settings: \"desktop\" needs a list \"schemes\""};
  }
  for (const auto& s : *schemes) {
    if (!s.is_string()) return Error{"invalid deep-link settings: a scheme is not a text"};
    out.push_back(s.get<std::string>());
  }
  return ok();
}

}  // namespace

// "desktop" may be one object or an array of them, each with a "schemes" list; schemes of all
// entries are joined in order, duplicates kept, and one malformed entry fails the whole parse. A
// non-object config or a missing key gives none, not an error.
Result<std::optional<std::vector<std::string>>> parse_deep_link_schemes(const nlohmann::json& config) {
  if (!config.is_object()) return std::optional<std::vector<std::string>>();
  const auto desktop = config.find("desktop");
  if (desktop == config.end()) return std::optional<std::vector<std::string>>();
  std::vector<std::string> schemes;
  if (desktop->is_array()) {
    for (const auto& entry : *desktop)
      if (auto r = add_schemes(entry, schemes); !r) return r.error();
  } else if (auto r = add_schemes(*desktop, schemes); !r) {
    return r.error();
  }
  return std::optional<std::vector<std::string>>(std::move(schemes));
}

Result<void> DeepLinkPlugin::initialize(ShellApp& app, const nlohmann::json& config) {
  auto schemes = parse_deep_link_schemes(config);
  if (!schemes) return schemes.error();
  if (!*schemes) return ok();
  schemes_ = std::move(**schemes);
  configured_ = true;
  handle_cli_arguments(app, app.process_arguments());
  return ok();
}

bool DeepLinkPlugin::handle_cli_arguments(const ShellApp& app, const std::vector<std::string>& args) {
  // Only a lone argument after the program counts: [program, link] has size 2.
  if (!configured_ || args.size() != 2) return false;
  auto url = web::Url::parse(args[1]);
  if (!url) return false;
  // Byte for byte: the parser has already lower-cased the link's scheme.
  if (std::find(schemes_.begin(), schemes_.end(), url->scheme()) == schemes_.end()) return false;
  {
    std::lock_guard lock(mutex_);
    current_ = {url->href()};
  }
  // Not under the lock: a listener may ask for the current link.
  (void)app.emit(DEEP_LINK_EVENT, nlohmann::json::array({url->href()}).dump());
  return true;
}

std::vector<std::string> DeepLinkPlugin::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace velmo::plugins
