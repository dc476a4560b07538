// URL patterns: creation and matching (URL Pattern Standard, "High-level
// operations").
#include "velmo/web/url_pattern.h"

#include <algorithm>

#include "velmo/web/url.h"
#include "velmo/web/url_pattern_internal.h"

namespace velmo::web {

using namespace url_pattern_detail;

namespace {

// A protocol pattern counts as special when its compiled expression matches any of these six
// scheme names; protocol_component_matches_special_scheme uses this to choose how the pathname is
// compiled.
constexpr std::array<std::string_view, 6> SPECIAL_SCHEMES = {"ftp", "file", "http", "https", "ws", "wss"};

// Converts each present component string and the base URL with to_usv_string; absent fields stay
// nullopt, so the later "*" default still applies to them.
UrlPatternInit usv_init(const UrlPatternInit& init) {
  UrlPatternInit out;
  for (std::size_t i = 0; i < URL_PATTERN_COMPONENT_COUNT; ++i) {
    const auto c = static_cast<UrlPatternComponent>(i);
    if (const auto& v = init_field(init, c)) init_field(out, c) = to_usv_string(*v);
  }
  if (init.base_url) out.base_url = to_usv_string(*init.base_url);
  return out;
}

// Fills each component that process_init left absent with the wildcard "*", so a component the
// pattern does not mention matches anything. The components are then compiled in the standard's
// order, stopping at the first error.
Result<std::shared_ptr<const CompiledPattern>> compile_init(const UrlPatternInit& init, UrlPatternOptions options) {
  auto processed = process_init(init, ProcessType::Pattern, std::nullopt);
  if (!processed) return processed.error();
  UrlPatternInit& p = processed.value();
  for (std::size_t i = 0; i < URL_PATTERN_COMPONENT_COUNT; ++i) {
    auto& field = init_field(p, static_cast<UrlPatternComponent>(i));
    if (!field) field = "*";
  }
  // After the fill loop every field holds a value, so these dereferences cannot hit nullopt. For
  // example, protocol "https" with port "443" gives port "", which matches the port of a parsed
  // https URL on its default port.
  if (is_special_scheme(*p.protocol)) {
    const auto port = default_port(*p.protocol);
    if (port && *p.port == std::to_string(*port)) p.port = std::string();
  }

  auto compiled = std::make_shared<CompiledPattern>();
  auto& components = compiled->components;
  // Stores each compiled component at its enum index. On failure it appends the component's name
  // to the message, for example "... (hostname)", so the caller can tell which part failed.
  const auto compile = [&](UrlPatternComponent c, EncodingCallback callback, const Options& opts) -> Result<void> {
    auto component = compile_component(*init_field(p, c), callback, opts);
    if (!component) {
      return Error{component.error().message + " (" + std::string(URL_PATTERN_COMPONENT_NAMES[static_cast<int>(c)]) +
                   ")"};
    }
    components[static_cast<std::size_t>(c)] = std::move(component.value());
    return ok();
  };
  // Only the pathname, search and hash compiles take the caller's ignore_case. Protocol, username,
  // password and port use default_options, and hostname uses hostname_options, none of which get
  // the flag.
  Options compile_options = default_options();
  compile_options.ignore_case = options.ignore_case;
  Options path_options = pathname_options();
  path_options.ignore_case = options.ignore_case;
  // Decided from the raw hostname pattern text before compiling, because it chooses which
  // canonicalizer the hostname parts are encoded with.
  const bool ipv6 = hostname_pattern_is_ipv6_address(*p.hostname);

  // Protocol must be compiled first: the pathname branch below reads components[0], which this
  // step fills.
  Result<void> r = compile(UrlPatternComponent::Protocol, canonicalize_protocol, default_options());
  if (r) r = compile(UrlPatternComponent::Username, canonicalize_username, default_options());
  if (r) r = compile(UrlPatternComponent::Password, canonicalize_password, default_options());
  if (r) {
    r = compile(UrlPatternComponent::Hostname, ipv6 ? canonicalize_ipv6_hostname : canonicalize_hostname,
                hostname_options());
  }
  if (r) r = compile(UrlPatternComponent::Port, canonicalize_port, default_options());
  if (r) {
    // If the protocol pattern can match any special scheme (for example "*" or "http{s}?"), the
    // pathname gets the path options. Otherwise it is compiled as an opaque path with the general
    // options.
    if (protocol_component_matches_special_scheme(components[0])) {
      r = compile(UrlPatternComponent::Pathname, canonicalize_pathname, path_options);
    } else {
      r = compile(UrlPatternComponent::Pathname, canonicalize_opaque_pathname, compile_options);
    }
  }
  if (r) r = compile(UrlPatternComponent::Search, canonicalize_search, compile_options);
  if (r) r = compile(UrlPatternComponent::Hash, canonicalize_hash, compile_options);
  if (!r) return r.error();
  return std::shared_ptr<const CompiledPattern>(std::move(compiled));
}

// Names each capture by its index in group_name_list. Captures beyond that list get the name
// "undefined".
UrlPatternComponentResult create_component_match_result(const Component& component, std::string input,
                                                        const std::vector<std::optional<std::string>>& captures) {
  UrlPatternComponentResult result;
  result.input = std::move(input);
  for (std::size_t index = 0; index < captures.size(); ++index) {
    // An expression can hold more groups than the name list (named groups
    // inside a regexp group); ECMAScript then uses the key "undefined".
    const std::string name =
        index < component.group_name_list.size() ? component.group_name_list[index] : std::string("undefined");
    // A repeated name overwrites the earlier entry's value but keeps its position, so two
    // "undefined" captures leave a single group holding the last value.
    auto existing = std::find_if(result.groups.begin(), result.groups.end(),
                                 [&](const UrlPatternGroup& g) { return g.name == name; });
    if (existing != result.groups.end()) {
      existing->value = captures[index];
    } else {
      result.groups.push_back(UrlPatternGroup{name, captures[index]});
    }
  }
  return result;
}

std::array<std::string, URL_PATTERN_COMPONENT_COUNT> url_components(const Url& url) {
  return {url.scheme(),
          url.username(),
          url.password(),
          url.host_serialized(),
          url.port(),
          url.pathname(),
          url.query().value_or(std::string()),
          url.fragment().value_or(std::string())};
}

}  // namespace

namespace url_pattern_detail {

// The stored pattern_string is regenerated from the part list, so it is a normalized form rather
// than the input text. has_regexp_groups records whether any part was a raw regexp group.
Result<Component> compile_component(std::string_view input, EncodingCallback encoding_callback,
                                    const Options& options) {
  auto part_list = parse_pattern_string(input, options, encoding_callback);
  if (!part_list) return part_list.error();
  auto generated = generate_regular_expression_and_name_list(part_list.value(), options);
  auto regular_expression = RegExp::create(generated.regular_expression, options.ignore_case);
  if (!regular_expression) return regular_expression.error();
  Component component;
  component.pattern_string = generate_pattern_string(part_list.value(), options);
  component.regular_expression = std::move(regular_expression.value());
  component.group_name_list = std::move(generated.name_list);
  component.has_regexp_groups =
      std::any_of(part_list->begin(), part_list->end(), [](const Part& part) { return part.type == PartType::Regexp; });
  return component;
}

bool protocol_component_matches_special_scheme(const Component& protocol_component) {
  return std::any_of(SPECIAL_SCHEMES.begin(), SPECIAL_SCHEMES.end(), [&](std::string_view scheme) {
    return protocol_component.regular_expression.exec(scheme).has_value();
  });
}

// Accepts "[" at the start, or "[" right after "{" or "\\" (a group or an escape). Text shorter
// than two characters is never IPv6, so "[" alone gives false; "[::1]" and "\\[::1]" give true.
bool hostname_pattern_is_ipv6_address(std::string_view input) {
  if (input.size() < 2) return false;
  return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

}  // namespace url_pattern_detail

// Returns the first group with that name, or nullptr. The pointer refers into groups and is only
// valid while this result is alive and unchanged.
const UrlPatternGroup* UrlPatternComponentResult::find_group(std::string_view name) const {
  auto it = std::find_if(groups.begin(), groups.end(), [&](const UrlPatternGroup& g) { return g.name == name; });
  return it == groups.end() ? nullptr : &*it;
}

// The constructor string is parsed before the base URL check. A pattern without a protocol and
// without a base URL is rejected, because its missing components would have nothing to be filled
// from.
Result<UrlPattern> UrlPattern::create(std::string_view input, std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  auto init = parse_constructor_string(to_usv_string(input));
  if (!init) return init.error();
  if (!base_url && !init->protocol) {
    return Error{"a relative URL pattern needs a base URL: '" + std::string(input) + "'"};
  }
  // Attached to the init record so that process_init in compile_init can take the components the
  // string left out from it.
  if (base_url) init->base_url = to_usv_string(*base_url);
  auto compiled = compile_init(init.value(), options);
  if (!compiled) return compiled.error();
  return UrlPattern(std::move(compiled.value()));
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  auto compiled = compile_init(usv_init(init), options);
  if (!compiled) return compiled.error();
  return UrlPattern(std::move(compiled.value()));
}

Result<UrlPattern> UrlPattern::create_from_input(const UrlPatternInput& input, std::optional<std::string_view> base_url,
                                                 UrlPatternOptions options) {
  // A string input takes the string form of create; an init record combined with base_url is an
  // Error, as the standard requires.
  if (const auto* text = std::get_if<std::string>(&input)) return create(std::string_view(*text), base_url, options);
  if (base_url) return Error{"a base URL is given with a URLPatternInit"};
  return create(std::get<UrlPatternInit>(input), options);
}

// The reference stays valid as long as any UrlPattern copy holds the shared compiled pattern.
const std::string& UrlPattern::component(UrlPatternComponent c) const {
  return compiled_->components[static_cast<std::size_t>(c)].pattern_string;
}

bool UrlPattern::has_regexp_groups() const {
  return std::any_of(compiled_->components.begin(), compiled_->components.end(),
                     [](const Component& c) { return c.has_regexp_groups; });
}

// All eight expressions must match before any result is built; the first component that fails
// returns nullopt, and no groups are collected for it.
std::optional<UrlPatternResult> UrlPattern::match_components(
    const std::array<std::string, URL_PATTERN_COMPONENT_COUNT>& values, std::vector<UrlPatternInput> inputs) const {
  std::array<std::vector<std::optional<std::string>>, URL_PATTERN_COMPONENT_COUNT> captures;
  for (std::size_t i = 0; i < URL_PATTERN_COMPONENT_COUNT; ++i) {
    auto exec_result = compiled_->components[i].regular_expression.exec(values[i]);
    if (!exec_result) return std::nullopt;
    captures[i] = std::move(*exec_result);
  }
  UrlPatternResult result;
  result.inputs = std::move(inputs);
  for (std::size_t i = 0; i < URL_PATTERN_COMPONENT_COUNT; ++i) {
    result.components[i] = create_component_match_result(compiled_->components[i], values[i], captures[i]);
  }
  return result;
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(const UrlPatternInput& input,
                                                         std::optional<std::string_view> base_url) const {
  using Matched = std::optional<UrlPatternResult>;
  // The result's inputs start with the caller's input; a base URL, once it parses, is appended as
  // a second entry.
  std::vector<UrlPatternInput> inputs{input};
  if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
    if (base_url) return Error{"a base URL is given with a URLPatternInit"};
    auto applied = process_init(usv_init(*init), ProcessType::Url, std::string());
    // A process_init failure is reported as no match, not as an Error, so test() returns false for
    // such input.
    if (!applied) return Matched();  // input that does not canonicalize matches nothing
    std::array<std::string, URL_PATTERN_COMPONENT_COUNT> values;
    for (std::size_t i = 0; i < URL_PATTERN_COMPONENT_COUNT; ++i) {
      values[i] = init_field(applied.value(), static_cast<UrlPatternComponent>(i)).value_or(std::string());
    }
    return match_components(values, std::move(inputs));
  }
  const std::string text = to_usv_string(std::get<std::string>(input));
  std::optional<Url> base;
  if (base_url) {
    base = Url::parse(to_usv_string(*base_url));
    // A base URL that does not parse also means no match rather than an Error.
    if (!base) return Matched();
    inputs.emplace_back(std::string(*base_url));
  }
  auto url = Url::parse(text, base ? &*base : nullptr);
  if (!url) return Matched();
  return match_components(url_components(*url), std::move(inputs));
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  // The recorded input is the URL's href, since there is no original text to return.
  return match_components(url_components(url), {UrlPatternInput(url.href())});
}

// Passes through only exec's caller Error; otherwise true exactly when exec produced a match.
Result<bool> UrlPattern::test(const UrlPatternInput& input, std::optional<std::string_view> base_url) const {
  auto result = exec(input, base_url);
  if (!result) return result.error();
  return result->has_value();
}

bool UrlPattern::test(const Url& url) const {
  return exec(url).has_value();
}

}  // namespace velmo::web
