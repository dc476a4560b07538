// Runs the web-platform-tests URL data (urltestdata.json, setters_tests.json,
// toascii.json) through velmo::web::Url. The folder comes from the
// environment variable KALVOREN_WPT_DIR, else from the build's default, so
// any data set in the same format can be run through these tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "velmo/web/url.h"

namespace velmo::web {
namespace {

using nlohmann::json;

// An unset or empty KALVOREN_WPT_DIR falls back to the folder the build compiles in as the
// KALVOREN_WPT_DIR macro. A set variable wins even when its folder does not exist; the load then
// fails and the test names that folder.
std::filesystem::path wpt_dir() {
  const char* env = std::getenv("KALVOREN_WPT_DIR");
  return (env != nullptr && *env != '\0') ? std::filesystem::path(env) : std::filesystem::path(KALVOREN_WPT_DIR);
}

// A file that cannot be opened gives a null value. With exceptions turned off, a file that is not
// JSON gives a discarded value. Neither is an array or an object, so each test's first ASSERT
// stops it with a readable message instead of throwing.
json load(const std::string& name) {
  std::ifstream in(wpt_dir() / name);
  if (!in) return json();
  return json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// Entries that cannot pass here, each with its reason. Matched by file and
// the entry's input (urltestdata, toascii) or "<attribute> <href> <new_value>"
// (setters).
struct KnownDeviation {
  std::string_view file;
  std::string_view key;
  std::string_view reason;
};

constexpr std::string_view INCONSISTENT_OPAQUE_SPACES =
    "the data files disagree: urltestdata.json (\"non-special:opaque  ?hi\" -> \"non-special:opaque?hi\") and the "
    "hash setter cases drop spaces that end an opaque path, these search setter cases keep one as %20; the parser "
    "follows urltestdata.json";

// A key must equal, byte for byte, the string that SettersTests builds as setter, href and new
// value joined by single spaces, trailing and doubled spaces included.
const KnownDeviation KNOWN_DEVIATIONS[] = {
    {"setters_tests.json", "search data:space ?query ", INCONSISTENT_OPAQUE_SPACES},
    {"setters_tests.json", "search sc:space ?query ", INCONSISTENT_OPAQUE_SPACES},
    {"setters_tests.json", "search data:space  ?query#fragment ", INCONSISTENT_OPAQUE_SPACES},
    {"setters_tests.json", "search sc:space  ?query#fragment ", INCONSISTENT_OPAQUE_SPACES},
};

// Linear scan that returns the first entry with both file and key equal, or nullptr when the entry
// is not listed.
const KnownDeviation* find_deviation(std::string_view file, std::string_view key) {
  for (const auto& d : KNOWN_DEVIATIONS) {
    if (d.file == file && d.key == key) return &d;
  }
  return nullptr;
}

// An unknown name fails the running test but still returns an empty string. The caller then
// records a mismatch instead of stopping.
std::string attribute(const Url& url, std::string_view name) {
  if (name == "href") return url.href();
  if (name == "origin") return url.origin();
  if (name == "protocol") return url.protocol();
  if (name == "username") return url.username();
  if (name == "password") return url.password();
  if (name == "host") return url.host();
  if (name == "hostname") return url.hostname();
  if (name == "port") return url.port();
  if (name == "pathname") return url.pathname();
  if (name == "search") return url.search();
  if (name == "hash") return url.hash();
  ADD_FAILURE() << "unknown attribute " << name;
  return {};
}

// The setters' return values are ignored on purpose. A rejected value must leave the URL
// unchanged, and the attribute comparison made after this call is what checks that.
void set_attribute(Url& url, std::string_view name, std::string_view value) {
  if (name == "href") {
    url.set_href(value);  // a value that does not parse leaves the URL as it was
  } else if (name == "protocol") {
    url.set_protocol(value);
  } else if (name == "username") {
    url.set_username(value);
  } else if (name == "password") {
    url.set_password(value);
  } else if (name == "host") {
    url.set_host(value);
  } else if (name == "hostname") {
    url.set_hostname(value);
  } else if (name == "port") {
    url.set_port(value);
  } else if (name == "pathname") {
    url.set_pathname(value);
  } else if (name == "search") {
    url.set_search(value);
  } else if (name == "hash") {
    url.set_hash(value);
  } else {
    ADD_FAILURE() << "unknown setter " << name;
  }
}

// Attributes are compared, and their mismatches reported, in this order.
const char* const URL_ATTRIBUTES[] = {"href",     "origin", "protocol", "username", "password", "host",
                                      "hostname", "port",   "pathname", "search",   "hash"};

// Collects mismatches so that one run shows all of them; known deviations
// are counted apart, and one that starts to pass is reported too, so the
// list stays true.
class Tally {
 public:
  // Only a view of the file name is kept, so the name must outlive the Tally. The tests pass
  // string literals.
  explicit Tally(std::string_view file) : file_(file) {}

  // An empty mismatch means the entry passed. A listed entry never counts as passed or failed: a
  // listed one that passes is a failure, and a listed one that fails only raises listed_.
  void record(std::string_view key, const std::string& mismatch) {
    const KnownDeviation* known = find_deviation(file_, key);
    if (known != nullptr) {
      if (mismatch.empty()) {
        failures_ << "listed as cannot-pass but passes: " << key << "\n";
      } else {
        ++listed_;
      }
      return;
    }
    if (mismatch.empty()) {
      ++passed_;
    } else {
      ++failed_;
      failures_ << mismatch << "\n";
    }
  }

  // All collected mismatches go into one test failure. Requiring at least one pass also catches a
  // file that loads but holds no usable entries.
  void report() const {
    std::cout << "[ wpt      ] " << file_ << ": " << passed_ << " passed, " << listed_ << " listed as cannot-pass, "
              << failed_ << " failed\n";
    if (!failures_.str().empty()) ADD_FAILURE() << file_ << ":\n" << failures_.str();
    EXPECT_GT(passed_, 0) << "no entries ran from " << (wpt_dir() / std::string(file_));
  }

 private:
  std::string_view file_;
  int passed_ = 0, listed_ = 0, failed_ = 0;
  std::ostringstream failures_;
};

// Dumping with the replace handler writes a JSON-quoted, escaped string. Invalid UTF-8 in a parser
// result becomes U+FFFD instead of throwing. A std::string argument converts implicitly to a JSON
// string.
std::string quoted(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(UrlWpt, UrlTestData) {
  json data = load("urltestdata.json");
  ASSERT_TRUE(data.is_array()) << "cannot read urltestdata.json in " << wpt_dir();
  Tally tally("urltestdata.json");
  for (const auto& entry : data) {
    // urltestdata.json puts plain strings between the test objects as comments.
    if (!entry.is_object()) continue;  // comments
    const std::string input = entry.at("input");
    std::optional<Url> url;
    // A null base means the input is parsed as an absolute URL.
    if (entry.at("base").is_null()) {
      url = Url::parse(input);
    } else {
      url = Url::parse(input, entry.at("base").get<std::string>());
    }
    std::ostringstream mismatch;
    const auto where = [&] {
      return "input " + quoted(entry.at("input")) + " base " + quoted(entry.at("base")) + ": ";
    };
    // An entry marked "failure": true expects no URL. value() treats a missing member as false.
    if (entry.value("failure", false)) {
      if (url) mismatch << where() << "expected failure, got " << quoted(url->href());
    } else if (!url) {
      mismatch << where() << "expected " << quoted(entry.at("href")) << ", got failure";
    } else {
      for (const char* name : URL_ATTRIBUTES) {
        // Only the attributes the entry lists are compared.
        if (!entry.contains(name)) continue;  // origin is optional
        const std::string actual = attribute(*url, name);
        if (actual != entry.at(name)) {
          mismatch << where() << name << " expected " << quoted(entry.at(name)) << " actual " << quoted(actual) << "  ";
        }
      }
    }
    // The key is the input alone, so a urltestdata deviation matches that input whatever its base.
    tally.record(input, mismatch.str());
  }
  tally.report();
}

// The top-level object maps each setter name to an array of cases; its "comment" member holds text
// only.
TEST(UrlWpt, SettersTests) {
  json data = load("setters_tests.json");
  ASSERT_TRUE(data.is_object()) << "cannot read setters_tests.json in " << wpt_dir();
  Tally tally("setters_tests.json");
  for (const auto& [setter, cases] : data.items()) {
    if (setter == "comment") continue;
    for (const auto& entry : cases) {
      const std::string href = entry.at("href");
      const std::string value = entry.at("new_value");
      std::ostringstream mismatch;
      const std::string where =
          setter + " on " + quoted(entry.at("href")) + " to " + quoted(entry.at("new_value")) + ": ";
      auto url = Url::parse(href);
      // A test href that does not parse counts as a mismatch for that case.
      if (!url) {
        mismatch << where << "the URL does not parse";
      } else {
        set_attribute(*url, setter, value);
        // Only the attributes under "expected" are checked, each read after the setter ran.
        for (const auto& [name, expected] : entry.at("expected").items()) {
          const std::string actual = attribute(*url, name);
          if (actual != expected) {
            mismatch << where << name << " expected " << quoted(expected) << " actual " << quoted(actual) << "; ";
          }
        }
      }
      tally.record(setter + " " + href + " " + value, mismatch.str());
    }
  }
  tally.report();
}

// As web-platform-tests' toascii.window.js: the host through the parser, and
// through the host and hostname setters.
TEST(UrlWpt, ToAscii) {
  json data = load("toascii.json");
  ASSERT_TRUE(data.is_array()) << "cannot read toascii.json in " << wpt_dir();
  Tally tally("toascii.json");
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry.at("input");
    const json& output = entry.at("output");
    std::ostringstream mismatch;
    const std::string where = "input " + quoted(entry.at("input")) + ": ";

    // The input is placed as the host of an https URL with path "/x". A null output means the
    // parse must fail.
    auto url = Url::parse("https://" + input + "/x");
    if (output.is_null()) {
      if (url) mismatch << where << "expected failure, got " << quoted(url->href()) << "; ";
    } else if (!url) {
      mismatch << where << "expected " << quoted(output) << ", got failure; ";
    } else if (url->host() != output || url->hostname() != output || url->pathname() != "/x" ||
               url->href() != "https://" + output.get<std::string>() + "/x") {
      mismatch << where << "expected " << quoted(output) << " actual " << quoted(url->href()) << "; ";
    }
    // Each setter runs on a fresh URL whose host is "x". A rejected input must leave "x", which is
    // why "x" is expected when the output is null.
    for (std::string_view setter : {"host", "hostname"}) {
      auto target = Url::parse("https://x/x");
      set_attribute(*target, setter, input);
      const std::string expected = output.is_null() ? "x" : output.get<std::string>();
      const std::string actual = attribute(*target, setter);
      if (actual != expected) {
        mismatch << where << setter << " setter expected " << quoted(expected) << " actual " << quoted(actual) << "; ";
      }
    }
    tally.record(input, mismatch.str());
  }
  tally.report();
}

}  // namespace
}  // namespace velmo::web
