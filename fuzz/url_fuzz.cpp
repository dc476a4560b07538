// Fuzz target of the URL parser. Properties: any bytes give a URL or a
// failure (no crash, no hang, no sanitizer report); the href of every URL
// produced, by parsing alone, against a base, or after a setter, parses again
// to a URL with the same href; whatever the parser's fast path takes, it
// parses to the state machine's record.
//
// Layout of the fuzz input: byte 0 picks a base and a setter, the rest is the
// text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmo/web/url.h"
#include "velmo/web/url_parser.h"

namespace {

using velmo::web::ParseRoute;
using velmo::web::Url;
using velmo::web::UrlParser;

void check_round_trip(const Url& url, const char* what) {
  const std::string href = url.href();
  auto again = Url::parse(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "%s: href %s re-parses to %s\n", what, href.c_str(),
                 again ? again->href().c_str() : "failure");
    std::abort();
  }
  // The getters must hold up on every record.
  (void)url.origin();
  (void)url.host();
  (void)url.pathname();
  (void)url.search();
  (void)url.hash();
}

// The record's parts, so that two records can be compared in full.
std::string describe(const Url& url) {
  std::string out = url.href();
  for (const auto& segment : url.path_segments()) out += "|" + segment;
  out += url.has_opaque_path() ? "|opaque" : "|list";
  return out;
}

void check_fast_path(std::string_view text, const Url* base) {
  Url fast;
  if (!UrlParser::run(text, base, fast, std::nullopt, ParseRoute::FastPathOnly)) return;
  Url machine;
  if (!UrlParser::run(text, base, machine, std::nullopt, ParseRoute::StateMachineOnly)) {
    std::fprintf(stderr, "fast path took %s, the state machine fails it\n", fast.href().c_str());
    std::abort();
  }
  if (describe(fast) != describe(machine)) {
    std::fprintf(stderr, "fast path %s, state machine %s\n", describe(fast).c_str(), describe(machine).c_str());
    std::abort();
  }
}

const Url& base(std::size_t i) {
  static const Url BASES[] = {
      *Url::parse("https://user:pass@example.org:8080/dir/file?q#f"),
      *Url::parse("file:///C:/dir/file"),
      *Url::parse("file://host/share/x"),
      *Url::parse("kalvoren://open/a/b?c"),
      *Url::parse("data:text/plain,hello"),
      *Url::parse("sc:/p/q"),
      *Url::parse("blob:https://example.org/uuid"),
      *Url::parse("http://[::1]/"),
  };
  return BASES[i % (sizeof(BASES) / sizeof(BASES[0]))];
}

void apply_setter(Url& url, unsigned which, std::string_view value) {
  switch (which % 10) {
    case 0:
      url.set_href(value);
      break;
    case 1:
      url.set_protocol(value);
      break;
    case 2:
      url.set_username(value);
      break;
    case 3:
      url.set_password(value);
      break;
    case 4:
      url.set_host(value);
      break;
    case 5:
      url.set_hostname(value);
      break;
    case 6:
      url.set_port(value);
      break;
    case 7:
      url.set_pathname(value);
      break;
    case 8:
      url.set_search(value);
      break;
    default:
      url.set_hash(value);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned selector = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  if (auto url = Url::parse(text)) check_round_trip(*url, "parse");
  const Url& b = base(selector & 7);
  check_fast_path(text, &b);
  if (auto url = Url::parse(text, &b)) check_round_trip(*url, "parse with base");

  Url target = b;
  apply_setter(target, selector >> 3, text);
  check_round_trip(target, "setter");
  return 0;
}
