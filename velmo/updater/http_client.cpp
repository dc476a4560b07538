#include "velmo/updater/http_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>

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

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The URL parsed, or resolved against base when base is given; it must have a
// host.
Result<std::string> parse_url(const std::string& text, const std::string* base) {
  UrlHandle url(curl().url());
  if (!url) return Error{"out of memory"};
  if (base && curl().url_set(url.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) {
    return Error{"invalid URL: " + *base};
  }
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

// One request's state, shared with curl's callbacks.
struct Transfer {
  const ResponseHandler* handler;
  HttpResponseHead head;
  std::optional<std::string> location;
  bool head_delivered = false;
  bool redirect = false;
  bool stopped_by_handler = false;
  const std::function<bool()>* cancelled;

  // The head of the response whose body follows: redirects are only noted.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    if (is_redirect(head.status) && location) {
      redirect = true;
      return true;
    }
    if (handler->on_head && !handler->on_head(head)) {
      stopped_by_handler = true;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response: an interim one, a proxy's CONNECT answer or the real one.
    t->head = {};
    t->location.reset();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto code = line.substr(sp + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), t->head.status);
    }
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    // The head is complete; interim (1xx) heads are not the response's own.
    if (t->head.status >= 200 && !t->deliver_head()) return 0;
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (lower(name) == "location") t->location = value;
    t->head.headers[name].push_back(std::move(value));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->deliver_head()) return CURL_WRITEFUNC_ERROR;
  if (t->redirect) return size * count;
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

const char* env_either_case(const std::function<const char*(const char*)>& getenv, const char* upper) {
  if (const char* v = getenv(upper); v && *v) return v;
  const std::string low = lower(upper);
  if (const char* v = getenv(low.c_str()); v && *v) return v;
  return nullptr;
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

std::optional<std::string> proxy_from_environment(std::string_view scheme,
                                                  const std::function<const char*(const char*)>& getenv) {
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

std::optional<std::string> no_proxy_from_environment(const std::function<const char*(const char*)>& getenv) {
  if (const char* v = env_either_case(getenv, "NO_PROXY")) return v;
  return std::nullopt;
}

Result<HttpClient> HttpClient::build(HttpClientOptions options) {
  if (auto opened = open_curl(); !opened) return opened.error();
  if (options.proxy) {
    auto parsed = parse_url(*options.proxy, nullptr);
    if (!parsed) return Error{"invalid proxy URL: " + parsed.error().message};
  }
  return HttpClient(std::move(options));
}

Result<TransferEnd> HttpClient::get(const std::string& url_text, const HeaderMap& headers,
                                    const ResponseHandler& handler) const {
  auto url = parse_url(url_text, nullptr);
  if (!url) return url.error();

  List header_list;
  for (const auto& [name, values] : headers) {
    for (const auto& value : values) {
      // "Name;" is curl's form of a header with an empty value.
      auto line = value.empty() ? name + ";" : name + ": " + value;
      auto* appended = curl().slist_append(header_list.get(), line.c_str());
      if (!appended) return Error{"out of memory"};
      (void)header_list.release();
      header_list.reset(appended);
    }
  }
  const auto getenv = [](const char* name) -> const char* { return std::getenv(name); };

  for (int hop = 0;; ++hop) {
    if (options_.https_only && scheme_of(*url) != "https") {
      return Error{hop == 0 ? "the URL must use a secure protocol like `https`: " + *url
                            : "a redirect to a URL that is not https was refused: " + *url};
    }
    Easy easy(curl().easy_init());
    if (!easy) return Error{"cannot start a request"};
    CURL* c = easy.get();
    Transfer transfer{&handler, {}, {}, false, false, false, &options_.cancelled};
    char error_text[CURL_ERROR_SIZE] = {};

    curl().easy_setopt(c, CURLOPT_URL, url->c_str());
    curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl().easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl().easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl().easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
    curl().easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl().easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl().easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl().easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    if (options_.timeout) curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout->count()));

    // Verification is on unless the configuration relaxes it; the trust store
    // is the system's, or the one SSL_CERT_FILE / SSL_CERT_DIR name.
    curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options_.certificates == CertificateCheck::Verify ? 1L : 0L);
    curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options_.hostnames == HostnameCheck::Verify ? 2L : 0L);
    if (const char* file = getenv("SSL_CERT_FILE"); file && *file) curl().easy_setopt(c, CURLOPT_CAINFO, file);
    if (const char* dir = getenv("SSL_CERT_DIR"); dir && *dir) curl().easy_setopt(c, CURLOPT_CAPATH, dir);

    // curl would read some of these variables itself, but not HTTP_PROXY in
    // upper case: the choice is made here and curl's own is switched off.
    std::optional<std::string> proxy;
    std::optional<std::string> no_proxy;
    if (options_.proxy) {
      proxy = options_.proxy;
    } else if (options_.proxy_mode == ProxyMode::FromEnvironment) {
      proxy = proxy_from_environment(scheme_of(*url), getenv);
      no_proxy = no_proxy_from_environment(getenv);
    }
    curl().easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl().easy_setopt(c, CURLOPT_NOPROXY, no_proxy ? no_proxy->c_str() : "");

    const CURLcode code = curl().easy_perform(c);
    if (transfer.stopped_by_handler) return TransferEnd::StoppedByHandler;
    if (code != CURLE_OK) {
      return Error{std::string("request failed: ") + (error_text[0] ? error_text : curl().easy_strerror(code))};
    }
    // A response without a body: its head is still delivered.
    if (!transfer.deliver_head()) return TransferEnd::StoppedByHandler;
    if (!transfer.redirect) return TransferEnd::Complete;
    if (hop >= MAX_REDIRECTS) return Error{"too many redirects"};
    auto next = parse_url(*transfer.location, &*url);
    if (!next) return next.error();
    url = std::move(next);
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
