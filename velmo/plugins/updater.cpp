/*
 * Validates the updater settings before updater::parse_updater_config reads them. If "endpoints"
 * is present, every entry must be a string that parses as a URL. "pubkey" must be present and be
 * valid Base64. Any failure returns an error.
 */
#include "velmo/plugins/updater.h"

#include "velmo/support/base64.h"

namespace velmo::plugins {

Result<void> UpdaterPlugin::initialize(ShellApp&, const nlohmann::json& config) {
  if (!config.is_object()) return Error{"missing updater settings"};
  const auto endpoints = config.find("endpoints");
  if (endpoints != config.end()) {
    if (!endpoints->is_array()) return Error{"invalid updater settings: \"endpoints\" is not a list"};
    for (const auto& e : *endpoints) {
      // An entry that is not a string becomes nullopt and fails the same check as an unparsable
      // URL.
      auto url = e.is_string() ? web::Url::parse(e.get<std::string>()) : std::nullopt;
      if (!url) return Error{"invalid updater settings: an endpoint is not a URL"};
      endpoints_.push_back(std::move(*url));
    }
  }
  const auto pubkey = config.find("pubkey");
  if (pubkey == config.end() || !pubkey->is_string()) return Error{"invalid updater settings: missing \"pubkey\""};
  // The decoded bytes are discarded; this only checks that the key decodes.
  if (!support::base64_decode(pubkey->get<std::string>())) {
    return Error{"invalid updater settings: \"pubkey\" is not Base64"};
  }
  auto parsed = updater::parse_updater_config(config);
  if (!parsed) return parsed.error();
  // config_ is replaced only after parsing succeeds.
  config_ = std::move(*parsed);
  return ok();
}

}  // namespace velmo::plugins
