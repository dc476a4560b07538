// A small HTTP client for the updater: GET with redirects, proxies from the
// environment, verified TLS and the body delivered chunk by chunk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/support/result.h"

namespace velmo::updater {

enum class ProxyMode { FromEnvironment, None };
enum class CertificateCheck { Verify, AcceptInvalid };
enum class HostnameCheck { Verify, AcceptInvalid };

constexpr int MAX_REDIRECTS = 10;

struct HttpClientOptions {
  std::string user_agent;
  // The whole request's, redirects included.
  std::optional<std::chrono::milliseconds> timeout;
  // Used for every scheme when set; otherwise ProxyMode decides.
  std::optional<std::string> proxy;
  ProxyMode proxy_mode = ProxyMode::FromEnvironment;
  CertificateCheck certificates = CertificateCheck::Verify;
  HostnameCheck hostnames = HostnameCheck::Verify;
  // Every request and every redirect's target must be https.
  bool https_only = false;
  // Asked while a transfer runs; true cuts it off.
  std::function<bool()> cancelled;
};

// Header names compare without regard to case.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::map<std::string, std::vector<std::string>, HeaderNameLess>;

struct HttpResponseHead {
  long status = 0;
  HeaderMap headers;
  std::optional<std::string> header(std::string_view name) const;
};

// Called once the final response's head is in (after redirects); returning
// false stops the transfer. Then every body chunk in order; returning false
// stops it too.
struct ResponseHandler {
  std::function<bool(const HttpResponseHead&)> on_head;
  std::function<bool(std::span<const std::uint8_t>)> on_chunk;
};

enum class TransferEnd { Complete, StoppedByHandler };

// The proxy for a URL of that scheme from the environment: HTTPS_PROXY for
// https, HTTP_PROXY for http (ignored when REQUEST_METHOD is set, as a CGI
// program's environment comes from its request), then ALL_PROXY; upper or
// lower case. getenv is passed in for tests.
std::optional<std::string> proxy_from_environment(std::string_view scheme,
                                                  const std::function<const char*(const char*)>& getenv);
std::optional<std::string> no_proxy_from_environment(const std::function<const char*(const char*)>& getenv);

class HttpClient {
 public:
  // Fails for a proxy URL that does not parse.
  static Result<HttpClient> build(HttpClientOptions options);

  // GET of the URL with the headers (each name replaces the client's own
  // value of it), following up to MAX_REDIRECTS redirects (with https_only,
  // only to https). Every hop gets the headers, but Authorization and Cookie
  // only one of the first URL's origin.
  Result<TransferEnd> get(const std::string& url, const HeaderMap& headers, const ResponseHandler& handler) const;

 private:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  HttpClientOptions options_;
};

// "404 Not Found"; "<unknown status code>" stands for a missing phrase.
std::string status_text(long status);

}  // namespace velmo::updater
