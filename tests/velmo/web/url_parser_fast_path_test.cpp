// The parser's one-pass fast path must give exactly the record the state
// machine gives, for every input it takes, and leave everything else to the
// state machine. Run over the web-platform-tests inputs, a cross product of
// the parts of the URLs a desktop shell sees, and cases either side of each
// of the fast path's limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "velmo/web/url.h"
#include "velmo/web/url_parser.h"

namespace velmo::web {
namespace {

std::optional<Url> parse_by(ParseRoute route, std::string_view input, const Url* base) {
  Url url;
  if (!UrlParser::run(input, base, url, std::nullopt, route)) return std::nullopt;
  return url;
}

// Every part of the record, as text, so that a mismatch shows where it is.
std::string describe(const std::optional<Url>& url) {
  if (!url) return "failure";
  std::ostringstream out;
  out << "href=" << url->href() << " scheme=" << url->scheme() << " username=" << url->username()
      << " password=" << url->password() << " host=" << (url->has_host() ? url->host_serialized() : "<null>")
      << " port=" << (url->port_number() ? std::to_string(*url->port_number()) : "<null>")
      << " opaque=" << url->has_opaque_path() << " path=";
  for (const auto& segment : url->path_segments()) out << "[" << segment << "]";
  out << " query=" << url->query().value_or("<null>") << " fragment=" << url->fragment().value_or("<null>");
  return out.str();
}

// Checks one input both ways; returns whether the fast path took it.
bool check_same_record(std::string_view input, const Url* base) {
  SCOPED_TRACE("input \"" + std::string(input) + "\"" + (base ? " base " + base->href() : ""));
  const auto machine = parse_by(ParseRoute::StateMachineOnly, input, base);
  EXPECT_EQ(describe(parse_by(ParseRoute::FastPathFirst, input, base)), describe(machine));
  const auto fast = parse_by(ParseRoute::FastPathOnly, input, base);
  if (fast) {
    EXPECT_EQ(describe(fast), describe(machine));
  }
  return fast.has_value();
}

std::filesystem::path wpt_dir() {
  const char* env = std::getenv("KALVOREN_WPT_DIR");
  return (env != nullptr && *env != '\0') ? std::filesystem::path(env) : std::filesystem::path(KALVOREN_WPT_DIR);
}

TEST(UrlFastPath, SameRecordsAsTheStateMachineOnWptInputs) {
  std::ifstream in(wpt_dir() / "urltestdata.json");
  ASSERT_TRUE(in) << "cannot read urltestdata.json in " << wpt_dir();
  const auto data = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(data.is_array());
  int entries = 0, taken = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry.at("input");
    std::optional<Url> base;
    if (entry.at("base").is_string()) {
      const std::string base_text = entry.at("base");
      base = parse_by(ParseRoute::StateMachineOnly, base_text, nullptr);
      if (!base) continue;  // the entry tests the base's failure
      check_same_record(base_text, nullptr);
    }
    ++entries;
    taken += check_same_record(input, base ? &*base : nullptr) ? 1 : 0;
  }
  std::cout << "[ fast     ] urltestdata.json: " << taken << " of " << entries << " inputs took the fast path\n";
  EXPECT_GT(entries, 0);
}

// The parts the desktop shell's URLs are made of (pages, sign-in redirects,
// deep links, IDN and IP hosts), each combined with every other, and a few
// that the fast path must leave to the state machine. UTF-8 bytes are written
// in octal, whose escapes end after three digits, where a hex escape would run
// on into the letters after it.
TEST(UrlFastPath, SameRecordsAsTheStateMachineOnDesktopUrls) {
  const std::string_view schemes[] = {"https", "HTTPS", "http", "ws", "wss", "ftp", "file", "kalvoren", "Sc"};
  const std::string_view authorities[] = {
      "kalvoren.app",
      "Static.Kalvoren.APP",
      "b\303\274cher.example",
      "xn--bcher-kva.example",
      "127.0.0.1",
      "0x7f000001",
      "localhost:5177",
      "kalvoren.app:443",
      "h:80",
      "h:",
      "h:0080",
      "h:99999",
      "h:8x",
      "[::1]:8080",
      "user:pw@h",
      "ex%41mple.com",
      "a b",
      "",
      "/h",
      "\\h",
      "1.2.3.4.5",
      "h\\x",
      "xn--a.com",
      "x.XN--bcher-kva",
  };
  const std::string_view paths[] = {"",
                                    "/",
                                    "/workspace/123/doc/",
                                    "/a b/\303\234n\303\257code",
                                    "/./x",
                                    "/a/..",
                                    "/%2e%2E/x",
                                    "\\x\\y",
                                    "/a`{}^",
                                    "/%41bc//.x",
                                    "/C:/x",
                                    "/a/.%2e",
                                    "/a\\b/c"};
  const std::string_view queries[] = {"", "?", "?q=a b&x'y", "?\xC3\xBC#", "?redirect_uri=https%3A%2F%2Fk.app%2Fcb"};
  const std::string_view fragments[] = {"", "#", "#top", "#a b`<>"};
  int taken = 0, total = 0;
  for (auto scheme : schemes) {
    for (auto authority : authorities) {
      for (auto path : paths) {
        for (auto query : queries) {
          for (auto fragment : fragments) {
            std::string input = std::string(scheme) + "://";
            input.append(authority).append(path).append(query).append(fragment);
            taken += check_same_record(input, nullptr) ? 1 : 0;
            ++total;
          }
        }
      }
    }
  }
  // Without "//": opaque paths (data: URLs, mailto:), and what is not one.
  const std::string_view rests[] = {"",
                                    "text/html;charset=utf-8,<h1>Off line</h1>",
                                    "x y  ",
                                    "/p",
                                    "\\p",
                                    "a\x01\x7F\xC3\xA9",
                                    "image/png;base64,iVBOR+/==",
                                    "%41"};
  for (auto scheme : schemes) {
    for (auto rest : rests) {
      for (auto query : queries) {
        for (auto fragment : fragments) {
          std::string input = std::string(scheme) + ":";
          input.append(rest).append(query).append(fragment);
          taken += check_same_record(input, nullptr) ? 1 : 0;
          ++total;
        }
      }
    }
  }
  EXPECT_GT(taken, total / 4) << "the fast path took too little to be tested";
}

// References relative to the pages a desktop shell shows, and to bases the
// fast path leaves alone.
TEST(UrlFastPath, SameRecordsAsTheStateMachineOnRelativeReferences) {
  const std::string_view bases[] = {
      "https://kalvoren.app/workspace/123/doc/",
      "https://kalvoren.app/inbox?filter=unread#top",
      "http://localhost:5177/app/index.html",
      "https://u:p@h:8443/",
      "https://h",
      "wss://h/a/b/c",
      "file:///C:/dir/file",
      "kalvoren://open/a/b?c",
      "data:text/plain,x",
      "sc:/p/q",
  };
  const std::string_view references[] = {
      "",
      "../assets/app.js",
      "./img/logo.png",
      "?page=7",
      "#section-2",
      "/api/v1/items?limit=50",
      "//cdn.kalvoren.app/x.js",
      "doc/123",
      "../../settings/./billing",
      "%2e%2e/up",
      "..\\win\\path",
      "..",
      ".",
      "../../../../x",
      "a/%2E/b/%2e%2E",
      "a b/\xC3\xBC?q r#f g",
      "/",
      "//",
      "///x",
      "\\\\h\\x",
      "//h:99999/",
      "//user@h/",
      "//[::1]:8/",
      "?",
      "#",
      "?q#f",
      "C:/x",
      "/..",
  };
  int taken = 0, total = 0;
  for (auto base_text : bases) {
    const auto base = parse_by(ParseRoute::StateMachineOnly, base_text, nullptr);
    ASSERT_TRUE(base.has_value()) << base_text;
    for (auto reference : references) {
      taken += check_same_record(reference, &*base) ? 1 : 0;
      ++total;
    }
  }
  EXPECT_GT(taken, total / 4) << "the fast path took too little to be tested";
}

struct RouteCase {
  std::string_view input;
  bool fast;  // whether the fast path takes it
};

// Where the fast path stops: what it takes, and what it must leave to the
// state machine because the state machine's steps differ there.
TEST(UrlFastPath, TakesPlainUrlsAndLeavesTheRest) {
  const RouteCase cases[] = {
      {"https://kalvoren.app/workspace/123/doc?q=1#top", true},
      {"  HTTPS://Kalvoren.APP:443/a b?x'y#z\t", true},  // trimmed, tab removed, then taken
      {"http://127.0.0.1:5177/", true},
      {"http://0x7f000001/", true},
      {"http://[::1]:8080/", true},
      {"https://m\xC3\xBCnchen.de/", true},
      {"kalvoren://open/doc/1?x=1", true},
      {"kalvoren://open", true},
      {"wss://h:", true},
      {"file:///home/user/a%20b.pdf", true},
      {"file://localhost/etc/hosts", true},
      {"data:text/html;charset=utf-8,<h1>x</h1> ?q#f", true},
      {"kalvoren:open", true},
      {"https:///kalvoren.app/", false},  // extra slashes are skipped
      {"https:\\\\kalvoren.app/", false},
      {"https:kalvoren.app/", false},  // relative to a base of the same scheme
      {"kalvoren:/open", false},
      {"https://user@kalvoren.app/", false},
      {"http://[::1]x/", false},
      {"https://kalvoren.app/a/../b", true},
      {"https://kalvoren.app/%2e/b/.", true},
      {"file:///tmp/../b", false},  // dot segments in file URLs
      {"file:///C:/x", false},      // drive letters
      {"file://C:/x", false},
      {"file:/tmp/x", false},
      {"https://exa mple.com/", false},  // fails; the state machine says so
      {"https://h:65536/", false},
      {"../x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    Url url;
    EXPECT_EQ(UrlParser::run(c.input, nullptr, url, std::nullopt, ParseRoute::FastPathOnly), c.fast);
    check_same_record(c.input, nullptr);
  }
}

}  // namespace
}  // namespace velmo::web
