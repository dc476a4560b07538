#include "velmo/bridge/page_origin.h"

namespace velmo::bridge {

namespace {

constexpr std::string_view LOCALHOST_SUFFIX = ".localhost";

// The local page origin is http, or https when the page itself is https, so a
// page matches its scheme exactly when it is one of the two.
bool has_local_scheme(const web::Url& page) {
  return page.scheme() == "http" || page.scheme() == "https";
}

bool same_scheme_host_port(const web::Url& a, const web::Url& b) {
  return a.scheme() == b.scheme() && a.has_host() == b.has_host() && a.host_serialized() == b.host_serialized() &&
         a.port_number() == b.port_number();
}

bool on_custom_protocol_host(std::span<const std::string> custom_protocols, const std::string& host) {
  if (!host.ends_with(LOCALHOST_SUFFIX)) return false;
  const std::string_view name = std::string_view(host).substr(0, host.size() - LOCALHOST_SUFFIX.size());
  for (const std::string& protocol : custom_protocols) {
    if (protocol == name) return true;
  }
  return false;
}

}  // namespace

PageLocality page_locality(const std::optional<web::Url>& frontend, std::span<const std::string> custom_protocols,
                           const web::Url& page) {
  const std::string host = page.host_serialized();
  if (has_local_scheme(page) && page.has_host() && host == LOCAL_PAGE_HOST) return PageLocality::Local;
  // Without a frontend location the local page origin stands in for it, which
  // the rule above already covers.
  if (frontend && same_scheme_host_port(*frontend, page)) return PageLocality::Local;
  if (has_local_scheme(page) && on_custom_protocol_host(custom_protocols, host)) return PageLocality::Local;
  return PageLocality::Remote;
}

CallOrigin call_origin(const std::optional<web::Url>& frontend, std::span<const std::string> custom_protocols,
                       std::string_view page_url) {
  std::optional<web::Url> page = web::Url::parse(page_url);
  if (!page) return CallOrigin::remote(std::nullopt);
  if (page_locality(frontend, custom_protocols, *page) == PageLocality::Local) return CallOrigin::local();
  return CallOrigin::remote(std::move(page));
}

}  // namespace velmo::bridge
