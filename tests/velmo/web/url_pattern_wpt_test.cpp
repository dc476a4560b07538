// The web-platform-tests URL Pattern data (urlpatterntestdata.json) run
// through UrlPattern the way the WPT harness (urlpattern/resources) runs it
// through the URLPattern constructor, test() and exec(). The data folder is
// $KALVOREN_WPT_DIR, or the build's default.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "velmo/web/url.h"
#include "velmo/web/url_pattern.h"

namespace velmo::web {
namespace {

using nlohmann::json;

// Entries that cannot pass here, keyed by the harness's test name
// ("Pattern: <pattern> Inputs: <inputs>", compact JSON), with the reason.
const std::map<std::string, std::string> KNOWN_FAILURES = {};

// Runs every entry of the web-platform-tests URL Pattern data through UrlPattern and compares the
// results with the entry's expectations. The file comes from data_path(), which prefers a
// non-empty environment variable over the build's default folder, and lone surrogate escapes are
// rewritten before JSON parsing. run_entry builds the pattern with construct(), checks each
// component string against expected_obj or default_expected_component(), then calls exec() and
// test() with exec_args() and compares the inputs, component inputs and groups with
// expected_match. Any failing entry must be named in KNOWN_FAILURES and any passing entry must not
// be, so the list stays exact.
std::string data_path() {
  const char* dir = std::getenv("KALVOREN_WPT_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : KALVOREN_WPT_DIR) + "/urlpatterntestdata.json";
}

bool is_hex(char c) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching isxdigit as negative values,
  // which is undefined.
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// WebIDL turns the harness's strings into USVStrings: a lone surrogate
// becomes U+FFFD. The JSON parser refuses lone surrogates, so that
// conversion is done on the escapes before parsing.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  const auto surrogate_at = [&](std::size_t i, unsigned lo, unsigned hi) -> bool {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    for (std::size_t k = 2; k < 6; ++k) {
      if (!is_hex(text[i + k])) return false;
    }
    // stoul cannot throw here, because all four digits were checked to be hex.
    const unsigned v = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return v >= lo && v <= hi;
  };
  std::string out;
  out.reserve(text.size());
  // Escapes are rewritten only inside JSON string literals, so the scan tracks whether it is
  // inside one.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      out.append(text, i, 12);
      i += 11;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 2);  // any other escape, taken whole
      ++i;
    }
  }
  return out;
}

UrlPatternInit init_from_json(const json& object) {
  UrlPatternInit init;
  // Only keys that are present set a field, so an absent key stays nullopt, unlike "".
  // get<std::string> throws if the value is not a string.
  const auto get = [&](const char* key, std::optional<std::string>& field) {
    if (object.contains(key)) field = object.at(key).get<std::string>();
  };
  get("protocol", init.protocol);
  get("username", init.username);
  get("password", init.password);
  get("hostname", init.hostname);
  get("port", init.port);
  get("pathname", init.pathname);
  get("search", init.search);
  get("hash", init.hash);
  get("baseURL", init.base_url);
  return init;
}

// new URLPattern(...args), with WebIDL's overload resolution of the argument
// list: (input, baseURL, options) or (input, options).
Result<UrlPattern> construct(const json& args) {
  // No arguments behaves like a constructor call with an empty init.
  if (args.empty()) return UrlPattern::create(UrlPatternInit{});
  UrlPatternInput input;
  if (args[0].is_string()) {
    input = args[0].get<std::string>();
  } else {
    input = init_from_json(args[0]);
  }
  std::optional<std::string> base_url;
  UrlPatternOptions options;
  const auto read_options = [&](const json& value) -> bool {
    // The return value is ignored on the two-argument path, because is_object was already checked
    // there.
    if (!value.is_object()) return false;  // a dictionary argument must be an object
    if (value.value("ignoreCase", false)) options.ignore_case = IgnoreCase::Yes;
    return true;
  };
  if (args.size() >= 2) {
    // Exactly two arguments with an object second mean (input, options); any other shape makes the
    // second argument the base URL.
    if (args.size() == 2 && args[1].is_object()) {
      read_options(args[1]);
    } else {
      // ToString of an object argument, as the bindings would do.
      base_url = args[1].is_string() ? args[1].get<std::string>() : std::string("[object Object]");
      // With a base URL given, a third argument that is not an object is an error instead of being
      // ignored.
      if (args.size() >= 3 && !read_options(args[2])) return Error{"options is not a dictionary"};
    }
  }
  return UrlPattern::create_from_input(input, base_url, options);
}

struct ExecArgs {
  UrlPatternInput input;
  std::optional<std::string> base_url;
};

ExecArgs exec_args(const json& inputs) {
  // With no inputs, exec() gets an empty init and no base URL.
  ExecArgs a{UrlPatternInit{}, std::nullopt};
  if (!inputs.empty()) {
    if (inputs[0].is_string()) {
      a.input = inputs[0].get<std::string>();
    } else {
      a.input = init_from_json(inputs[0]);
    }
  }
  // get<std::string> throws if the second input is not a string.
  if (inputs.size() >= 2) a.base_url = inputs[1].get<std::string>();
  return a;
}

// The pattern string the harness expects for a component it has no explicit
// expectation for.
std::string default_expected_component(const json& entry, std::string_view component) {
  // The base URL comes from a non-empty baseURL in the init; otherwise it comes from a string
  // second constructor argument.
  const json& pattern = entry["pattern"];
  const bool object_pattern = !pattern.empty() && pattern[0].is_object();
  std::optional<Url> base_url;
  if (object_pattern && pattern[0].contains("baseURL") && !pattern[0]["baseURL"].get<std::string>().empty()) {
    base_url = Url::parse(pattern[0]["baseURL"].get<std::string>());
  } else if (pattern.size() > 1 && pattern[1].is_string()) {
    base_url = Url::parse(pattern[1].get<std::string>());
  }
  // Lists, for each component, the components before it that block inheritance. username and
  // password list none, so this rule never turns them into "*".
  static const std::map<std::string_view, std::vector<std::string>> EARLIER_COMPONENTS = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  const std::string key(component);
  // Components the entry lists as exactly empty expect "", whatever else holds.
  if (entry.contains("exactly_empty_components")) {
    for (const auto& c : entry["exactly_empty_components"]) {
      if (c == key) return "";
    }
  }
  // A non-empty value given in the init is itself the expectation; an empty one falls through to
  // the rules below.
  if (object_pattern && pattern[0].contains(key) && !pattern[0][key].get<std::string>().empty()) {
    return pattern[0][key].get<std::string>();
  }
  // A component given in the init record stops inheritance from the base URL
  // for every later one.
  if (object_pattern) {
    for (const auto& earlier : EARLIER_COMPONENTS.at(component)) {
      if (pattern[0].contains(earlier)) return "*";
    }
  }
  // username and password never inherit from the base URL.
  if (base_url && component != "username" && component != "password") {
    if (component == "protocol") {
      const std::string p = base_url->protocol();
      // protocol() ends in ':', which is dropped, so "https:" becomes "https".
      return p.substr(0, p.size() - 1);
    }
    if (component == "hostname") return base_url->hostname();
    if (component == "port") return base_url->port();
    if (component == "pathname") return base_url->pathname();
    // search and hash lose their leading '?' or '#'; an empty one stays "".
    if (component == "search") return base_url->search().empty() ? "" : base_url->search().substr(1);
    if (component == "hash") return base_url->hash().empty() ? "" : base_url->hash().substr(1);
  }
  // A component that is neither given nor inherited expects the wildcard.
  return "*";
}

// Compares the eight components only; base_url takes no part, and an expected value that is not an
// object never compares equal.
bool init_equals_json(const UrlPatternInit& init, const json& expected) {
  if (!expected.is_object()) return false;
  const UrlPatternInit other = init_from_json(expected);
  return init.protocol == other.protocol && init.username == other.username && init.password == other.password &&
         init.hostname == other.hostname && init.port == other.port && init.pathname == other.pathname &&
         init.search == other.search && init.hash == other.hash;
}

json groups_to_json(const std::vector<UrlPatternGroup>& groups) {
  json out = json::object();
  // A group without a value becomes JSON null, which is how the data writes it.
  for (const auto& g : groups) out[g.name] = g.value ? json(*g.value) : json(nullptr);
  return out;
}

// Runs one entry; returns the empty string when it passes, else what differed.
std::string run_entry(const json& entry) {
  std::ostringstream why;
  auto pattern = construct(entry["pattern"]);
  // A missing expected_obj becomes an empty object, so every component falls back to its default.
  const json expected_obj = entry.value("expected_obj", json::object());
  if (expected_obj == "error") {
    if (pattern) why << "constructor succeeded; expected an error";
    return why.str();
  }
  if (!pattern) return "constructor failed: " + pattern.error().message;

  for (std::size_t i = 0; i < URL_PATTERN_COMPONENT_COUNT; ++i) {
    const std::string name(URL_PATTERN_COMPONENT_NAMES[i]);
    const std::string expected =
        expected_obj.contains(name) ? expected_obj[name].get<std::string>() : default_expected_component(entry, name);
    const std::string& actual = pattern->component(static_cast<UrlPatternComponent>(i));
    if (actual != expected) why << name << " pattern is '" << actual << "', expected '" << expected << "'; ";
  }
  // exec() is skipped once a component string differs, or when the entry has no inputs.
  if (!why.str().empty() || !entry.contains("inputs")) return why.str();

  const ExecArgs args = exec_args(entry["inputs"]);
  const json& expected_match = entry["expected_match"];
  auto result = pattern->exec(args.input, args.base_url);
  if (expected_match == "error") {
    if (result) why << "exec() succeeded; expected an error";
    return why.str();
  }
  if (!result) return "exec() failed: " + result.error().message;
  auto tested = pattern->test(args.input, args.base_url);
  // test() must succeed and must agree with whether a match is expected, that is, whether
  // expected_match is an object.
  if (!tested || *tested != expected_match.is_object()) why << "test() differs; ";
  if (!expected_match.is_object()) {
    if (result->has_value()) why << "exec() matched; expected no match";
    return why.str();
  }
  if (!result->has_value()) return why.str() + "exec() did not match";
  const UrlPatternResult& r = **result;

  // When expected_match gives no inputs, exec() should report the entry's own inputs.
  const json expected_inputs = expected_match.value("inputs", entry["inputs"]);
  if (expected_inputs.size() != r.inputs.size()) {
    why << "inputs.length " << r.inputs.size() << ", expected " << expected_inputs.size() << "; ";
  } else {
    for (std::size_t i = 0; i < r.inputs.size(); ++i) {
      // A string input is compared as a JSON string, and an init input field by field.
      if (const auto* s = std::get_if<std::string>(&r.inputs[i])) {
        if (expected_inputs[i] != *s) why << "inputs[" << i << "] differs; ";
      } else if (!init_equals_json(std::get<UrlPatternInit>(r.inputs[i]), expected_inputs[i])) {
        why << "inputs[" << i << "] differs; ";
      }
    }
  }
  for (std::size_t i = 0; i < URL_PATTERN_COMPONENT_COUNT; ++i) {
    const std::string name(URL_PATTERN_COMPONENT_NAMES[i]);
    json expected;
    if (expected_match.contains(name)) {
      expected = expected_match[name];
    } else {
      // An unlisted component expects an empty input and a group "0" holding "", the wildcard's
      // empty capture. A component listed as exactly empty has no groups at all.
      expected = {{"input", ""}, {"groups", json::object()}};
      bool exactly_empty = false;
      for (const auto& c : entry.value("exactly_empty_components", json::array())) exactly_empty |= c == name;
      if (!exactly_empty) expected["groups"]["0"] = "";
    }
    const json actual = {{"input", r.components[i].input}, {"groups", groups_to_json(r.components[i].groups)}};
    if (actual != expected) why << name << " result " << actual.dump() << ", expected " << expected.dump() << "; ";
  }
  return why.str();
}

TEST(UrlPatternWptTest, EveryEntryPassesOrIsListed) {
  std::ifstream file(data_path());
  ASSERT_TRUE(file) << "cannot read " << data_path();
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = replace_lone_surrogate_escapes(buffer.str());
  const json data = json::parse(text);
  // The same data with its members in file order, for the entries' names.
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(text);
  ASSERT_TRUE(data.is_array());

  std::size_t passed = 0;
  std::size_t listed = 0;
  for (std::size_t index = 0; index < data.size(); ++index) {
    const json& entry = data[index];
    const auto& named = ordered[index];
    // Entries without inputs are named with "undefined", as the harness prints them.
    const std::string name = "Pattern: " + named["pattern"].dump() +
                             " Inputs: " + (named.contains("inputs") ? named["inputs"].dump() : "undefined");
    const std::string failure = run_entry(entry);
    const bool known = KNOWN_FAILURES.count(name) != 0;
    if (failure.empty()) {
      ++passed;
      // A listed entry that now passes fails too, which keeps the list from going stale.
      EXPECT_FALSE(known) << name << " passes but is listed as a known failure";
    } else {
      ++listed;
      EXPECT_TRUE(known) << name << "\n  " << failure;
    }
  }
  // The counts go to stdout, outside gtest's own report.
  std::cout << "[ wpt      ] urlpatterntestdata.json: " << passed << " passed, " << listed
            << " listed as known failures, " << data.size() << " entries\n";
}

}  // namespace
}  // namespace velmo::web
