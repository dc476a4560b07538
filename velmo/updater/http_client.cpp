#include "velmo/updater/http_client.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <variant>

#include "velmo/updater/curl_library.h"

namespace velmo::updater {
namespace {

struct EasyCloser {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
};
struct ListCloser {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
struct UrlCloser {
  void operator()(CURLU* u) const { curl().url_cleanup(u); }
};
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl().free(text); }
};
using Easy = std::unique_ptr<CURL, EasyCloser>;
using List = std::unique_ptr<curl_slist, ListCloser>;
using UrlHandle = std::unique_ptr<CURLU, UrlCloser>;
using Getenv = std::function<const char*(const char*)>;

constexpr const char* SECURE_SCHEME = "https";

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A header value as curl's header API gives it, without the line end and
// blanks around it that some versions leave on an empty value.
std::string_view header_value(const curl_header* h) {
  std::string_view v = h->value != nullptr ? h->value : "";
  constexpr std::string_view BLANKS = " \t\r\n";
  const auto first = v.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  return v.substr(first, v.find_last_not_of(BLANKS) - first + 1);
}

const char* process_getenv(const char* name) {
  return std::getenv(name);
}

// The URL parsed; it must have a host.
Result<std::string> parse_url(const std::string& text) {
  UrlHandle url(curl().url());
  if (!url) return Error{"out of memory"};
  if (curl().url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return Error{"invalid URL: " + text};
  }
  CurlText host;
  if (curl().url_get(url.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK || !host.text || !*host.text) {
    return Error{"URL has no host: " + text};
  }
  CurlText full;
  if (curl().url_get(url.get(), CURLUPART_URL, &full.text, 0) != CURLUE_OK) return Error{"invalid URL: " + text};
  return std::string(full.text);
}

std::string scheme_of(const std::string& url) {
  return lower(url.substr(0, url.find(':')));
}

// The headers that carry credentials for the first URL's origin. curl leaves
// them out of the redirects it follows to another origin.
bool carries_credentials(const std::string& name) {
  const auto n = lower(name);
  return n == "authorization" || n == "cookie";
}

// The request headers in curl's form, with or without the credentials.
Result<List> header_lines(const HeaderMap& headers, bool with_credentials) {
  List list;
  for (const auto& [name, values] : headers) {
    if (!with_credentials && carries_credentials(name)) continue;
    for (const auto& value : values) {
      // "Name;" is curl's form of a header with an empty value.
      auto line = value.empty() ? name + ";" : name + ": " + value;
      auto* appended = curl().slist_append(list.get(), line.c_str());
      if (!appended) return Error{"out of memory"};
      (void)list.release();
      list.reset(appended);
    }
  }
  return list;
}

// The request headers for the first URL's origin, and for another one.
struct RequestHeaders {
  List first_origin;
  List other_origin;
};

Result<RequestHeaders> request_headers(const HeaderMap& headers) {
  auto first_origin = header_lines(headers, true);
  if (!first_origin) return first_origin.error();
  auto other_origin = header_lines(headers, false);
  if (!other_origin) return other_origin.error();
  return RequestHeaders{std::move(*first_origin), std::move(*other_origin)};
}

// One request's state, shared with curl's callbacks. curl follows the
// redirects; every head it reads, interim and redirect heads included, ends
// in head_complete().
struct Transfer {
  CURL* easy;
  const ResponseHandler* handler;
  const std::function<bool()>* cancelled;
  char error_text[CURL_ERROR_SIZE] = {};
  // The latest head is a redirect's: curl follows it, and its body is nobody's.
  bool redirect = false;
  bool head_delivered = false;
  bool stopped_by_handler = false;

  long status() const {
    long code = 0;
    curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // What curl follows: a 3xx answer that names a place to go.
  bool names_a_redirect(long code) const {
    if (code < 300 || code > 399) return false;
    curl_header* location = nullptr;
    return curl().easy_header(easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK &&
           !header_value(location).empty();
  }

  // The latest response's own head: not an interim or a proxy's CONNECT one.
  HttpResponseHead response_head() const {
    HttpResponseHead head;
    head.status = status();
    for (curl_header* h = nullptr; (h = curl().easy_nextheader(easy, CURLH_HEADER, -1, h)) != nullptr;) {
      head.headers[h->name].emplace_back(header_value(h));
    }
    return head;
  }

  // False when the handler stops the transfer.
  bool head_complete() {
    const long code = status();
    // Interim (1xx) heads are not the response's own.
    if (code < 200) return true;
    redirect = names_a_redirect(code);
    return redirect || deliver_head();
  }

  bool deliver_head() {
    if (head_delivered || redirect) return true;
    head_delivered = true;
    if (!handler->on_head || handler->on_head(response_head())) return true;
    stopped_by_handler = true;
    return false;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  const std::string_view line(data, size * count);
  // A blank line ends a head.
  if ((line == "\r\n" || line == "\n") && !static_cast<Transfer*>(user)->head_complete()) return 0;
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->redirect) return size * count;
  if (!t->deliver_head()) return CURL_WRITEFUNC_ERROR;
  if (t->handler->on_chunk &&
      !t->handler->on_chunk(std::span(reinterpret_cast<const std::uint8_t*>(data), size * count))) {
    t->stopped_by_handler = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (*t->cancelled && (*t->cancelled)()) ? 1 : 0;
}

const char* env_either_case(const Getenv& getenv, const char* upper) {
  if (const char* v = getenv(upper); v && *v) return v;
  const std::string low = lower(upper);
  if (const char* v = getenv(low.c_str()); v && *v) return v;
  return nullptr;
}

// The proxy for a request to a URL of that scheme. curl would read some of
// these variables itself, but not HTTP_PROXY in upper case: the choice is
// made here and curl's own is switched off.
std::optional<std::string> choose_proxy(const HttpClientOptions& options, const std::string& scheme) {
  if (options.proxy) return options.proxy;
  if (options.proxy_mode != ProxyMode::FromEnvironment) return std::nullopt;
  return proxy_from_environment(scheme, &process_getenv);
}

// The schemes curl may follow a redirect to from a URL of this scheme: with
// https_only only https; otherwise the ones that go through the same proxy,
// so that a redirect to a scheme with another proxy comes back here.
std::string redirect_schemes(const HttpClientOptions& options, const std::string& scheme) {
  if (options.https_only) return SECURE_SCHEME;
  if (choose_proxy(options, "http") == choose_proxy(options, "https")) return "http,https";
  // A URL of any other scheme is refused before it could redirect.
  return scheme == "http" ? "http" : SECURE_SCHEME;
}

// The options that stay the same for every request of one get.
// The redirect rules rest on curl's options: a libcurl that does not take
// them makes no request.
Result<void> configure_request(const HttpClientOptions& options, Transfer& transfer) {
  CURL* c = transfer.easy;
  curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl().easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK) {
    return Error{"libcurl cannot keep to http and https"};
  }
  curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(c, CURLOPT_ERRORBUFFER, transfer.error_text);
  curl().easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl().easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl().easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl().easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl().easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  // Verification is on unless the configuration relaxes it; the trust store
  // is the system's, or the one SSL_CERT_FILE / SSL_CERT_DIR name.
  curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options.certificates == CertificateCheck::Verify ? 1L : 0L);
  curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options.hostnames == HostnameCheck::Verify ? 2L : 0L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl().easy_setopt(c, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl().easy_setopt(c, CURLOPT_CAPATH, dir);
  return ok();
}

// One run of curl: from a URL through the redirects curl may follow from it.
struct Hop {
  std::string url;
  const curl_slist* headers;
  long redirects_left;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Where curl stopped following: a redirect to a scheme it was not to follow,
// the redirects it took to get there, that one included.
struct RefusedRedirect {
  std::string url;
  long redirects;
};
using HopEnd = std::variant<TransferEnd, RefusedRedirect>;

Result<void> configure_hop(const HttpClientOptions& options, CURL* c, const Hop& hop) {
  const auto scheme = scheme_of(hop.url);
  const auto proxy = choose_proxy(options, scheme);
  std::optional<std::string> no_proxy;
  if (!options.proxy && options.proxy_mode == ProxyMode::FromEnvironment) {
    no_proxy = no_proxy_from_environment(&process_getenv);
  }
  curl().easy_setopt(c, CURLOPT_URL, hop.url.c_str());
  curl().easy_setopt(c, CURLOPT_HTTPHEADER, hop.headers);
  curl().easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl().easy_setopt(c, CURLOPT_NOPROXY, no_proxy ? no_proxy->c_str() : "");
  if (curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirect_schemes(options, scheme).c_str()) != CURLE_OK ||
      curl().easy_setopt(c, CURLOPT_MAXREDIRS, hop.redirects_left) != CURLE_OK) {
    return Error{"libcurl cannot limit the redirects it follows"};
  }
  if (hop.deadline) {
    // The timeout is the whole request's, over every hop.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*hop.deadline - std::chrono::steady_clock::now());
    curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left.count())));
  }
  return ok();
}

// The redirect curl refused to follow for its scheme, if that is why it
// stopped; a request to a scheme it does not speak at all was not a redirect.
std::optional<RefusedRedirect> refused_redirect(CURL* c, CURLcode code) {
  long redirects = 0;
  if (code != CURLE_UNSUPPORTED_PROTOCOL || curl().easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK ||
      redirects == 0) {
    return std::nullopt;
  }
  // curl has moved on to the redirect's target before it refused it.
  char* target = nullptr;
  if (curl().easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &target) != CURLE_OK || !target) return std::nullopt;
  return RefusedRedirect{target, redirects};
}

Result<HopEnd> perform_hop(const HttpClientOptions& options, Transfer& transfer, const Hop& hop) {
  if (auto configured = configure_hop(options, transfer.easy, hop); !configured) return configured.error();
  transfer.redirect = false;
  transfer.error_text[0] = '\0';
  const CURLcode code = curl().easy_perform(transfer.easy);
  if (transfer.stopped_by_handler) return HopEnd{TransferEnd::StoppedByHandler};
  if (code == CURLE_TOO_MANY_REDIRECTS) return Error{"too many redirects"};
  if (auto refused = refused_redirect(transfer.easy, code)) return HopEnd{std::move(*refused)};
  if (code != CURLE_OK) {
    return Error{std::string("request failed: ") +
                 (transfer.error_text[0] ? transfer.error_text : curl().easy_strerror(code))};
  }
  // A response without a body: its head is still delivered.
  if (!transfer.deliver_head()) return HopEnd{TransferEnd::StoppedByHandler};
  return HopEnd{TransferEnd::Complete};
}

}  // namespace

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  if (it == headers.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

std::optional<std::string> proxy_from_environment(std::string_view scheme, const Getenv& getenv) {
  if (scheme == "https") {
    if (const char* v = env_either_case(getenv, "HTTPS_PROXY")) return v;
  } else if (scheme == "http") {
    const char* request_method = getenv("REQUEST_METHOD");
    if (!request_method) {
      if (const char* v = env_either_case(getenv, "HTTP_PROXY")) return v;
    }
  }
  if (const char* v = env_either_case(getenv, "ALL_PROXY")) return v;
  return std::nullopt;
}

std::optional<std::string> no_proxy_from_environment(const Getenv& getenv) {
  if (const char* v = env_either_case(getenv, "NO_PROXY")) return v;
  return std::nullopt;
}

Result<HttpClient> HttpClient::build(HttpClientOptions options) {
  if (auto opened = open_curl(); !opened) return opened.error();
  if (options.proxy) {
    auto parsed = parse_url(*options.proxy);
    if (!parsed) return Error{"invalid proxy URL: " + parsed.error().message};
  }
  return HttpClient(std::move(options));
}

// curl follows the redirects. It is stopped only at a redirect to the other
// scheme when that scheme has another proxy: the request to it is made here,
// through its own proxy, and curl follows on from there.
Result<TransferEnd> HttpClient::get(const std::string& url_text, const HeaderMap& headers,
                                    const ResponseHandler& handler) const {
  auto url = parse_url(url_text);
  if (!url) return url.error();
  if (options_.https_only && scheme_of(*url) != SECURE_SCHEME) {
    return Error{"the URL must use a secure protocol like `https`: " + *url};
  }
  auto lines = request_headers(headers);
  if (!lines) return lines.error();

  Easy easy(curl().easy_init());
  if (!easy) return Error{"cannot start a request"};
  Transfer transfer{easy.get(), &handler, &options_.cancelled};
  if (auto configured = configure_request(options_, transfer); !configured) return configured.error();

  Hop hop{std::move(*url), lines->first_origin.get(), MAX_REDIRECTS, std::nullopt};
  if (options_.timeout) hop.deadline = std::chrono::steady_clock::now() + *options_.timeout;
  for (;;) {
    auto end = perform_hop(options_, transfer, hop);
    if (!end) return end.error();
    auto* refused = std::get_if<RefusedRedirect>(&*end);
    if (!refused) return std::get<TransferEnd>(*end);
    if (options_.https_only) return Error{"a redirect to a URL that is not https was refused: " + refused->url};
    // The other scheme is another origin: the credentials stay behind.
    hop =
        Hop{std::move(refused->url), lines->other_origin.get(), hop.redirects_left - refused->redirects, hop.deadline};
  }
}

std::string status_text(long status) {
  static const std::map<long, const char*> PHRASES = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = PHRASES.find(status);
  return std::to_string(status) + " " + (it == PHRASES.end() ? "<unknown status code>" : it->second);
}

}  // namespace velmo::updater
