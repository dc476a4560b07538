// URL patterns following the URL Pattern Standard (https://urlpattern.spec.whatwg.org/).
//
// A pattern is compiled once (every component to a PCRE2 regular expression
// translated from the ECMAScript expression the standard generates) and can
// then be matched many times, from any thread: a UrlPattern is an immutable
// handle, and copies share the compiled expressions.
//
// Failures are values. A pattern that the standard rejects with a TypeError,
// including one whose regular expression does not compile, is an Error.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmo/support/result.h"

namespace velmo::web {

class Url;

// URLPatternInit: one pattern (or input) string per component, each optional.
struct UrlPatternInit {
  std::optional<std::string> protocol = std::nullopt;
  std::optional<std::string> username = std::nullopt;
  std::optional<std::string> password = std::nullopt;
  std::optional<std::string> hostname = std::nullopt;
  std::optional<std::string> port = std::nullopt;
  std::optional<std::string> pathname = std::nullopt;
  std::optional<std::string> search = std::nullopt;
  std::optional<std::string> hash = std::nullopt;
  std::optional<std::string> base_url = std::nullopt;

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

enum class IgnoreCase { No, Yes };

struct UrlPatternOptions {
  IgnoreCase ignore_case = IgnoreCase::No;
};

// A constructor string / URL text, or an init record.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

// One captured group; value nullopt is ECMAScript's undefined (an optional
// group that did not take part in the match).
struct UrlPatternGroup {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const UrlPatternGroup&, const UrlPatternGroup&) = default;
};

struct UrlPatternComponentResult {
  std::string input;
  std::vector<UrlPatternGroup> groups;  // in the order of the pattern's groups

  const UrlPatternGroup* find_group(std::string_view name) const;
};

// The eight components, in the standard's order.
enum class UrlPatternComponent { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
inline constexpr std::size_t URL_PATTERN_COMPONENT_COUNT = 8;
inline constexpr std::array<std::string_view, URL_PATTERN_COMPONENT_COUNT> URL_PATTERN_COMPONENT_NAMES = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

struct UrlPatternResult {
  std::vector<UrlPatternInput> inputs;
  std::array<UrlPatternComponentResult, URL_PATTERN_COMPONENT_COUNT> components;

  const UrlPatternComponentResult& operator[](UrlPatternComponent c) const {
    return components[static_cast<std::size_t>(c)];
  }
};

namespace url_pattern_detail {
struct CompiledPattern;
}

class UrlPattern {
 public:
  // new URLPattern(input, baseURL, options) with a constructor string.
  static Result<UrlPattern> create(std::string_view input, std::optional<std::string_view> base_url = std::nullopt,
                                   UrlPatternOptions options = {});
  // new URLPattern(init, options).
  static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});
  // Either form, as the standard's "create" takes it: an init record with a
  // base URL is an Error.
  static Result<UrlPattern> create_from_input(const UrlPatternInput& input, std::optional<std::string_view> base_url,
                                              UrlPatternOptions options = {});

  // The standard's "match". nullopt is no match (including inputs that do
  // not parse, and a regular expression that reached its work limit); an
  // Error is a caller error (an init record given with a base URL).
  Result<std::optional<UrlPatternResult>> exec(const UrlPatternInput& input,
                                               std::optional<std::string_view> base_url = std::nullopt) const;
  std::optional<UrlPatternResult> exec(const Url& url) const;

  Result<bool> test(const UrlPatternInput& input, std::optional<std::string_view> base_url = std::nullopt) const;
  bool test(const Url& url) const;

  // The normalized pattern strings of the components.
  const std::string& component(UrlPatternComponent c) const;
  const std::string& protocol() const { return component(UrlPatternComponent::Protocol); }
  const std::string& username() const { return component(UrlPatternComponent::Username); }
  const std::string& password() const { return component(UrlPatternComponent::Password); }
  const std::string& hostname() const { return component(UrlPatternComponent::Hostname); }
  const std::string& port() const { return component(UrlPatternComponent::Port); }
  const std::string& pathname() const { return component(UrlPatternComponent::Pathname); }
  const std::string& search() const { return component(UrlPatternComponent::Search); }
  const std::string& hash() const { return component(UrlPatternComponent::Hash); }

  bool has_regexp_groups() const;

 private:
  explicit UrlPattern(std::shared_ptr<const url_pattern_detail::CompiledPattern> compiled)
      : compiled_(std::move(compiled)) {}

  std::optional<UrlPatternResult> match_components(const std::array<std::string, URL_PATTERN_COMPONENT_COUNT>& values,
                                                   std::vector<UrlPatternInput> inputs) const;

  std::shared_ptr<const url_pattern_detail::CompiledPattern> compiled_;
};

// A grant origin such as "https://kalvoren.app" compiled for the access
// checker: the text is read as a constructor string (no base URL); an absent
// or empty search or hash, and an absent or empty pathname or "/", become
// "*"; a host without a port keeps the empty port, so only the scheme's
// default port matches. The source text is kept.
class OriginPattern {
 public:
  const std::string& source() const { return source_; }
  const UrlPattern& pattern() const { return pattern_; }

  bool matches(const Url& url) const { return pattern_.test(url); }
  // A URL text that does not parse matches nothing.
  bool matches(std::string_view url) const;

 private:
  friend Result<OriginPattern> compile_origin_pattern(std::string_view origin_text);
  OriginPattern(std::string source, UrlPattern pattern) : source_(std::move(source)), pattern_(std::move(pattern)) {}

  std::string source_;
  UrlPattern pattern_;
};

Result<OriginPattern> compile_origin_pattern(std::string_view origin_text);

}  // namespace velmo::web
