/*
 * Defines members of several plugins: a one-argument opener constructor and its system open, the
 * deep-link plugin's settings and command-line handling, the updater's settings check and
 * window-state helpers. current_ is read and written only under mutex_.
 */
#include "velmo/plugins/plugins.h"

#include <algorithm>

#include "velmo/os/system_open.h"
#include "velmo/support/base64.h"

namespace velmo::plugins {

OpenerPlugin::OpenerPlugin(SystemOpen system_open)
    : system_open_(system_open ? std::move(system_open) : SystemOpen(&os::open_with_system)) {}

Result<void> OpenerPlugin::open_with_system(std::string_view text, const std::optional<std::string>& program) const {
  return system_open_(text, program);
}

Result<void> DeepLinkPlugin::initialize(ShellApp&, const nlohmann::json& config) {
  // Null settings, or settings without "desktop", leave the plugin unconfigured without error.
  if (config.is_null()) return ok();
  const auto desktop = config.find("desktop");
  if (!config.is_object() || desktop == config.end()) return ok();
  const auto schemes = desktop->find("schemes");
  if (!desktop->is_object() || schemes == desktop->end() || !schemes->is_array()) {
    return Error{"invalid deep-link settings: \"desktop\" needs a list \"schemes\""};
  }
  // An error part way leaves the schemes read so far in schemes_ but configured_ false, so no link
  // is taken.
  for (const auto& s : *schemes) {
    if (!s.is_string()) return Error{"invalid deep-link settings: a scheme is not a text"};
    schemes_.push_back(s.get<std::string>());
  }
  configured_ = true;
  return ok();
}

void DeepLinkPlugin::handle_cli_arguments(const ShellApp& app, const std::vector<std::string>& args) {
  // Only the program plus exactly one argument is looked at; any other count is ignored.
  if (!configured_ || args.size() != 2) return;
  auto url = web::Url::parse(args[1]);
  if (!url) return;
  // Compared exactly with the parser's scheme, so a configured scheme matches only as the parser
  // writes it.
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

Result<void> UpdaterPlugin::initialize(ShellApp&, const nlohmann::json& config) {
  if (!config.is_object()) return Error{"missing updater settings"};
  const auto endpoints = config.find("endpoints");
  if (endpoints != config.end()) {
    if (!endpoints->is_array()) return Error{"invalid updater settings: \"endpoints\" is not a list"};
    for (const auto& e : *endpoints) {
      // An endpoint that is not a text counts as not a URL.
      auto url = e.is_string() ? web::Url::parse(e.get<std::string>()) : std::nullopt;
      if (!url) return Error{"invalid updater settings: an endpoint is not a URL"};
      endpoints_.push_back(std::move(*url));
    }
  }
  const auto pubkey = config.find("pubkey");
  if (pubkey == config.end() || !pubkey->is_string()) return Error{"invalid updater settings: missing \"pubkey\""};
  // The key is decoded only to check it; the text is kept as given.
  if (!support::base64_decode(pubkey->get<std::string>())) {
    return Error{"invalid updater settings: \"pubkey\" is not Base64"};
  }
  pubkey_ = pubkey->get<std::string>();
  return ok();
}

WindowStateOptions with_window_state_denylist(WindowStateOptions options, std::set<std::string> labels) {
  // Replaces any earlier denylist rather than adding to it.
  options.denylist = std::move(labels);
  return options;
}

Result<void> WindowStatePlugin::restore_window_state(const ShellWindow&, std::uint32_t) const {
  // No saved records are kept yet, so there is nothing to apply.
  return ok();
}

}  // namespace velmo::plugins
