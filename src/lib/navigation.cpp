#include "src/lib/navigation.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "context/settings.h"
#include "velmo/plugins/plugins.h"

namespace kalvoren {

AllowedHosts allowed_hosts(std::string_view app_url) {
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

NavigationDecision navigation_decision(const velmo::web::Url& url, const AllowedHosts& hosts) {
  if (url.scheme() == "data") return NavigationDecision::Load;
  // The host as the parser serialises it, compared whole: no suffix match,
  // and the scheme, port, credentials, path, query and fragment play no part.
  if (url.has_host()) {
    const auto host = url.host_serialized();
    if (std::find(hosts.begin(), hosts.end(), host) != hosts.end()) return NavigationDecision::Load;
  }
  using velmo::plugins::OPENER_SCHEMES;
  if (std::find(OPENER_SCHEMES.begin(), OPENER_SCHEMES.end(), url.scheme()) != OPENER_SCHEMES.end()) {
    return NavigationDecision::HandToSystem;
  }
  return NavigationDecision::Nothing;
}

NavigationDecision navigation_decision(const velmo::web::Url& url) {
  static const auto ALLOWED_HOSTS = allowed_hosts(context::build_settings().app_url);
  return navigation_decision(url, ALLOWED_HOSTS);
}

std::string frame_link_script(std::string_view service_host) {
  // The host is compared as a JavaScript string: as JSON text, whatever it holds.
  const std::string host = nlohmann::json(std::string(service_host)).dump();
  return R"JS((function () {
  'use strict';
  if (window === window.top) return;
  var SERVICE_HOST = )JS" +
         host + R"JS(;
  var host = location.host;
  if (!host || (host !== SERVICE_HOST && host !== 'www.' + SERVICE_HOST &&
      !/^(localhost|127\.0\.0\.1)(:\d+)?$/.test(host))) {
    return;
  }
  document.addEventListener('click', function (event) {
    var target = event.target;
    var link = target && target.closest ? target.closest('a[target="_blank"]') : null;
    if (!link || !link.href || !/^https?:/.test(link.href)) return;
    event.preventDefault();
    location.href = link.href;
  }, true);
})();
)JS";
}

std::string frame_link_script() {
  return frame_link_script(allowed_hosts(context::build_settings().app_url)[0]);
}

bool allow_navigation(const velmo::plugins::OpenerPlugin* opener, const velmo::web::Url& url) {
  switch (navigation_decision(url)) {
    case NavigationDecision::Load:
      return true;
    case NavigationDecision::HandToSystem:
      if (opener != nullptr) (void)opener->open_with_system(url.href(), std::nullopt);
      return false;
    case NavigationDecision::Nothing:
      return false;
  }
  return false;
}

bool allow_navigation(const velmo::ShellApp& app, const velmo::web::Url& url) {
  return allow_navigation(app.plugin<velmo::plugins::OpenerPlugin>("opener"), url);
}

}  // namespace kalvoren
