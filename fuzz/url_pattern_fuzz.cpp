// libFuzzer target for URL patterns, their regular-expression translation,
// grant origins and label wildcards. The first byte picks what the rest is;
// '\n' separates pattern, base URL and input. Every input must give a value
// or a failure: no crash, hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/web/url.h"
#include "velmo/web/url_pattern.h"
#include "velmo/web/url_pattern_internal.h"
#include "velmo/web/wildcard.h"

namespace {

using namespace velmo::web;

std::vector<std::string_view> split(std::string_view text, std::size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) break;
    out.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  out.push_back(text);
  out.resize(parts);
  return out;
}

void check(bool condition) {
  if (!condition) std::abort();
}

void exercise_matching(const UrlPattern& pattern, std::string_view input) {
  auto result = pattern.exec(std::string(input));
  check(result.ok());
  auto tested = pattern.test(std::string(input));
  check(tested.ok() && *tested == result->has_value());
  if (auto url = Url::parse(url_pattern_detail::to_usv_string(input))) {
    check(pattern.test(*url) == result->has_value());
  }
  // The same text as init members (the "url" processing of the standard).
  auto init_result = pattern.exec(UrlPatternInit{.hostname = std::string(input), .pathname = std::string(input)});
  check(init_result.ok());
  (void)pattern.has_regexp_groups();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  UrlPatternOptions options;
  if (mode & 0x10) options.ignore_case = IgnoreCase::Yes;
  switch (mode % 5) {
    case 0: {  // constructor string, input
      const auto parts = split(rest, 2);
      auto pattern = UrlPattern::create(parts[0], std::nullopt, options);
      if (!pattern) return 0;
      exercise_matching(*pattern, parts[1]);
      return 0;
    }
    case 1: {  // constructor string, base URL, input
      const auto parts = split(rest, 3);
      auto pattern = UrlPattern::create(parts[0], parts[1], options);
      if (!pattern) return 0;
      exercise_matching(*pattern, parts[2]);
      return 0;
    }
    case 2: {  // init record members, input
      const auto parts = split(rest, 5);
      UrlPatternInit init;
      init.protocol = std::string(parts[0]);
      if (!parts[1].empty()) init.hostname = std::string(parts[1]);
      init.pathname = std::string(parts[2]);
      if (!parts[3].empty()) init.base_url = std::string(parts[3]);
      auto pattern = UrlPattern::create(init, options);
      if (!pattern) return 0;
      exercise_matching(*pattern, parts[4]);
      return 0;
    }
    case 3: {  // an ECMAScript regular expression, input
      const auto parts = split(rest, 2);
      auto regexp = url_pattern_detail::RegExp::create(parts[0], options.ignore_case);
      if (regexp) (void)regexp->exec(url_pattern_detail::to_usv_string(parts[1]));
      return 0;
    }
    default: {  // grant origin and label wildcard, URL / label
      const auto parts = split(rest, 2);
      if (auto origin = compile_origin_pattern(parts[0])) (void)origin->matches(parts[1]);
      if (auto wildcard = WildcardPattern::compile(parts[0])) (void)wildcard->matches(parts[1]);
      return 0;
    }
  }
}
