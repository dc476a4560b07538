// kalvoren-tool urlpattern: URL patterns (URL Pattern Standard) over JSON lines.
#include <istream>
#include <ostream>

#include "command.h"
#include "velmo/web/url_pattern.h"

namespace {

using nlohmann::json;
using Output = nlohmann::ordered_json;
using velmo::web::UrlPattern;

// Builds the error for a member that is missing or is not a string.
Output string_error(const char* member) {
  return Output{{"error", std::string("\"") + member + "\" must be a string"}};
}

Output match_line(const json& line) {
  if (!line.is_object()) return Output{{"error", "expected an object {\"pattern\": ..., \"input\": ...}"}};
  const auto pattern_text = line.find("pattern");
  if (pattern_text == line.end() || !pattern_text->is_string()) return string_error("pattern");
  const auto input = line.find("input");
  if (input == line.end() || !input->is_string()) return string_error("input");
  std::optional<std::string_view> base_url;
  const auto base = line.find("baseURL");
  // A null "baseURL" counts as missing; only a string is passed on to create, and any other type
  // is an error.
  if (base != line.end() && !base->is_null()) {
    if (!base->is_string()) return Output{{"error", "\"baseURL\" must be a string or null"}};
    base_url = base->get_ref<const std::string&>();
  }
  velmo::web::UrlPatternOptions options;
  // ignoreCase defaults to false when absent; only a true value switches case folding on.
  if (line.value("ignoreCase", false)) options.ignore_case = velmo::web::IgnoreCase::Yes;

  auto pattern = UrlPattern::create(pattern_text->get_ref<const std::string&>(), base_url, options);
  // A pattern that does not compile is reported with its own message, and the input is never tried
  // against it.
  if (!pattern) return Output{{"error", pattern.error().message}};
  auto result = pattern->exec(input->get<std::string>());
  Output groups = Output::object();
  // exec's result has two layers, and a match needs both to hold a value; if either is empty the
  // output is "match": false with an empty groups object.
  const bool matched = result && result->has_value();
  if (matched) {
    // On a match every component is written, including those with no groups, which appear as empty
    // objects; each is named from URL_PATTERN_COMPONENT_NAMES at the same index.
    for (std::size_t i = 0; i < velmo::web::URL_PATTERN_COMPONENT_COUNT; ++i) {
      Output component = Output::object();
      for (const auto& group : (**result).components[i].groups) {
        // A group with no value, one that took no part in the match, is written as JSON null
        // rather than an empty string.
        component[group.name] = group.value ? Output(*group.value) : Output(nullptr);
      }
      groups[std::string(velmo::web::URL_PATTERN_COMPONENT_NAMES[i])] = std::move(component);
    }
  }
  return Output{{"match", matched}, {"groups", std::move(groups)}};
}

int run(const kalvoren_tool::Args& /*args*/, std::istream& in, std::ostream& out) {
  return kalvoren_tool::run_json_lines(in, out, match_line);
}

const kalvoren_tool::Registration REGISTRATION{{
    "urlpattern",
    "match URLs against URL patterns (URL Pattern Standard)",
    "  in:  {\"pattern\": \"<constructor string>\", \"baseURL\": \"<URL text>\", \"input\": \"<URL text>\",\n"
    "        \"ignoreCase\": true}   (baseURL and ignoreCase optional)\n"
    "  out: {\"match\": true, \"groups\": {\"<component>\": {\"<group name>\": \"<value>\" or null}}}\n"
    "       with all eight components (protocol ... hash) when the input matches, null for a group\n"
    "       that took no part in the match; {\"match\": false, \"groups\": {}} when it does not (an\n"
    "       input that is not a URL matches nothing); {\"error\": \"...\"} when the pattern does not\n"
    "       compile.\n"
    "  example: echo '{\"pattern\": \"https://*.example.com/books/:id\", \"input\":\n"
    "            \"https://shop.example.com/books/42\"}' | kalvoren-tool urlpattern\n",
    run,
}};

}  // namespace
