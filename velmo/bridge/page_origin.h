// Where a page command comes from: a local page (one of the application's own
// pages) or a remote page with its URL.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmo/bridge/command_check.h"
#include "velmo/web/url.h"

namespace velmo::bridge {

// The framework's own local page host; pages of custom protocols live on
// "<protocol>.localhost". Both serve pages over http, or https for an https page.
inline constexpr std::string_view LOCAL_PAGE_HOST = "velmo.localhost";

// A page is local when it is on the framework's local host, on the frontend
// location's scheme, host and port (any path), or on the host of a registered
// custom protocol.
PageLocality page_locality(const std::optional<web::Url>& frontend, std::span<const std::string> custom_protocols,
                           const web::Url& page);

class CallOrigin {
 public:
  static CallOrigin local() { return CallOrigin(PageLocality::Local, std::nullopt); }
  // A page without a URL (an opaque origin such as "null") is remote and
  // matches no URL pattern.
  static CallOrigin remote(std::optional<web::Url> page) { return CallOrigin(PageLocality::Remote, std::move(page)); }

  PageLocality locality() const { return locality_; }
  // The page URL of a remote call, if it had one.
  const std::optional<web::Url>& page() const { return page_; }

 private:
  CallOrigin(PageLocality locality, std::optional<web::Url> page) : locality_(locality), page_(std::move(page)) {}

  PageLocality locality_;
  std::optional<web::Url> page_;
};

// The origin of a call from a page whose URL (for the custom-protocol endpoint,
// the request's Origin header) is page_url.
CallOrigin call_origin(const std::optional<web::Url>& frontend, std::span<const std::string> custom_protocols,
                       std::string_view page_url);

}  // namespace velmo::bridge
