#include "src/lib/navigation.h"

#include <algorithm>

#include "context/settings.h"
#include "velmo/plugins/plugins.h"

namespace kalvoren {

std::array<std::string, 10> allowed_hosts(std::string_view app_url) {
  std::string service_host;
  if (auto url = velmo::web::Url::parse(app_url)) service_host = url->host_serialized();
  return {service_host,
          "www." + service_host,
          "localhost",
          "127.0.0.1",
          std::string(PARTNER_HOSTS[0]),
          std::string(PARTNER_HOSTS[1]),
          std::string(PARTNER_HOSTS[2]),
          std::string(PARTNER_HOSTS[3]),
          std::string(PARTNER_HOSTS[4]),
          std::string(PARTNER_HOSTS[5])};
}

bool allow_navigation(const velmo::ShellApp& app, const velmo::web::Url& url) {
  if (url.scheme() == "data") return true;
  static const auto ALLOWED_HOSTS = allowed_hosts(context::build_settings().app_url);
  if (url.has_host()) {
    const auto host = url.host_serialized();
    if (std::find(ALLOWED_HOSTS.begin(), ALLOWED_HOSTS.end(), host) != ALLOWED_HOSTS.end()) return true;
  }
  if (std::find(EXTERNAL_SCHEMES.begin(), EXTERNAL_SCHEMES.end(), url.scheme()) != EXTERNAL_SCHEMES.end()) {
    if (auto* opener = app.plugin<velmo::plugins::OpenerPlugin>("opener")) {
      (void)opener->open_with_system(url.href(), std::nullopt);
    }
  }
  return false;
}

}  // namespace kalvoren
